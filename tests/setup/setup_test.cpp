// tools/setup.sh, the set-up every make target runs first, on a fake
// machine: a folder of stand-in programs as the whole PATH and a folder the
// script probes for files (SOLVANE_SETUP_ROOT). The stand-in "id" answers a
// chosen user id; the stand-in "apt-get" records its arguments and
// "installs" a package by making the file or program it stands for.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runner.h"
#include "testing/processes.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What each package stands for on the fake machine: a program on PATH or an
// absolute file.
const std::map<std::string, std::string> kProbes = {
    {"cmake", "cmake"},
    {"make", "make"},
    {"g++", "g++"},
    {"libgtest-dev", "/usr/include/gtest/gtest.h"},
    {"libgmock-dev", "/usr/include/gmock/gmock.h"},
    {"nlohmann-json3-dev", "/usr/include/nlohmann/json.hpp"},
    {"tzdata", "/usr/share/zoneinfo/Europe/Berlin"},
    {"chromium", "/usr/bin/chromium"},
    {"clang", "clang++"},
    {"libclang-rt-14-dev", "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"},
    {"dpkg-dev", "dpkg-shlibdeps"},
    {"lintian", "lintian"},
    {"g++-arm-linux-gnueabihf", "arm-linux-gnueabihf-g++"},
    {"g++-aarch64-linux-gnu", "aarch64-linux-gnu-g++"},
    {"qemu-user", "qemu-arm"},
    {"googletest", "/usr/src/googletest/CMakeLists.txt"},
    {"prometheus", "promtool"},
    {"prometheus-node-exporter", "prometheus-node-exporter"},
    {"gnuplot-nox", "gnuplot"},
};

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// exit_code stays -1 when the pipe cannot open or the shell does not exit normally.
struct Outcome {
  int exit_code = -1;
  std::string output;        // standard output and error
  std::string apt_get_calls;  // one line of arguments per call
};

// The machine starts with every package present, and tests remove the ones they want missing. The
// destructor deletes the whole temporary folder, and copying is deleted so two objects never
// remove the same folder.
class FakeMachine {
 public:
  explicit FakeMachine(int uid, bool with_apt_get = true) : dir_(make_temp_dir("solvane-setup")) {
    write_file(bin() / "id", "#!/bin/sh\necho " + std::to_string(uid) + "\n", true);
    if (with_apt_get) write_apt_get(false);
    for (const auto& [package, probe] : kProbes) install(package);
  }
  ~FakeMachine() { fs::remove_all(dir_); }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  void install(const std::string& package) {
    const std::string& probe = kProbes.at(package);
    // An absolute probe is joined to root as a string. fs::path's operator/ with an absolute right
    // side would discard root and write into the real filesystem.
    if (probe.front() == '/') {
      write_file(root().string() + probe, "");
    } else {
      write_file(bin() / probe, "#!/bin/sh\n", true);
    }
  }
  void remove(const std::string& package) {
    const std::string& probe = kProbes.at(package);
    // kProbes.at throws std::out_of_range for a package name it does not list.
    fs::remove(probe.front() == '/' ? fs::path(root().string() + probe) : bin() / probe);
  }
  // An apt-get that makes the probed file or program of each package it
  // installs; a broken one installs nothing.
  void write_apt_get(bool broken) {
    // Every call appends its arguments to apt-get.log, kept outside bin. Even a broken apt-get
    // leaves a record of being asked.
    std::string script = "#!/bin/bash\necho \"$*\" >>'" + (dir_ / "apt-get.log").string() + "'\n";
    if (!broken) {
      // Only a first argument of "install" does anything; "update" is just logged. Each argument
      // that is a known package gets a case branch that makes its probe executable. Absolute /bin
      // tools are used because PATH holds only the fake bin.
      script += "[ \"$1\" = install ] || exit 0\nfor p in \"$@\"; do case $p in\n";
      for (const auto& [package, probe] : kProbes) {
        const fs::path made = probe.front() == '/' ? fs::path(root().string() + probe) : bin() / probe;
        script += "  " + package + ") /bin/mkdir -p '" + made.parent_path().string() + "' && printf '#!/bin/sh\\n' >'" +
                  made.string() + "' && /bin/chmod +x '" + made.string() + "' ;;\n";
      }
      script += "esac; done\n";
    }
    write_file(bin() / "apt-get", script, true);
  }

  Outcome run(const std::string& arguments) const {
    // env -i clears the environment, so only the fake PATH and SOLVANE_SETUP_ROOT reach the
    // script. 2>&1 merges its errors into the captured output.
    const std::string line = "/usr/bin/env -i PATH='" + bin().string() + "' SOLVANE_SETUP_ROOT='" + root().string() +
                             "' /bin/bash " + SOLVANE_SOURCE_DIR + "/tools/setup.sh " + arguments + " 2>&1";
    ProcessRunner runner(DeadlineTable::uniform(60s));
    Outcome outcome;
    auto pipe = runner.open_read(line);
    if (!pipe) return outcome;
    char buffer[4096];
    // Reads until read() returns 0. close() then gives the wait status that WIFEXITED and
    // WEXITSTATUS decode.
    for (std::size_t n; (n = pipe->read(buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, n);
    const int status = pipe->close();
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    // The log is read after the script finishes. If apt-get never ran, the file does not exist and
    // apt_get_calls stays empty.
    std::ifstream log(dir_ / "apt-get.log");
    outcome.apt_get_calls.assign(std::istreambuf_iterator<char>(log), {});
    return outcome;
  }

 private:
  fs::path bin() const { return dir_ / "bin"; }
  fs::path root() const { return dir_ / "root"; }
  fs::path dir_;
};

// The trailing space lets the package list follow directly.
const std::string kInstall = "install -y --no-install-recommends ";

struct Case {
  const char* name;
  const char* arguments;
  std::vector<std::string> missing;
  int uid;
  bool with_apt_get;
  int exit_code;
  std::string output;
  std::string apt_get_calls;
};

// The cases expect the following. Only packages the named profile needs and the machine lacks are
// installed, each once, after "update". As non-root or without apt-get, the script prints the
// command and exits 1 without calling apt-get. --dry-run prints the command and exits 0. An
// unknown profile exits 2.
TEST(SetupScript, InstallsWhatTheTargetNeedsAndTheMachineLacksOrNamesTheCommand) {
  const Case cases[] = {
      {"nothing missing: silent", "run", {}, 0, true, 0, "", ""},
      {"the JSON library for make run, as root", "run", {"nlohmann-json3-dev"}, 0, true, 0,
       "setup: installing nlohmann-json3-dev (for run)\n", "update\n" + kInstall + "nlohmann-json3-dev\n"},
      {"make run needs no browser, cross compiler or fuzzer", "run",
       {"chromium", "g++-arm-linux-gnueabihf", "qemu-user", "clang", "lintian", "prometheus"}, 0, true, 0, "", ""},
      {"make test needs GoogleTest", "test", {"libgtest-dev", "chromium"}, 0, true, 0,
       "setup: installing libgtest-dev (for test)\n", "update\n" + kInstall + "libgtest-dev\n"},
      {"the simulation's pictures need gnuplot", "sim", {"gnuplot-nox", "chromium"}, 0, true, 0,
       "setup: installing gnuplot-nox (for sim)\n", "update\n" + kInstall + "gnuplot-nox\n"},
      {"make run needs no gnuplot", "run", {"gnuplot-nox"}, 0, true, 0, "", ""},
      {"the page test needs the browser", "page", {"chromium", "clang"}, 0, true, 0,
       "setup: installing chromium (for page)\n", "update\n" + kInstall + "chromium\n"},
      {"not root: one line with the command", "run", {"nlohmann-json3-dev", "libgmock-dev"}, 1000, true, 1,
       "setup: missing libgmock-dev nlohmann-json3-dev; run as root: apt-get update && apt-get " + kInstall +
           "libgmock-dev nlohmann-json3-dev\n",
       ""},
      {"no package manager: one line with the command", "test", {"cmake"}, 0, false, 1,
       "setup: missing cmake and no apt-get here; on Debian run as root: apt-get update && apt-get " + kInstall +
           "cmake\n",
       ""},
      {"dry run prints the command only", "--dry-run cross", {"qemu-user", "lintian"}, 0, true, 0,
       "setup: would run: apt-get update && apt-get " + kInstall + "lintian qemu-user\n", ""},
      {"each package once across profiles", "page fuzz", {"g++", "chromium", "clang"}, 0, true, 0,
       "setup: installing g++ chromium clang (for page fuzz)\n", "update\n" + kInstall + "g++ chromium clang\n"},
      {"the package and its checker", "deb", {"lintian", "dpkg-dev", "qemu-user"}, 0, true, 0,
       "setup: installing dpkg-dev lintian (for deb)\n", "update\n" + kInstall + "dpkg-dev lintian\n"},
      {"CI: everything its steps use", "ci",
       {"googletest", "chromium", "libclang-rt-14-dev", "lintian", "g++-aarch64-linux-gnu", "prometheus"}, 0, true, 0,
       "setup: installing chromium libclang-rt-14-dev lintian g++-aarch64-linux-gnu googletest prometheus (for ci)\n",
       "update\n" + kInstall + "chromium libclang-rt-14-dev lintian g++-aarch64-linux-gnu googletest prometheus\n"},
      {"the monitoring tools", "prom", {"prometheus-node-exporter", "cmake"}, 0, true, 0,
       "setup: installing prometheus-node-exporter (for prom)\n", "update\n" + kInstall + "prometheus-node-exporter\n"},
      {"unknown profile", "rn", {}, 0, true, 2, "setup: unknown profile \"rn\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per case keeps removals and the appended apt-get log from leaking into the
    // next case.
    FakeMachine machine(c.uid, c.with_apt_get);
    for (const std::string& package : c.missing) machine.remove(package);
    const Outcome outcome = machine.run(c.arguments);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.output;
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.apt_get_calls, c.apt_get_calls);
  }
}

TEST(SetupScript, InstalledPackagesAreNotInstalledAgain) {
  FakeMachine machine(0);
  machine.remove("nlohmann-json3-dev");
  ASSERT_EQ(machine.run("run").exit_code, 0);
  const Outcome second = machine.run("run");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.output, "");
  // The first run's fake apt-get made the probe, so the second run finds it and installs nothing.
  // The appended log still holds just the first run's two lines.
  EXPECT_EQ(second.apt_get_calls, "update\n" + kInstall + "nlohmann-json3-dev\n") << "only the first run installs";
}

TEST(SetupScript, FailsWhenAnInstalledPackageIsStillNotFound) {
  FakeMachine machine(0);
  // The broken apt-get installs nothing, so the script's check after installing still misses
  // chromium and exits 1.
  machine.write_apt_get(true);
  machine.remove("chromium");
  const Outcome outcome = machine.run("page");
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.output,
            "setup: installing chromium (for page)\nsetup: installed, but still not found: chromium\n");
}

}  // namespace
}  // namespace solvane
