// Report lines of the simulated robot: well-formed lines in both shapes, and lines that must not count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "zelvar_system_tests/sim_report.hpp"

namespace
{

using zelvar_system_tests::LastSimReport;
using zelvar_system_tests::ParseSimReport;

TEST(SimReport, ParsesArmAndGripperLines)
{
  // An arm-only line: the do field holds 18 levels, with 1 at indices 2 and 17, and it has neither
  // a gripper nor a primitive field.
  auto arm = ParseSimReport("state mode=3 q=0.1,-0.25,1e-3 tcp=0.6,0,0.4 do=001000000000000001");
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->mode, 3);
  EXPECT_EQ(arm->q, (std::vector<double>{0.1, -0.25, 0.001}));
  EXPECT_DOUBLE_EQ(arm->tcp[2], 0.4);
  EXPECT_TRUE(arm->digital_outputs[2]);
  EXPECT_TRUE(arm->digital_outputs[17]);
  EXPECT_FALSE(arm->digital_outputs[0]);
  // With no gripper field, the width stays empty instead of taking a default value.
  EXPECT_FALSE(arm->gripper_width);
  EXPECT_EQ(arm->primitive, "");

  auto both = ParseSimReport(
    "state mode=0 q=1 tcp=1,2,3 do=000000000000000000 gripper=0.035 primitive=MoveL");
  ASSERT_TRUE(both);
  ASSERT_TRUE(both->gripper_width);
  EXPECT_DOUBLE_EQ(*both->gripper_width, 0.035);
  EXPECT_EQ(both->primitive, "MoveL");
  // A primitive of "-" reads as no primitive, the same as leaving the field out, and a gripper
  // width of 0 is still accepted.
  EXPECT_EQ(ParseSimReport("state mode=0 q=1 tcp=1,2,3 do=000000000000000000 gripper=0 primitive=-")->primitive,
    "");
}

TEST(SimReport, RefusesOtherAndMalformedLines)
{
  // Each line must yield no report at all, not a partly filled one.
  const char * lines[] = {
    "",
    "zelvar_jmk_sim ready: serial Tavin4-000123",
    "state",
    "state q=1 tcp=1,2,3 do=000000000000000000",                       // no mode
    "state mode=1.5 q=1 tcp=1,2,3 do=000000000000000000",              // mode not whole
    "state mode=1 q= tcp=1,2,3 do=000000000000000000",                 // no joints
    "state mode=1 q=1,,2 tcp=1,2,3 do=000000000000000000",             // empty entry
    "state mode=1 q=1, tcp=1,2,3 do=000000000000000000",               // trailing comma
    "state mode=1 q=1,nan tcp=1,2,3 do=000000000000000000",            // not finite
    "state mode=1 q=1 tcp=1,2 do=000000000000000000",                  // short pose
    "state mode=1 q=1 tcp=1,2,3 do=00000000000000000",                 // 17 outputs
    "state mode=1 q=1 tcp=1,2,3 do=00000000000000000x",                // not a level
    "state mode=1 q=1 tcp=1,2,3 do=000000000000000000 gripper=wide",   // width not a number
    "state mode=1 mode=2 q=1 tcp=1,2,3 do=000000000000000000",         // field twice
    "state mode=1 q=1 tcp=1,2,3 do=000000000000000000 stray",          // word without value
  };
  for (const char * line : lines) {
    // Streaming the line names which entry parsed when it should not have.
    EXPECT_FALSE(ParseSimReport(line)) << line;
  }
}

TEST(SimReport, LastWholeLineOfAFileCounts)
{
  // The process id in the name keeps test runs that share a temp directory from using each other's
  // file.
  const std::string path = ::testing::TempDir() + "sim_report_" + std::to_string(::getpid()) + ".txt";
  EXPECT_FALSE(LastSimReport(path));  // no file yet
  // The last state line has no newline and a short pose, and garbage is not a report, so the
  // result falls back to the mode=2 line.
  std::ofstream(path) << "zelvar_jmk_sim ready\n"
    "state mode=0 q=1 tcp=1,2,3 do=000000000000000000\n"
    "state mode=2 q=2 tcp=1,2,3 do=000000000000000000\n"
    "garbage\n"
    "state mode=4 q=3 tcp=1,2";  // still being written
  auto last = LastSimReport(path);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->mode, 2);
  // Removes the file so later runs start with no file.
  std::remove(path.c_str());
}

}  // namespace
