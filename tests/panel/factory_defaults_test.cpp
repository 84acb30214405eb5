/*
 * Drives the factory-defaults handler NtpDefault on a temporary board and checks which shell lines
 * it runs. Pin 88 is the button, read as pressed when it holds 0, and pin 78 is the indicator. The
 * handler acts once per press, not on every call while the button stays down. Two tests give the
 * board a second recording runner that passes every line except the address change to a real
 * process runner, so the moves and copies act on the temporary files.
 */
#include "panel/factory_defaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "hw/register_command.h"
#include "panel_fixture.h"

namespace solvane {
namespace {

class FactoryDefaultsTest : public PanelTest {
 protected:
  // The nine lines a press must run, in order: the address change, then for each of the NTP,
  // resolver and interface files a cd to its folder, a move of the live file to .bak and a copy of
  // the factory file over it. The ifconfig line holds no path, so it is not rooted in the
  // temporary tree.
  std::vector<std::string> expected_lines() const {
    const auto p = [this](const char* path) { return tmp.path(path); };
    return {
        "ifconfig eth0 192.168.2.100 netmask 255.255.255.0",
        "cd " + p("/mnt/D/etc"),
        "mv -f " + p("/mnt/D/etc/ntp.conf") + " " + p("/mnt/D/etc/ntp.conf.bak"),
        "cp " + p("/mnt/D/usr/bin/Solvane/defcnfg") + " " + p("/mnt/D/etc/ntp.conf"),
        "mv -f " + p("/mnt/D/etc/resolv.conf") + " " + p("/mnt/D/etc/resolv.conf.bak"),
        "cp " + p("/mnt/D/usr/bin/Solvane/resolv.conf") + " " + p("/mnt/D/etc/resolv.conf"),
        "cd " + p("/mnt/D/etc/network"),
        "mv -f " + p("/mnt/D/etc/network/interfaces") + " " +
            p("/mnt/D/etc/network/interfaces.bak"),
        "cp " + p("/mnt/D/usr/bin/Solvane/interfaces") + " " + p("/mnt/D/etc/network/interfaces"),
    };
  }
};

TEST_F(FactoryDefaultsTest, ReleasedButtonRunsNothing) {
  // The fixture leaves pin 88 at 1, so this call sees a released button.
  NtpDefault(d);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(level(78), "0");
}

TEST_F(FactoryDefaultsTest, PressRunsTheNineLinesUnderTheIndicator) {
  std::vector<std::string> indicator_during;
  // Samples the indicator as each shell line starts, so nine "1"s show it stays lit through the
  // whole sequence.
  runner.on_shell([&](const std::string&) { indicator_during.push_back(level(78)); });
  tmp.set_gpio(88, 0);

  NtpDefault(d);

  EXPECT_EQ(runner.shell_lines(), expected_lines());
  EXPECT_EQ(indicator_during, std::vector<std::string>(9, "1"));
  EXPECT_EQ(clock.slept(), std::chrono::seconds(1));
  EXPECT_EQ(level(78), "0");
}

TEST_F(FactoryDefaultsTest, HeldButtonRunsOncePerPress) {
  // Three calls with pin 88 held at 0 run the sequence once (9 lines); a call at 1 re-arms it, and
  // the next press adds 9 more, for 18.
  tmp.set_gpio(88, 0);
  NtpDefault(d);
  NtpDefault(d);
  NtpDefault(d);
  EXPECT_EQ(runner.shell_lines().size(), 9u) << "held through three passes";

  tmp.set_gpio(88, 1);
  NtpDefault(d);
  tmp.set_gpio(88, 0);
  NtpDefault(d);
  EXPECT_EQ(runner.shell_lines().size(), 18u) << "released and pressed again";
}

TEST_F(FactoryDefaultsTest, UnreadableButtonIsNotPressed) {
  // With the line's folder gone the value file cannot be read, and the handler treats that like a
  // released button.
  std::filesystem::remove_all(tmp.path("/sys/class/gpio/gpio88"));
  NtpDefault(d);
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(level(78), "0");
}

// Copies on a slow flash are waited for, however long they take: each live
// file, already moved to its backup, is replaced whole.
TEST_F(FactoryDefaultsTest, SlowCopiesAreWaitedForAndTheFilesAreWhole) {
  RecordingRunner files;
  ProcessRunner shell;
  Platform board(tmp.root(), clock, files);
  RegisterCommand board_registers{board.root};
  Daemon daemon(board, board_registers);
  const std::pair<const char*, const char*> copies[] = {
      {"/mnt/D/usr/bin/Solvane/defcnfg", "/mnt/D/etc/ntp.conf"},
      {"/mnt/D/usr/bin/Solvane/resolv.conf", "/mnt/D/etc/resolv.conf"},
      {"/mnt/D/usr/bin/Solvane/interfaces", "/mnt/D/etc/network/interfaces"},
  };
  for (const auto& [factory, live] : copies) {
    tmp.write(factory, std::string("factory ") + live + "\n");
    tmp.write(live, std::string("own ") + live + "\n");
    // Each cp line adds 5 s to the fixture's fake clock, so the 16 s checked below is 3 × 5 s of
    // copies plus the indicator's 1 s.
    files.delay("cp " + tmp.path(factory) + " " + tmp.path(live), std::chrono::seconds(5), clock);
  }
  files.on_shell([&](const std::string& line) {
    // Lines that do not start with ifconfig run for real; the address change is only recorded, so
    // the host's interface is untouched.
    if (line.rfind("ifconfig", 0) != 0) shell.shell(line);
  });
  tmp.set_gpio(88, 0);

  NtpDefault(daemon);

  for (const auto& [factory, live] : copies) {
    EXPECT_EQ(tmp.read(live), std::string("factory ") + live + "\n");
    EXPECT_EQ(tmp.read(std::string(live) + ".bak"), std::string("own ") + live + "\n");
  }
  EXPECT_EQ(clock.slept(), std::chrono::seconds(16)) << "three copies of 5 s, then the indicator's second";
}

TEST_F(FactoryDefaultsTest, MissingFactoryCopyLeavesTheLiveFileInItsBackup) {
  RecordingRunner files;
  ProcessRunner shell;
  Platform board(tmp.root(), clock, files);
  RegisterCommand board_registers{board.root};
  Daemon daemon(board, board_registers);
  tmp.write("/mnt/D/etc/ntp.conf", "server own\n");
  tmp.write("/mnt/D/etc/resolv.conf", "nameserver own\n");
  tmp.write("/mnt/D/etc/network/interfaces", "iface own\n");
  tmp.write("/mnt/D/usr/bin/Solvane/resolv.conf", "nameserver factory\n");
  tmp.write("/mnt/D/usr/bin/Solvane/interfaces", "iface factory\n");
  // Every line but the address change runs for real, on the board's files.
  files.on_shell([&](const std::string& line) {
    if (line.rfind("ifconfig", 0) != 0) shell.shell(line);
  });
  tmp.set_gpio(88, 0);

  // No factory ntp.conf source (defcnfg) is written, so its cp fails; the live ntp.conf then
  // exists only as its .bak, while the other two files are replaced as usual.
  NtpDefault(daemon);

  EXPECT_EQ(tmp.read("/mnt/D/etc/ntp.conf.bak"), "server own\n");
  EXPECT_FALSE(tmp.exists("/mnt/D/etc/ntp.conf"));
  EXPECT_EQ(tmp.read("/mnt/D/etc/resolv.conf.bak"), "nameserver own\n");
  EXPECT_EQ(tmp.read("/mnt/D/etc/resolv.conf"), "nameserver factory\n");
  EXPECT_EQ(tmp.read("/mnt/D/etc/network/interfaces.bak"), "iface own\n");
  EXPECT_EQ(tmp.read("/mnt/D/etc/network/interfaces"), "iface factory\n");
}

}  // namespace
}  // namespace solvane
