// MoveL request lines: which texts are requests, which requests are refused and why, and the lines written back.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "zelvar_hardware/movel_request.hpp"

namespace
{

using namespace zelvar_hardware;

TEST(MoveLRequest, FieldsOneToSixAreRequired)
{
  struct Case { const char * text; bool parsed; };
  const Case cases[] = {
    {"42 0.45 -0.10 0.30 1 0.05 ZFine 1", true},
    {"42 0.45 -0.10 0.30 1 0.05", true},
    {"  42\t0.45\n-0.10 0.30 1 0.05\n", true},
    {"42 +0.45 -1e-1 3E-1 0 .05", true},
    {"42 0.45 -0.10 0.30 1", false},        // five fields
    {"42 abc -0.10 0.30 1 0.05", false},    // x not a number
    {"42 0.45x -0.10 0.30 1 0.05", false},  // x read whole
    {"4.2 0.45 -0.10 0.30 1 0.05", false},  // id not an integer
    {"42 0.45 -0.10 0.30 1.0 0.05", false}, // keep_z not an integer
    {"42 0.45 -0.10 0.30 99999999999 0.05", false},  // keep_z beyond int
    {"", false},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.parsed, parse_movel_fields(c.text).has_value()) << c.text;
  }
  // Extra fields after the eighth are ignored, and a negative id is accepted; zone and toler come
  // from fields seven and eight.
  const auto f = parse_movel_fields("-7 0.45 -0.10 0.30 1 0.05 ZFine 1 trailing words");
  ASSERT_TRUE(f);
  EXPECT_EQ(-7, f->id);
  EXPECT_DOUBLE_EQ(0.45, f->x);
  EXPECT_DOUBLE_EQ(-0.10, f->y);
  EXPECT_DOUBLE_EQ(0.30, f->z);
  EXPECT_EQ(1, f->keep_z);
  EXPECT_DOUBLE_EQ(0.05, f->vel);
  EXPECT_EQ("ZFine", f->zone);
  EXPECT_EQ(1, f->toler);
}

// movel_refusal is only reached after parsing succeeds, so every text here must parse, even those
// with nan or inf.
TEST(MoveLRequest, RefusalReasons)
{
  // The limits are per axis in x, y, z order; the last case shows that both bounds are inclusive.
  MoveLConfig config;
  config.lower = {-1.0, -1.0, 0.0};
  config.upper = {1.0, 1.0, 1.5};
  struct Case { const char * text; const char * reason; };
  const Case cases[] = {
    {"1 0.4 0.1 0.3 0 0.05", nullptr},
    {"1 0.4 0.1 0.3 0 0.05 ZFine 1", nullptr},
    {"1 0.4 0.1 0.3 0 0.05 ZFine", kZoneRefusal},      // zone without level
    {"1 0.4 0.1 0.3 0 0.05 ZFine 2", kZoneRefusal},
    {"1 0.4 0.1 0.3 0 0.05 Z50 1", kZoneRefusal},
    {"1 0.4 0.1 0.3 0 0.05 ZFine x", kZoneRefusal},
    {"1 nan 0.1 0.3 0 0.05", kNotFiniteRefusal},
    {"1 0.4 inf 0.3 0 0.05", kNotFiniteRefusal},
    {"1 0.4 0.1 0.3 0 nan", kNotFiniteRefusal},
    {"1 0.4 0.1 nan 1 0.05", nullptr},                 // z is not used with keep_z
    {"1 0.4 0.1 0.3 0 0", kVelocityRefusal},
    {"1 0.4 0.1 0.3 0 -0.05", kVelocityRefusal},
    {"1 1.2 0.1 0.3 0 0.05", kOutsideLimitsRefusal},
    {"1 0.4 -1.01 0.3 0 0.05", kOutsideLimitsRefusal},
    {"1 0.4 0.1 -0.1 0 0.05", kOutsideLimitsRefusal},
    {"1 0.4 0.1 -0.1 1 0.05", nullptr},                // z outside, but the height is kept
    {"1 1 -1 1.5 0 0.05", nullptr},                    // limits included
  };
  for (const auto & c : cases) {
    const auto f = parse_movel_fields(c.text);
    ASSERT_TRUE(f) << c.text;
    // A null result means the request is taken; otherwise it is one of the kRefusal strings.
    const char * reason = movel_refusal(*f, config);
    // Both sides map null to the same word, so an expected null matches only a null result, and a
    // failure prints readable text.
    EXPECT_STREQ(c.reason == nullptr ? "(taken)" : c.reason, reason == nullptr ? "(taken)" : reason) << c.text;
  }
}

// Only the leading integer is read, so the id of an incomplete file can still be found.
TEST(MoveLRequest, IdOfTheFileAtActivation)
{
  EXPECT_EQ(42, parse_movel_id("42 0.45"));
  EXPECT_EQ(-3, parse_movel_id("  -3"));
  EXPECT_FALSE(parse_movel_id("x 42"));
  EXPECT_FALSE(parse_movel_id(""));
}

TEST(MoveLRequest, LinesWrittenBack)
{
  // An acknowledgement is just the id and a newline.
  EXPECT_EQ("42\n", movel_ack_line(42));
  EXPECT_EQ("-1\n", movel_ack_line(-1));
  // On success the reason is dropped and only "ok" follows the id.
  EXPECT_EQ("42 ok\n", movel_result_line(42, true, "ignored"));
  EXPECT_EQ("7 fail timeout\n", movel_result_line(7, false, "timeout"));
  // Each \r and each \n becomes one space, so "\r\n" gives two spaces and the result stays on one
  // line.
  EXPECT_EQ("7 fail a b  c\n", movel_result_line(7, false, "a\nb\r\nc"));
  EXPECT_EQ(std::string("9 fail ") + kZoneRefusal + "\n", movel_result_line(9, false, kZoneRefusal));
}

}  // namespace
