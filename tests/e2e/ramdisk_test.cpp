// The RAM-disk folder on the board: files closed to others whatever umask
// the daemon was started with, and a folder planted as a link to somewhere
// else that the daemon writes nothing into.
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "e2e_support.h"

namespace fs = std::filesystem;

namespace solvane {
namespace {

class RamDiskFolder : public DaemonOnBoard {
 protected:
  unsigned mode_of(const std::string& absolute) const {
    struct stat info {};
    if (::lstat(path(absolute).c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }
};

TEST_F(RamDiskFolder, FilesAreClosedToOthersWhateverTheUmask) {
  const mode_t started_with = ::umask(0);
  start();
  ::umask(started_with);
  ASSERT_TRUE(wait_for([&] { return exists("/ramcache/solvane/snmp.txt") && exists("/ramcache/solvane/status.json"); },
                       60s));
  EXPECT_EQ(mode_of("/ramcache/solvane"), 0755U);
  for (const char* file : {"/ramcache/solvane/snmp.txt", "/ramcache/solvane/ntp_data.txt",
                           "/ramcache/solvane/status.json", "/ramcache/solvane/solvane.prom",
                           "/ramcache/solvane/ptp_data_0000_00_01", "/usr/bin/Solvane/options_control"}) {
    EXPECT_EQ(mode_of(file), 0644U) << file;
  }
}

TEST_F(RamDiskFolder, PlantedLinkGetsNothingAndIsSaidOnce) {
  fs::create_directories(path("/ramcache"));
  fs::create_directories(path("/elsewhere"));
  fs::create_directory_symlink(path("/elsewhere"), path("/ramcache/solvane"));
  start();
  const std::string said = "RAM disk: /ramcache/solvane is a symbolic link; status files not written";
  ASSERT_TRUE(wait_for([&] { return log_entries(said) == 1; }, 60s));
  // The worker goes on handling seconds: the board sees time loads.
  const auto loads = board_status().fpga.loads.confirmed;
  ASSERT_TRUE(wait_for([&] { return board_status().fpga.loads.confirmed >= loads + 3; }, 60s));
  EXPECT_EQ(log_entries(said), 1);
  EXPECT_TRUE(fs::is_empty(path("/elsewhere")));
}

}  // namespace
}  // namespace solvane
