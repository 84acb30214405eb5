// The deadline of each command line the daemon runs comes from one table,
// by its program word and, where one program serves two threads, its first
// arguments.
#include "platform/deadlines.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace solvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct LineCase {
  const char* line;
  Deadline deadline;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class DaemonDeadlineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DaemonDeadlineTest, LineHasItsProgramsDeadline) {
  EXPECT_EQ(GetParam().deadline, program_deadlines().of(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DaemonDeadlineTest,
    ::testing::Values(
        // The PPS thread's queries keep the short deadline.
        LineCase{"ntptime", kCommandDeadline}, LineCase{"ntpq -c clockvar", kCommandDeadline},
        LineCase{"/tmp/board-x/usr/bin/ptpstat -s", kCommandDeadline},
        LineCase{"ntpq \t-c  clockvar\n", kCommandDeadline},
        // The monitor's and the FPGA thread's queries.
        LineCase{"ntpq -p", seconds(10)}, LineCase{"ntpq -c rv", seconds(10)},
        LineCase{"ntpq -c", seconds(10)}, LineCase{"/usr/bin/ptpstat -r", seconds(10)},
        LineCase{"/usr/bin/ptpstat -onestep", seconds(10)}, LineCase{"gnssconf info", seconds(15)},
        LineCase{"/usr/bin/riruva ptp", seconds(30)}, LineCase{"hwclock -u -w", seconds(30)},
        // Never killed.
        LineCase{"./fpgaload --file /mnt/D/usr/bin/Solvane/fpga/master.rbf", kNoDeadline},
        LineCase{"cp /mnt/D/usr/bin/Solvane/defcnfg /mnt/D/etc/ntp.conf", kNoDeadline},
        LineCase{"mv -f /mnt/D/etc/ntp.conf /mnt/D/etc/ntp.conf.bak", kNoDeadline},
        // Everything else.
        LineCase{"rm /ramcache/solvane/lock", kCommandDeadline}, LineCase{"adjtimex -t 10082", kCommandDeadline},
        LineCase{"ifconfig eth0 192.168.2.100 netmask 255.255.255.0", kCommandDeadline},
        LineCase{"xntpq -p", kCommandDeadline}, LineCase{"fpgaload.sh", kCommandDeadline},
        LineCase{"", kCommandDeadline}, LineCase{" \t\n", kCommandDeadline}));

// The entry that matches the most words wins, wherever it stands.
TEST(DeadlineTableTest, TheLongestMatchingEntryWins) {
  const DeadlineTable table({{"tool -a -b", milliseconds(3)}, {"tool", milliseconds(1)}, {"tool -a", milliseconds(2)}},
                            milliseconds(9));
  EXPECT_EQ(Deadline(milliseconds(1)), table.of("tool"));
  EXPECT_EQ(Deadline(milliseconds(1)), table.of("tool -b"));
  EXPECT_EQ(Deadline(milliseconds(2)), table.of("tool -a"));
  EXPECT_EQ(Deadline(milliseconds(2)), table.of("tool -a -c"));
  EXPECT_EQ(Deadline(milliseconds(3)), table.of("dir/tool -a -b -c"));
  EXPECT_EQ(Deadline(milliseconds(9)), table.of("other -a -b"));
  EXPECT_EQ(Deadline(milliseconds(9)), table.of("-a tool"));
  EXPECT_EQ(kNoDeadline, DeadlineTable::uniform(kNoDeadline).of("tool"));
}

}  // namespace
}  // namespace solvane
