// The Debian package that `make deb ARCH=...` builds: its metadata, every
// path with its mode and owner, that the programs inside are built for the
// architecture the package names, its changelog, and Debian's package
// checker (lintian) finding nothing but what the overrides state. `make deb` points SOLVANE_DEB at the
// package and SOLVANE_DEB_ARCH at its architecture; without them there is no
// package to look at and the test is skipped.
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/runner.h"
#include "testing/processes.h"

namespace solvane {
namespace {

// A command's standard output; the test fails when it does not exit with 0
// within the deadline.
std::string output_of(const std::string& line,
                      std::chrono::milliseconds deadline = kCommandDeadline) {
  ProcessRunner runner(DeadlineTable::uniform(deadline));
  auto pipe = runner.open_read(line);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << line;
    return "";
  }
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = pipe->read(buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  const int status = pipe->close();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  return output;
}

// The ELF machine number of a program file.
int elf_machine(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[20] = {};
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
  return header[18] | (header[19] << 8);  // e_machine; all three targets are little-endian
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* deb = std::getenv("SOLVANE_DEB");
    const char* arch = std::getenv("SOLVANE_DEB_ARCH");
    if (deb == nullptr || arch == nullptr) GTEST_SKIP() << "no package given (make deb sets SOLVANE_DEB)";
    package = deb;
    architecture = arch;
    ASSERT_TRUE(std::filesystem::is_regular_file(package)) << package;
  }

  std::string package;
  std::string architecture;
};

TEST_F(PackageTest, InfoNamesPackageVersionArchitectureAndDependencies) {
  const std::string info = output_of("dpkg-deb --info '" + package + "'");
  for (const std::string& field : {std::string(" Package: solvaned\n"), " Version: " + std::string(SOLVANE_VERSION) + "\n",
                                   " Architecture: " + architecture + "\n", std::string(" Maintainer: ")}) {
    EXPECT_NE(info.find(field), std::string::npos) << "missing '" << field << "' in\n" << info;
  }
  // Computed from the binaries: the C library and the C++ library.
  const std::size_t depends = info.find(" Depends: ");
  ASSERT_NE(depends, std::string::npos) << info;
  const std::string line = info.substr(depends, info.find('\n', depends) - depends);
  EXPECT_NE(line.find("libc6"), std::string::npos) << line;
  EXPECT_NE(line.find("libstdc++6"), std::string::npos) << line;
  // The target's own package names, never the build machine's cross packages.
  EXPECT_EQ(line.find("cross"), std::string::npos) << line;
  EXPECT_EQ(line.find(':', std::string(" Depends:").size()), std::string::npos) << line;
}

TEST_F(PackageTest, ContentsAreTheProgramsTheirDocumentationAndOverridesWithTheirModes) {
  const std::map<std::string, std::string> expected = {
      {"./usr/", "drwxr-xr-x"},
      {"./usr/bin/", "drwxr-xr-x"},
      {"./usr/bin/Solvane/", "drwxr-xr-x"},
      {"./usr/bin/Solvane/solvaned", "-rwxr-xr-x"},
      {"./usr/bin/Solvane/spiWrite", "-rwxr-xr-x"},
      {"./usr/share/", "drwxr-xr-x"},
      {"./usr/share/doc/", "drwxr-xr-x"},
      {"./usr/share/doc/solvaned/", "drwxr-xr-x"},
      {"./usr/share/doc/solvaned/changelog.gz", "-rw-r--r--"},
      {"./usr/share/doc/solvaned/copyright", "-rw-r--r--"},
      {"./usr/share/lintian/", "drwxr-xr-x"},
      {"./usr/share/lintian/overrides/", "drwxr-xr-x"},
      {"./usr/share/lintian/overrides/solvaned", "-rw-r--r--"},
      {"./usr/share/man/", "drwxr-xr-x"},
      {"./usr/share/man/man8/", "drwxr-xr-x"},
      {"./usr/share/man/man8/solvaned.8.gz", "-rw-r--r--"},
      {"./usr/share/man/man8/spiWrite.8.gz", "-rw-r--r--"},
  };
  // Lines of "mode owner/group size date time path".
  std::map<std::string, std::string> found;
  std::istringstream contents(output_of("dpkg-deb --contents '" + package + "'"));
  for (std::string line; std::getline(contents, line);) {
    std::istringstream words(line);
    std::string mode, owner, size, date, time, path;
    words >> mode >> owner >> size >> date >> time >> path;
    found[path] = mode;
    EXPECT_EQ(owner, "root/root") << line;
  }
  EXPECT_EQ(found, expected);
}

TEST_F(PackageTest, ProgramsAreBuiltForThePackagesArchitecture) {
  const std::map<std::string, int> machines = {{"armhf", 40}, {"arm64", 183}, {"amd64", 62}};
  ASSERT_EQ(machines.count(architecture), 1U) << architecture;
  const std::string dir = make_temp_dir("solvane-deb");
  output_of("dpkg-deb -x '" + package + "' '" + dir + "'");
  for (const char* program : {"solvaned", "spiWrite"}) {
    EXPECT_EQ(elf_machine(dir + "/usr/bin/Solvane/" + program), machines.at(architecture)) << program;
  }
  std::filesystem::remove_all(dir);
}

// The newest changelog entry is the package's version, and the manual pages
// are manual pages of the two programs.
TEST_F(PackageTest, ChangelogNamesThePackagesVersionAndTheManualPagesTheirPrograms) {
  const std::string dir = make_temp_dir("solvane-deb");
  output_of("dpkg-deb -x '" + package + "' '" + dir + "'");
  const std::string changelog = output_of("gzip -dc '" + dir + "/usr/share/doc/solvaned/changelog.gz'");
  EXPECT_EQ(changelog.substr(0, changelog.find('\n')),
            "solvaned (" + std::string(SOLVANE_VERSION) + ") unstable; urgency=medium");
  for (const std::string program : {"solvaned", "spiWrite"}) {
    const std::string page = output_of("gzip -dc '" + dir + "/usr/share/man/man8/" + program + ".8.gz'");
    EXPECT_NE(page.find(".SH NAME\n" + program + " \\- "), std::string::npos) << page;
    EXPECT_NE(page.find(" 8 "), std::string::npos) << page;
  }
  std::filesystem::remove_all(dir);
}

// Debian's package checker: no error and no warning, and the one tag the
// appliance's layout brings is overridden with its reason.
TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/lintian")) << "tools/setup.sh deb installs lintian";
  // The overridden tag counts towards lintian's exit status once shown, so
  // the lines are judged here rather than the status.
  // Half a minute on a quiet machine; more under load.
  const std::string report = output_of("lintian --allow-root --show-overrides --fail-on none '" + package + "' 2>&1",
                                       std::chrono::minutes(10));
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
  }
  EXPECT_NE(report.find("O: solvaned: subdir-in-usr-bin [usr/bin/Solvane/]"), std::string::npos) << report;
}

}  // namespace
}  // namespace solvane
