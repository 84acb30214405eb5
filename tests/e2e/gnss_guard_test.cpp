// The GNSS guard ("[GNSS_GUARD]" on) in the real daemon against the board in
// real time: a drag of the receiver's pulse started while the reference is
// qualified is found, the qualification dropped and the alarm raised. How
// soon each attack is found, and how slow a drag can be, is judged in
// virtual time (solvane-sim --campaign gnss-guard, docs/gnss-guard.md), where
// load cannot move it; a drag of 200 ns/s stands out of any second the
// daemon handles, however many a loaded machine makes it skip.
#include <string>

#include <nlohmann/json.hpp>

#include "board/fpga_model.h"
#include "e2e_support.h"

namespace solvane {
namespace {

constexpr const char* kBootCfg = "/mnt/D/usr/bin/Solvane/boot.cfg";

class GnssGuardOnBoard : public DaemonOnBoard {
 protected:
  std::string guard_trust() const {
    const auto status = nlohmann::json::parse(read("/ramcache/solvane/status.json"), nullptr, false);
    if (status.is_discarded() || !status.contains("gnss_guard")) return "";
    return status["gnss_guard"].value("trust", "");
  }
  std::string alarm_reason() const {
    const auto status = nlohmann::json::parse(read("/ramcache/solvane/status.json"), nullptr, false);
    if (status.is_discarded() || !status["alarm"]["reason"].is_string()) return "";
    return status["alarm"]["reason"].get<std::string>();
  }
  bool suspected_in_log() const {
    const std::string log = error_log();
    const std::size_t at = log.find("GNSS integrity: ");
    return at != std::string::npos && log.find(" suspected", at) != std::string::npos;
  }
  bool qualified() const { return (board_status().fpga.control & kCtrlSync) != 0; }
};

TEST_F(GnssGuardOnBoard, ADragStartedWhileQualifiedIsFoundAndRaisesTheAlarm) {
  write(kBootCfg, read(kBootCfg) + "[GNSS_GUARD]\non\n");
  start();
  ASSERT_TRUE(wait_for([&] { return qualified() && line(76) == 0; }, 180s));
  ASSERT_TRUE(wait_for([&] { return guard_trust() == "trusted"; }, 10s)) << "the guard is on and trusts";
  ASSERT_FALSE(suspected_in_log()) << error_log();

  control("gnss spoof drag 200");
  EXPECT_TRUE(wait_for([&] { return suspected_in_log(); }, 60s)) << error_log();
  EXPECT_TRUE(wait_for([&] { return guard_trust() != "" && guard_trust() != "trusted"; }, 30s));
  EXPECT_TRUE(wait_for([&] { return line(76) == 1 && !qualified(); }, 30s)) << "the alarm relay, sync dropped";
  EXPECT_TRUE(wait_for([&] { return alarm_reason() == "GNSS integrity"; }, 30s))
      << read("/ramcache/solvane/status.json");
}

}  // namespace
}  // namespace solvane
