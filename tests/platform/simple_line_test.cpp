// Which command lines the runner may start without the shell.
#include "platform/simple_line.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace solvane {
namespace {

using Words = std::vector<std::string>;

struct LineCase {
  const char* line;
  std::optional<Words> words;  // nothing: the line needs the shell
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class SimpleLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(SimpleLineTest, SplitsPlainWordsOnly) { EXPECT_EQ(GetParam().words, simple_command_words(GetParam().line)); }

INSTANTIATE_TEST_SUITE_P(
    Lines, SimpleLineTest,
    ::testing::Values(
        // The daemon's own lines, with the line end some of them carry.
        LineCase{"ntptime", Words{"ntptime"}},
        LineCase{"ntpq -c clockvar", Words{"ntpq", "-c", "clockvar"}},
        LineCase{"rm /ramcache/solvane/lock", Words{"rm", "/ramcache/solvane/lock"}},
        LineCase{"/usr/bin/ptpstat -s\n", Words{"/usr/bin/ptpstat", "-s"}},
        LineCase{"  hwclock\t-u  -w \n\n", Words{"hwclock", "-u", "-w"}},
        LineCase{"adjtimex -t 10082", Words{"adjtimex", "-t", "10082"}},
        LineCase{"cp a.b c,d e:f g+h i@j k%l", Words{"cp", "a.b", "c,d", "e:f", "g+h", "i@j", "k%l"}},
        // Quoting, expansion, redirection, operators, comments, globs.
        LineCase{"echo 'a b'", std::nullopt}, LineCase{"ls \"a\"", std::nullopt},
        LineCase{"ls a\\ b", std::nullopt}, LineCase{"ls $HOME", std::nullopt},
        LineCase{"ls `pwd`", std::nullopt}, LineCase{"ls > out", std::nullopt},
        LineCase{"ls < in", std::nullopt}, LineCase{"ls | wc", std::nullopt},
        LineCase{"ls; ls", std::nullopt}, LineCase{"ls &", std::nullopt},
        LineCase{"ls # note", std::nullopt}, LineCase{"ls *.rbf", std::nullopt},
        LineCase{"ls a?", std::nullopt}, LineCase{"ls [ab]", std::nullopt},
        LineCase{"ls ~", std::nullopt}, LineCase{"(ls)", std::nullopt},
        LineCase{"ls {a,b}", std::nullopt}, LineCase{"ls a\r", std::nullopt},
        // An assignment before the program, and a second line.
        LineCase{"TZ=UTC date", std::nullopt}, LineCase{"ls\nrm x", std::nullopt},
        // Nothing to run, or the shell's own commands.
        LineCase{"", std::nullopt}, LineCase{" \t\n", std::nullopt},
        LineCase{"true", std::nullopt}, LineCase{"echo hi", std::nullopt},
        LineCase{"cd /tmp", std::nullopt}, LineCase{"exec ls", std::nullopt},
        LineCase{". file", std::nullopt}, LineCase{"kill -9 1", std::nullopt},
        LineCase{"while", std::nullopt},
        // A path to a program of such a name is a program.
        LineCase{"/bin/echo hi", Words{"/bin/echo", "hi"}}));

}  // namespace
}  // namespace solvane
