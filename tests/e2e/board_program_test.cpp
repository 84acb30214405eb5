// The solvane-board program itself, as "make run" uses it: create, run with
// a scenario, ctl, and a clean stop on SIGTERM.
#include <csignal>
#include <functional>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "board/board_files.h"
#include "board/board_state.h"
#include "board/control_socket.h"
#include "e2e_support.h"
#include "platform/runner.h"
#include "testing/processes.h"
#include "testing/wait.h"

namespace solvane {
namespace {

int calls_in_log(const std::string& root, const std::string& name) {
  int count = 0;
  for (const LogEntry& entry : read_log(root)) count += entry.name == name ? 1 : 0;
  return count;
}

class BoardProgram : public ::testing::Test {
 protected:
  // The board root is a subfolder of a fresh temp dir, so scenario files sit beside it and the
  // destructor removes them with the parent.
  BoardProgram() : root(make_temp_dir("solvane-board") + "/root") {}
  ~BoardProgram() override {
    // A board still running after a failed assertion is killed and reaped; a test that stopped it
    // cleanly has set board to 0.
    if (board > 0) {
      ::kill(board, SIGKILL);
      int status = 0;
      ::waitpid(board, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(root).parent_path(), ignored);
  }
  // Runs the program to its end; its exit status.
  int run(const std::vector<std::string>& args) {
    ProcessRunner runner;
    const pid_t pid = runner.spawn(args);
    int status = 0;
    // A failed spawn, a failed wait or a death by signal all come back as -1, which the tests
    // treat as not zero.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A missing state file becomes an empty text for parse_settings, so settings() can be polled
  // while the board is still starting.
  BoardSettings settings() const { return parse_settings(read_file(state_path(root)).value_or("")); }
  bool wait_for(const std::function<bool()>& condition, std::chrono::seconds deadline) {
    return wait_until(condition, deadline);
  }

  const std::string program = std::string(SOLVANE_BIN_DIR) + "/solvane-board";
  std::string root;
  pid_t board = 0;
};

TEST_F(BoardProgram, CreateRunControlAndStop) {
  ASSERT_EQ(run({program, "create", root}), 0);
  const std::string scenario = std::filesystem::path(root).parent_path().string() + "/scenario";
  // Each scenario line gives a time in seconds, then a board command and its words; a line
  // starting with # is accepted as a comment.
  ASSERT_TRUE(write_file_whole(scenario, "# start as a slave\n0 ptp role slaveonly\n1.5 nav GPS\n"));
  ProcessRunner runner;
  board = runner.spawn({program, "run", root, "--scenario", scenario, "--seed", "3"});
  ASSERT_GT(board, 0);
  ASSERT_TRUE(wait_for([&] { return settings().running; }, 10s));
  EXPECT_TRUE(settings().ptp_slaveonly);
  EXPECT_TRUE(wait_for([&] { return read_line(root, 19) == 1; }, 5s));
  EXPECT_TRUE(wait_for([&] { return settings().navigation == "GPS"; }, 10s));

  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(control_socket_path(root)); }, 5s));
  EXPECT_EQ(run({program, "ctl", root, "antenna", "short", "on"}), 0);
  EXPECT_TRUE(settings().antenna_short);
  EXPECT_EQ(read_line(root, 87), 0);
  std::string reply;
  // send_control talks to the socket directly, so the board's reply text is visible: an invalid
  // value is answered with a reply beginning "error: ".
  ASSERT_TRUE(send_control(control_socket_path(root), "antenna short sideways", &reply));
  EXPECT_EQ(reply.rfind("error: ", 0), 0u);
  // The ctl front end exits non-zero for a command the board refuses.
  EXPECT_NE(run({program, "ctl", root, "reboot"}), 0);

  // A stand-in answers from the running board, and logs its call.
  ProcessRunner reader;
  const auto pipe = reader.open_read(root + "/usr/bin/ptpstat -r");
  ASSERT_NE(pipe, nullptr);
  char answer[50] = "";
  ASSERT_NE(pipe->gets(answer, sizeof answer), nullptr);
  pipe->close();
  EXPECT_STREQ(answer, "slaveonly");
  EXPECT_EQ(calls_in_log(root, "ptpstat"), 1);
  ASSERT_EQ(::kill(board, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(board, &status, 0), board);
  board = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(settings().running);
  EXPECT_FALSE(std::filesystem::exists(root + "/dev/spidev1.0"));
  EXPECT_FALSE(std::filesystem::exists(control_socket_path(root)));
  EXPECT_EQ(read_line(root, 19), 0);
}

TEST_F(BoardProgram, RefusesABadScenarioAndAFolderThatIsNoBoard) {
  ASSERT_EQ(run({program, "create", root}), 0);
  const std::string scenario = std::filesystem::path(root).parent_path().string() + "/scenario";
  ASSERT_TRUE(write_file_whole(scenario, "5 gnss lost\n7 gnss maybe\n"));
  // With a scenario it cannot accept, run exits non-zero instead of starting.
  EXPECT_NE(run({program, "run", root, "--scenario", scenario}), 0);

  const std::string other = std::filesystem::path(root).parent_path().string() + "/other";
  ASSERT_TRUE(write_file_whole(other + "-file", "x"));
  std::filesystem::create_directories(other);
  ASSERT_TRUE(write_file_whole(other + "/keep", "precious"));
  // A folder with other contents, not a board root, is refused, and its files are left as they
  // were.
  EXPECT_NE(run({program, "create", other}), 0);
  EXPECT_EQ(read_file(other + "/keep").value_or(""), "precious");
  // A board root is made afresh.
  ASSERT_TRUE(write_file_whole(root + "/board/leftover", "x"));
  // Over an existing board root, create succeeds and rebuilds it, so files left under it are gone.
  EXPECT_EQ(run({program, "create", root}), 0);
  EXPECT_FALSE(std::filesystem::exists(root + "/board/leftover"));
}

}  // namespace
}  // namespace solvane
