// The offset decoding and the discipline law give the same numbers on every
// architecture: a generated table of register-25 values, offsets, filter
// states, integral values and DAC bases runs through ControlOffset and
// Calculate_offset, and every DAC value (with each block's final integral and
// filtered offset) is checked against golden values made once on x86-64
// (tests/timing/golden/same_numbers.txt). The table starts a fresh state
// every block of 16 seconds and carries it within a block, as the PPS thread
// does.
//
// To make the golden file again (only when the law is meant to change):
//   SOLVANE_GOLDEN_OUT=$PWD/tests/timing/golden/same_numbers.txt
//   build/bin/test_timing --gtest_filter='SameNumbers*'
// (one command line, from the source folder).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "timing/discipline.h"
#include "timing/time_transfer.h"
#include "timing_fixture.h"

namespace solvane {
namespace {

constexpr int kBlocks = 128;
constexpr int kBlockSeconds = 16;

// splitmix64: integer-only, so the table is the same on every target.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform enough in [low, high] for a test table.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }

 private:
  std::uint64_t state_;
};

// One second's input: either a register-25 value to decode or an offset text.
struct Second {
  bool from_register;
  std::uint32_t reg25;
  std::int32_t offset;
};

Second make_second(Generator& g) {
  switch (g.next() % 5) {
    case 0: return {false, 0, static_cast<std::int32_t>(g.between(-300, 300))};
    case 1: return {false, 0, static_cast<std::int32_t>(g.between(-12000, 12000))};
    case 2: return {true, static_cast<std::uint32_t>(g.next()), 0};
    case 3: {
      // Around the fold at half a second, the no-offset marker and the wrap.
      const std::uint32_t centres[] = {50000000U, 0xFEEEEEEEU, 429496729U, 429496730U, 0U, 100U};
      const std::uint32_t centre = centres[g.next() % 6];
      return {true, centre + static_cast<std::uint32_t>(g.between(-3, 3)), 0};
    }
    default: return {true, static_cast<std::uint32_t>(g.between(0, 2000)), 0};
  }
}

// The start state of a block: small and extreme integrals, any DAC base.
void start_block(Generator& g, Discipline& law) {
  law.Summ_prev = static_cast<std::int32_t>(g.between(-10000, 10000));
  switch (g.next() % 3) {
    case 0: law.Intg = static_cast<std::int32_t>(g.between(-200000, 200000)); break;
    case 1: law.Intg = static_cast<std::int32_t>(g.between(INT32_MIN, INT32_MAX)); break;
    default: law.Intg = static_cast<std::int32_t>(g.next() % 2 ? INT32_MAX - g.between(0, 5000)
                                                               : INT32_MIN + g.between(0, 5000));
  }
  law.DAC_VOLTAGE = static_cast<std::int32_t>(g.between(kDacMin, kDacMax));
}

class SameNumbersTest : public BoardTest {
 protected:
  SameNumbersTest() { tmp.write("/ramcache/solvane/.keep", ""); }

  // One block as a line: the DAC value of each second, then the integral and
  // filtered offset it ends with.
  std::string run_block(Generator& g) {
    start_block(g, d.discipline);
    std::ostringstream line;
    for (int i = 0; i < kBlockSeconds; ++i) {
      const Second s = make_second(g);
      if (s.from_register) {
        fpga.set_register(25, s.reg25);
        ControlOffset(d);
      } else {
        d.Command_Out.Offset_Text.set(std::to_string(s.offset).c_str());
      }
      Calculate_offset(d, HandledSecond{});
      line << d.discipline.Save_Sync << ' ';
    }
    line << "| " << d.discipline.Intg << ' ' << d.discipline.Summ;
    return line.str();
  }
};

TEST_F(SameNumbersTest, EveryDacValueMatchesTheGoldenTable) {
  Generator g(20261213);
  std::vector<std::string> lines;
  for (int block = 0; block < kBlocks; ++block) lines.push_back(run_block(g));

  if (const char* out = std::getenv("SOLVANE_GOLDEN_OUT")) {
    std::ofstream file(out);
    for (const std::string& line : lines) file << line << '\n';
    GTEST_SKIP() << "golden values written to " << out;
  }
  std::ifstream golden(std::string(SOLVANE_SOURCE_DIR) + "/tests/timing/golden/same_numbers.txt");
  ASSERT_TRUE(golden) << "golden file missing";
  std::string expected;
  for (int block = 0; block < kBlocks; ++block) {
    ASSERT_TRUE(std::getline(golden, expected)) << "golden file ends at block " << block;
    EXPECT_EQ(lines[block], expected) << "block " << block << ": DAC values | integral, filtered offset";
  }
}

}  // namespace
}  // namespace solvane
