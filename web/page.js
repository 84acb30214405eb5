// The live status page: reads status.json and the per-minute graph files
// from the RAM disk (served beside the page) every two seconds.
//
// Every cell with data-field shows that field of status.json in its
// data-format (with its unit) and keeps the raw value as JSON in data-value;
// a cell that needs the operator's attention gets data-attention "warn" or
// "bad", and only those are coloured.
"use strict";

const REFRESH_MS = 2000;
const PLOT_MINUTES = 180;
// The daemon rewrites status.json every second and every monitor pass.
const STALE_AFTER_S = 10;
const DAC_STEPS = 65535;
// The daemon's own warning threshold for the DAC headroom.
const HEADROOM_WARN_DAYS = 30;
const ANTENNA_OK = 7;
const ANTENNA_SHORT = 5;

const graphCache = new Map();  // graph file name -> [[t, offset], ...] of a finished minute
let offsetPlot = null;
let dacPlot = null;

function field(status, path) {
  return path.split(".").reduce((v, key) => (v == null ? undefined : v[key]), status);
}

function pad(n) { return String(n).padStart(2, "0"); }

// Whole numbers as they are; others to three significant digits, but never
// fewer than the whole digits.
function numberText(value) {
  if (Number.isInteger(value)) return String(value);
  if (Math.abs(value) >= 100) return String(Math.round(value));
  return String(Number(value.toPrecision(3)));
}

function durationText(seconds) {
  const s = Math.round(seconds);
  if (Math.abs(s) < 120) return s + " s";
  const m = Math.floor(s / 60);
  if (m < 120) return m + " min " + pad(s % 60) + " s";
  const h = Math.floor(m / 60);
  if (h < 48) return h + " h " + pad(m % 60) + " min";
  const d = Math.floor(h / 24);
  if (d < 730) return d + " d " + (h % 24) + " h";
  return numberText(s / (365.25 * 86400)) + " years";
}

function bytesText(bytes) {
  if (bytes < 1024 * 1024) return numberText(bytes / 1024) + " KiB";
  return numberText(bytes / (1024 * 1024)) + " MiB";
}

// "2026-12-13 05:58:25" of unix time t shifted by offset seconds.
function dateTime(t, offset) {
  return new Date((t + offset) * 1000).toISOString().slice(0, 19).replace("T", " ");
}

function utcOffsetText(offset) {
  const a = Math.abs(offset);
  return "UTC" + (offset < 0 ? "−" : "+") + pad(Math.floor(a / 3600)) + ":" + pad(Math.floor(a / 60) % 60);
}

// UTC and the daemon's local time (the time of its graph files, error log
// and front panel).
function timeLines(t, status) {
  const offset = status.local_utc_offset_s || 0;
  return [dateTime(t, 0) + " UTC", dateTime(t, offset) + " local (" + utcOffsetText(offset) + ")"];
}

// Each format gives the lines a value is shown as.
const FORMATS = {
  text: (v) => [String(v)],
  bool: (v) => [v ? "yes" : "no"],
  count: (v) => [String(v)],
  ns: (v) => [numberText(v) + " ns"],
  seconds: (v) => [numberText(v) + " s"],
  duration: (v) => [durationText(v)],
  minutes: (v) => [v < 120 ? v + " min" : durationText(v * 60)],
  days: (v) => [numberText(v) + " days"],
  steps: (v) => [numberText(v) + " steps"],
  "steps/day": (v) => [numberText(v) + " steps/day"],
  dac: (v) => [v + " of " + DAC_STEPS],
  "of-needed": (v, s) => [v + " of " + s.qualification.needed_seconds + " s"],
  bytes: (v) => [bytesText(v)],
  time: (v, s) => timeLines(v, s),
  "guard-size": (v, s) => [numberText(v) + " " + s.gnss_guard.size_unit],
  started: (v, s) => [durationText(s.time - v), "since " + dateTime(v, 0) + " UTC"],
};

// Which cells need attention, by field: "warn" (look soon) or "bad" (act).
function attention(s) {
  const marks = {};
  const mark = (path, level, when) => { if (when) marks[path] = level; };
  const h = s.holdover;
  mark("alarm.active", "bad", s.alarm.active === true);
  mark("alarm.reason", "bad", s.alarm.reason != null);
  if (s.antenna.state != null) {
    mark("antenna.state", s.antenna.code === ANTENNA_SHORT ? "bad" : "warn", s.antenna.code !== ANTENNA_OK);
  }
  mark("fpga.confirmed", "warn", s.fpga.confirmed === false);
  mark("holdover.active", "warn", h.active === true);
  mark("holdover.seconds_since_good", "warn", h.active === true);
  const passed = h.seconds_until_limit === 0;
  mark("holdover.time_error_bound_ns", passed ? "bad" : "warn", h.active === true);
  mark("holdover.seconds_until_limit", passed ? "bad" : "warn", h.active === true && h.seconds_until_limit != null);
  const days = s.discipline.headroom.days_to_end;
  mark("discipline.headroom.days_to_end", "warn", days != null && days < HEADROOM_WARN_DAYS);
  mark("warnings", "warn", s.warnings > 0);
  const g = s.gnss_guard;
  if (g != null && g.trust !== "trusted") {
    const level = g.trust === "recovering" ? "warn" : "bad";
    for (const path of ["gnss_guard.trust", "gnss_guard.check", "gnss_guard.size"]) mark(path, level, true);
  }
  return marks;
}

function show(cell, lines) {
  cell.textContent = lines[0];
  for (const line of lines.slice(1)) {
    const sub = document.createElement("span");
    sub.className = "sub";
    sub.textContent = line;
    cell.appendChild(sub);
  }
}

// The GNSS guard's card, only while status.json has the guard (it is on):
// without it the page is as it always was.
const GUARD_ROWS = [
  ["Receiver", "gnss_guard.trust", "text"],
  ["Check that fired", "gnss_guard.check", "text"],
  ["Suspected size", "gnss_guard.size", "guard-size"],
  ["Holdover bound", "gnss_guard.holdover_bound_ns", "ns"],
  ["Agreed so far", "gnss_guard.agreed_s", "duration"],
];

function showGuardCard(status) {
  let card = document.getElementById("guard-card");
  if (status.gnss_guard == null) {
    if (card) card.remove();
    return;
  }
  if (card) return;
  card = document.createElement("div");
  card.className = "card";
  card.id = "guard-card";
  const title = document.createElement("h2");
  title.textContent = "GNSS guard";
  const table = document.createElement("table");
  for (const [label, path, format] of GUARD_ROWS) {
    const row = table.insertRow();
    row.insertCell().textContent = label;
    const cell = row.insertCell();
    cell.dataset.field = path;
    cell.dataset.format = format;
  }
  card.append(title, table);
  document.querySelector(".grid").appendChild(card);
}

function showFigures(status) {
  showGuardCard(status);
  const marks = attention(status);
  for (const cell of document.querySelectorAll("[data-field]")) {
    const value = field(status, cell.dataset.field);
    if (value === undefined && cell.hasAttribute("data-optional")) {
      delete cell.dataset.value;
      cell.textContent = "";
      continue;
    }
    cell.dataset.value = JSON.stringify(value === undefined ? null : value);
    const format = FORMATS[cell.dataset.format] || FORMATS.text;
    show(cell, value == null ? ["—"] : format(value, status));
    const level = marks[cell.dataset.field];
    if (level) cell.dataset.attention = level; else delete cell.dataset.attention;
  }
  document.getElementById("ramdisk-card").hidden = status.ramdisk == null;
  showState(status);
}

function showState(s) {
  const q = s.qualification;
  const h = s.holdover;
  const state = q.qualified ? "qualified" : h.active ? "holdover" : "unqualified";
  document.getElementById("banner").dataset.state = state;
  document.getElementById("state").textContent = state.toUpperCase();
  const figures = s.status_files;
  let summary = "";
  if (state === "qualified") {
    summary = "on " + s.reference.name;
    if (figures) summary += " · offset " + figures.offset_ns + " ns · jitter " + figures.jitter_ns + " ns";
  } else if (state === "holdover") {
    summary = "for " + durationText(h.seconds_since_good);
    if (h.time_error_ns != null) {
      summary += " · time error " + numberText(h.time_error_ns) + " ns, bound " +
                 numberText(h.time_error_bound_ns) + " ns of the " + numberText(h.limit_ns) + " ns limit";
    }
    summary += h.seconds_until_limit === 0 ? " · limit passed"
             : h.seconds_until_limit == null ? " · limit not within ten years"
             : " · limit in " + durationText(h.seconds_until_limit);
  }
  document.getElementById("summary").textContent = summary;
  const alarm = document.getElementById("alarm-line");
  alarm.hidden = !s.alarm.active;
  alarm.textContent = "ALARM" + (s.alarm.reason ? ": " + s.alarm.reason : "");
  document.getElementById("reason-box").hidden = q.reason == null;
  document.getElementById("countdown-box").hidden = q.qualified;
  const progress = document.getElementById("progress");
  progress.max = q.needed_seconds;
  progress.value = q.needed_seconds - q.seconds_until_qualifiable;
  progress.hidden = !q.counting;
}

// The status's age on this computer's clock.
function showAge(status) {
  const age = Math.round(Date.now() / 1000 - status.time);
  const element = document.getElementById("age");
  element.dataset.value = String(age);
  if (age > STALE_AFTER_S) {
    element.textContent = durationText(age) + " old: the daemon has not written it since";
    element.dataset.attention = "bad";
  } else {
    element.textContent = age >= 0 ? age + " s old" : durationText(-age) + " ahead of this computer's clock";
    delete element.dataset.attention;
  }
}

// The graph file of the daemon's local minute that holds unix time t.
function graphName(t, utcOffset) {
  const d = new Date((t + utcOffset) * 1000);
  return "ptp_data_" + d.getUTCFullYear() + "~" + pad(d.getUTCMonth() + 1) + "~" +
         pad(d.getUTCDate()) + "_" + pad(d.getUTCHours()) + "-" + pad(d.getUTCMinutes());
}

// Lines like [new Date("12/13/2026 05:30:01"), 123],
function parseGraph(text, utcOffset) {
  const points = [];
  const line = /new Date\("(\d+)\/(\d+)\/(\d+) (\d+):(\d+):(\d+)"\), (-?\d+)\]/g;
  for (let m; (m = line.exec(text)) !== null;) {
    const local = Date.UTC(+m[3], +m[1] - 1, +m[2], +m[4], +m[5], +m[6]) / 1000;
    points.push([local - utcOffset, +m[7]]);
  }
  return points;
}

async function fetchText(url) {
  const response = await fetch(url, { cache: "no-store" });
  return response.ok ? response.text() : null;
}

async function offsetSeries(status) {
  const offsetFromUtc = status.local_utc_offset_s;
  const now = status.time;
  const first = Math.max(now - PLOT_MINUTES * 60, status.daemon.started - 60);
  const names = [];
  for (let t = Math.floor(first / 60) * 60; t <= now; t += 60) names.push(graphName(t, offsetFromUtc));
  const current = graphName(now, offsetFromUtc);
  const wanted = names.filter((name) => !graphCache.has(name) || name === current);
  const texts = await Promise.all(wanted.map((name) => fetchText("ramcache/" + name)));
  wanted.forEach((name, i) => {
    // A missing minute is asked again until it is finished.
    if (texts[i] !== null) graphCache.set(name, parseGraph(texts[i], offsetFromUtc));
  });
  const points = names.flatMap((name) => graphCache.get(name) || []);
  return [points.map((p) => p[0]), points.map((p) => p[1])];
}

// Time axes in UTC, as the times above; seconds where the ticks are closer
// than a minute.
function utcClock(t, withSeconds) {
  const d = new Date(t * 1000);
  const clock = pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes());
  return withSeconds ? clock + ":" + pad(d.getUTCSeconds()) : clock;
}

function plot(existing, element, label, unit, data, colour) {
  if (existing) {
    existing.setData(data);
    return existing;
  }
  const options = {
    width: 540, height: 220,
    legend: { show: false },
    tzDate: (t) => uPlot.tzDate(new Date(t * 1000), "Etc/UTC"),
    series: [{}, { label: label, stroke: colour, width: 1.5 }],
    axes: [{ space: 80, values: (u, splits, axis, space, step) => splits.map((t) => utcClock(t, step < 60)) },
           { size: 80, values: (u, splits) => splits.map((v) => (unit ? v + " " + unit : String(v))) }],
  };
  return new uPlot(options, data, element);
}

async function refresh() {
  try {
    const text = await fetchText("ramcache/status.json");
    if (text === null) throw new Error("status.json is not there yet");
    const status = JSON.parse(text);
    showFigures(status);
    showAge(status);
    const offsets = await offsetSeries(status);
    offsetPlot = plot(offsetPlot, document.getElementById("offset-plot"), "offset", "ns", offsets, "#1565c0");
    const dac = status.dac_minutes;
    dacPlot = plot(dacPlot, document.getElementById("dac-plot"), "DAC", "",
                   [dac.map((p) => p[0]), dac.map((p) => p[1])], "#6a1b9a");
    document.getElementById("note").textContent =
        offsets[0].length + " offset points, " + dac.length + (dac.length === 1 ? " DAC minute" : " DAC minutes");
    document.body.dataset.rendered = String(status.time);
  } catch (error) {
    document.getElementById("note").textContent = "waiting: " + error.message;
  }
  setTimeout(refresh, REFRESH_MS);
}

refresh();
