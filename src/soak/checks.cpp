/*
 * Turns each second's Sample into pass or fail outcomes of named checks, and keeps the history
 * those checks need. check runs the checks in a fixed order. follow_worker comes first and records
 * a new worker, so that check_image and check_growth judge the current one. Every outcome goes
 * through tally, which counts it and reports a violation only when a failing stretch begins.
 * expect_kill must be called before the killed worker's successor is sampled, or its end counts as
 * unexpected. check_settled runs once at the end over the pairs check kept in recent_.
 */
#include "soak/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace solvane {

namespace {

// Samples kept in recent_ for check_settled; check_settled cannot look back further than this.
constexpr std::size_t kRecentSamples = 600;

std::string figure_text(const char* what, long now, long base) {
  char text[128];
  std::snprintf(text, sizeof text, "%s %ld, %ld after warm-up", what, now, base);
  return text;
}

}  // namespace

void Checker::tally(const std::string& name, bool ok, double t, const std::string& detail,
                    std::vector<Violation>& out) {
  // A linear search keeps tallies_ in the order the checks were first made. A new name starts with
  // a zero tally.
  auto found = std::find_if(tallies_.begin(), tallies_.end(), [&](const auto& entry) { return entry.first == name; });
  if (found == tallies_.end()) found = tallies_.insert(tallies_.end(), {name, CheckTally{}});
  CheckTally& c = found->second;
  ++c.checked;
  if (ok) {
    failing_.erase(name);
    return;
  }
  ++c.failed;
  // failing_ holds the names failing right now. Example: failures at t=10 and 11, a pass at 12 and
  // a failure at 13 give checked 4, failed 3, episodes 2 and violations at 10 and 13.
  if (failing_.insert(name).second) {
    ++c.episodes;
    if (c.first_failure_s < 0) c.first_failure_s = t;
    out.push_back(Violation{t, name, detail});
  }
}

void Checker::expect_kill(pid_t worker) {
  // The pid also goes into kills_, so follow_worker excuses the kill even when the worker has no
  // record yet.
  kills_.insert(worker);
  for (WorkerRecord& w : workers_) {
    if (w.pid == worker) w.killed = true;
  }
}

std::vector<Violation> Checker::check(const Sample& s, const FaultState& faults) {
  std::vector<Violation> out;
  tally("supervisor alive", s.supervisor_alive, s.t, "the supervisor is gone", out);
  follow_worker(s, out);
  check_image(s, out);
  check_growth(s, out);
  check_zombies(s, out);
  // Once a whole rewrite has been seen, status_seen_ stays set for the rest of the run.
  if (s.status_files == StatusFiles::kWhole) status_seen_ = true;
  // Before the first whole rewrite there is nothing to find whole.
  if (status_seen_ && s.status_files != StatusFiles::kBusy) {
    tally("status files whole", s.status_files == StatusFiles::kWhole, s.t,
          std::string("lock file absent, status files ") + status_files_text(s.status_files), out);
  }
  check_seconds(s, faults, out);
  // The count in daemon.out only grows, so anything above the highest count seen so far is a new
  // report. The max below keeps a lower reading from lowering that mark.
  tally("no sanitizer report", s.sanitizer_reports <= sanitizer_reports_, s.t,
        std::to_string(s.sanitizer_reports - sanitizer_reports_) + " new report(s) in board/daemon.out", out);
  sanitizer_reports_ = std::max(sanitizer_reports_, s.sanitizer_reports);
  return out;
}

void Checker::follow_worker(const Sample& s, std::vector<Violation>& out) {
  bool unexpected = false;
  std::string detail;
  if (s.worker != 0) {
    // A live worker clears the lost time; worker_lost_s_ is set again only at the first sample
    // with no worker.
    worker_lost_s_ = -1;
    // A change of pid means a new worker, even when samples with no worker came in between. The
    // previous worker's end counts as unexpected unless expect_kill named it.
    if (workers_.empty() || workers_.back().pid != s.worker) {
      if (!workers_.empty() && kills_.count(workers_.back().pid) == 0) {
        unexpected = true;
        ++unexpected_restarts_;
        detail = "worker " + std::to_string(workers_.back().pid) + " ended without a SIGKILL; new worker " +
                 std::to_string(s.worker);
      }
      WorkerRecord record;
      record.pid = s.worker;
      record.first_seen_s = s.t;
      // The worker may have loaded its image before it was first seen.
      record.images_before = last_images_;
      workers_.push_back(record);
    }
    workers_.back().last_seen_s = s.t;
  } else if (worker_lost_s_ < 0) {
    worker_lost_s_ = s.t;
  }
  // Example with no_worker_s 5: with no worker since t=100, samples up to t=105 pass and t=106
  // fails.
  tally("worker alive", worker_lost_s_ < 0 || s.t - worker_lost_s_ <= limits_.no_worker_s, s.t,
        "no live worker for more than " + std::to_string(static_cast<int>(limits_.no_worker_s)) + " s", out);
  tally("no restart but the soak's", !unexpected, s.t, detail, out);
}

// Each worker loads the FPGA image once at its start, however long the
// loader takes.
void Checker::check_image(const Sample& s, std::vector<Violation>& out) {
  if (s.worker != 0 && !workers_.empty() && workers_.back().pid == s.worker) {
    const WorkerRecord& w = workers_.back();
    // The image is judged only once the worker is image_load_s old. Example: the board had taken 3
    // images before a worker first seen at t=50; from t=80 on, images_loaded must be above 3.
    if (s.t - w.first_seen_s >= limits_.image_load_s) {
      tally("FPGA image loaded", s.images_loaded > w.images_before, s.t,
            "worker " + std::to_string(w.pid) + " loaded no FPGA image in " +
                std::to_string(static_cast<int>(limits_.image_load_s)) + " s",
            out);
    }
  }
  // Updated on every sample, even with no worker, so a later worker's images_before is the count
  // from the sample before it was first seen.
  last_images_ = s.images_loaded;
}

void Checker::check_growth(const Sample& s, std::vector<Violation>& out) {
  if (!s.figures || workers_.empty() || workers_.back().pid != s.worker) return;
  WorkerRecord& w = workers_.back();
  const ProcessFigures& f = *s.figures;
  // last and the peaks follow every sample of the current worker, the warm-up included.
  w.last = f;
  w.peak.descriptors = std::max(w.peak.descriptors, f.descriptors);
  w.peak.threads = std::max(w.peak.threads, f.threads);
  w.peak.rss_kib = std::max(w.peak.rss_kib, f.rss_kib);
  if (!w.baseline) {
    // The baseline is the first figures at warm_up_s of age or more; that sample itself is not
    // checked.
    if (s.t - w.first_seen_s >= limits_.warm_up_s) w.baseline = f;
    return;
  }
  const ProcessFigures& b = *w.baseline;
  const std::string who = "worker " + std::to_string(w.pid) + ": ";
  tally("descriptors", f.descriptors <= b.descriptors + limits_.extra_descriptors, s.t,
        who + figure_text("descriptors", f.descriptors, b.descriptors), out);
  tally("threads", f.threads <= b.threads + limits_.extra_threads, s.t,
        who + figure_text("threads", f.threads, b.threads), out);
  // Example: a baseline of 20000 KiB allows max(8192, 5000) = 8192 KiB more, and 40000 KiB allows
  // 10000 KiB more.
  const long rss_room =
      std::max(limits_.extra_rss_kib, static_cast<long>(limits_.extra_rss_share * static_cast<double>(b.rss_kib)));
  tally("memory", f.rss_kib <= b.rss_kib + rss_room, s.t, who + figure_text("KiB resident", f.rss_kib, b.rss_kib),
        out);
}

void Checker::check_zombies(const Sample& s, std::vector<Violation>& out) {
  peak_session_ = std::max(peak_session_, static_cast<int>(s.session.size()));
  std::map<pid_t, double> now;
  std::string detail;
  for (const SessionProcess& p : s.session) {
    if (p.state != 'Z') continue;
    const auto seen = zombies_.find(p.pid);
    // A zombie keeps the time it was first seen for only as long as it stays a zombie, because
    // zombies_ is replaced by the zombies of this sample alone.
    const double since = seen == zombies_.end() ? s.t : seen->second;
    now[p.pid] = since;
    // Example with zombie_s 2: a zombie first seen at t=10 passes at t=12 and fails at t=13. Only
    // the first zombie over the limit goes into the detail.
    if (s.t - since > limits_.zombie_s && detail.empty()) {
      detail = "zombie " + std::to_string(p.pid) + " of " + std::to_string(p.parent) + " for " +
               std::to_string(static_cast<int>(s.t - since)) + " s";
    }
  }
  zombies_ = std::move(now);
  tally("no zombie children", detail.empty(), s.t, detail, out);
}

void Checker::check_seconds(const Sample& s, const FaultState& f, std::vector<Violation>& out) {
  // A new modification time of snmp.txt is taken as one handled second. A time of 0, the file not
  // found, is never counted.
  if (s.snmp_modified_ns != 0 && s.snmp_modified_ns != last_snmp_ns_) {
    last_snmp_ns_ = s.snmp_modified_ns;
    last_handled_s_ = s.t;
    pulses_at_handled_ = s.pulses;
    ++handled_;
  }
  // Both limits must be reached. Example: last handled at t=100 with 200 pulses; qualified at
  // t=105 with 205 pulses fails.
  const bool unhandled = s.t - last_handled_s_ >= limits_.unhandled_s &&
                         s.pulses - pulses_at_handled_ >= limits_.unhandled_pulses;
  char detail[160];
  std::snprintf(detail, sizeof detail, "control word qualified, %d pulses and no handled second for %.0f s",
                s.pulses - pulses_at_handled_, s.t - last_handled_s_);
  tally("not qualified while seconds go unhandled", !(s.qualified && unhandled), s.t, detail, out);

  // The first sample only sets the starting counts, so loads before the soak began sampling count
  // neither as confirmed nor as wrong.
  if (!have_loads_) {
    have_loads_ = true;
    last_confirmed_ = s.loads_confirmed;
    last_wrong_ = s.loads_wrong;
    last_load_s_ = s.t;
  }
  if (s.loads_confirmed > last_confirmed_) last_load_s_ = s.t;
  last_confirmed_ = s.loads_confirmed;
  if (!f.source_fault && f.source_quiet_s >= limits_.recovery_s) {
    // Due since the recovery time after the last source fault ran out.
    const double due_since = s.t - (f.source_quiet_s - limits_.recovery_s);
    const double gap = s.t - std::max(last_load_s_, due_since);
    std::snprintf(detail, sizeof detail, "no confirmed time load for %.0f s with the receiver and tools good", gap);
    tally("time loads go on", gap <= limits_.load_gap_s, s.t, detail, out);
  }
  // Only the wrong loads since the previous sample count, so a wrong load fails once even when
  // wrong loads are allowed again later.
  const int wrong = s.loads_wrong - last_wrong_;
  last_wrong_ = s.loads_wrong;
  std::snprintf(detail, sizeof detail, "%d wrong time load(s) with sound tool output", wrong);
  tally("time loads right", wrong <= 0 || f.wrong_loads_allowed, s.t, detail, out);

  recent_.emplace_back(s.qualified, s.phase_ns);
  // Erasing the front keeps at most kRecentSamples pairs, the newest last.
  if (recent_.size() > kRecentSamples) recent_.erase(recent_.begin());
  if (f.source_fault) {
    quiet_since_s_ = -1;
    requalified_after_s_ = -1;
  } else {
    // The start of the quiet stretch is fixed at its first sample and kept until the next source
    // fault.
    if (quiet_since_s_ < 0) quiet_since_s_ = s.t - f.source_quiet_s;
    // The last rise of the qualification that held to now.
    if (!s.qualified) {
      requalified_after_s_ = -1;
    } else if (requalified_after_s_ < 0) {
      // Example: a fault ended at t=300 and the first qualified sample after it is at t=340,
      // giving 40. Any unqualified sample before the end clears it again.
      requalified_after_s_ = s.t - quiet_since_s_;
    }
  }
}

std::vector<Violation> Checker::check_settled(double t, int samples, double bound_ns) {
  std::vector<Violation> out;
  const std::size_t n = std::min(recent_.size(), static_cast<std::size_t>(samples));
  // Fewer stored samples than asked for fail both end checks. Example: 40 stored with samples 60
  // gives n 40, and both checks fail.
  bool qualified = n == static_cast<std::size_t>(samples);
  double worst = 0;
  for (std::size_t i = recent_.size() - n; i < recent_.size(); ++i) {
    qualified = qualified && recent_[i].first;
    worst = std::max(worst, std::fabs(recent_[i].second));
  }
  tally("qualified at the end", qualified, t,
        "not qualified in each of the last " + std::to_string(samples) + " seconds", out);
  char detail[128];
  std::snprintf(detail, sizeof detail, "phase reached %.0f ns in the last %d seconds (bound %.0f ns)", worst,
                samples, bound_ns);
  tally("phase settled at the end", n == static_cast<std::size_t>(samples) && worst <= bound_ns, t, detail, out);
  return out;
}

}  // namespace solvane
