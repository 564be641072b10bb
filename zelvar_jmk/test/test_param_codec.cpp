// Text form of primitive parameters, states and global variables: writing every alternative, reading every token
// rule, the awkward numbers, entries and the call text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "param_codec.hpp"

namespace {

using namespace zelvar::jmk;
using zelvar::jmk_impl::CheckEntriesTransmittable;
using zelvar::jmk_impl::CheckTextLength;
using zelvar::jmk_impl::EntriesText;
using zelvar::jmk_impl::ParseEntries;
using zelvar::jmk_impl::PrimitiveCallText;
using zelvar::jmk_impl::SplitEntry;
using zelvar::jmk_impl::StringToVariant;
using zelvar::jmk_impl::ValueToString;

Coord MakeCoord(bool with_q_m, bool with_q_e)
{
  Coord c;
  c.position = {0.5, 0, 0.3};
  c.orientation = {180, 0, 180};
  c.ref_frame = {"WORLD", "WORLD_ORIGIN"};
  if (with_q_m) {
    c.ref_q_m = {1, 2, 3, 4, 5, 6, 7};
  }
  if (with_q_e) {
    c.ref_q_e = {8, 9, 10, 11, 12, 13.5};
  }
  return c;
}

// Expected text of MakeCoord(false, false): three position numbers, three orientation numbers and
// two frame names, 8 tokens in all. kCoord15 adds the seven arm references and kCoord21 the six
// external ones, one string for each of the three forms MakeCoord builds.
const std::string kCoord8 = "0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN";
const std::string kCoord15 = kCoord8 + " 1 2 3 4 5 6 7";
const std::string kCoord21 = kCoord15 + " 8 9 10 11 12 13.5";

// Compares all five Coord members with their own ==, so a test can compare a whole Coord that came
// back from the reader with the one it expects.
bool SameCoord(const Coord& a, const Coord& b)
{
  return a.position == b.position && a.orientation == b.orientation && a.ref_frame == b.ref_frame &&
         a.ref_q_m == b.ref_q_m && a.ref_q_e == b.ref_q_e;
}

// ---------------------------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------------------------

struct WriteCase
{
  // what names the case in the failure message. value goes through ValueToString and must produce
  // text exactly, byte for byte.
  const char* what;
  ParamValue value;
  std::string text;
};

TEST(ParamCodecWrite, EveryAlternativeAndNumberForm)
{
  JPos jpos;
  jpos.q_m = {1, 2, 3, 4, 5, 6, 7};
  jpos.q_e = {8, 9, 10, 11, 12, 0.25};
  // A reference array filled with -0.0 compares equal to zero, so this Coord is written in the
  // 8-element form as if it had no references.
  Coord neg_zero = MakeCoord(false, false);
  neg_zero.ref_q_m.fill(-0.0);
  neg_zero.ref_q_e.fill(-0.0);

  const std::vector<WriteCase> cases = {
      {"int", 42, "42"},
      {"negative int", -7, "-7"},
      {"smallest int", std::numeric_limits<int>::min(), "-2147483648"},
      {"0.1", 0.1, "0.1"},
      {"integral double has no point", 2.0, "2"},
      {"180", 180.0, "180"},
      {"small exponent", 0.00001, "1e-05"},
      {"large exponent", 2.5e7, "2.5e+07"},
      {"six significant digits", 3.14159265, "3.14159"},
      {"more digits are lost", 0.123456789, "0.123457"},
      {"negative", -0.5, "-0.5"},
      {"negative zero", -0.0, "-0"},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), "nan"},
      {"infinity", std::numeric_limits<double>::infinity(), "inf"},
      {"subnormal", 1e-320, "9.99989e-321"},
      {"1e6 switches to exponent", 1e6, "1e+06"},
      {"text passes unchanged", std::string("two words"), "two words"},
      {"empty text", std::string(), ""},
      {"JPos: all 13 values", jpos, "1 2 3 4 5 6 7 8 9 10 11 12 0.25"},
      {"JPos all zero", JPos{}, "0 0 0 0 0 0 0 0 0 0 0 0 0"},
      {"Coord without references: 8 elements", MakeCoord(false, false), kCoord8},
      {"Coord with ref_q_m only: 15 elements", MakeCoord(true, false), kCoord15},
      {"Coord with both: 21 elements", MakeCoord(true, true), kCoord21},
      {"Coord with -0.0 references counts as empty", neg_zero, kCoord8},
      {"list of int", std::vector<int>{1, -2, 3}, "1 -2 3"},
      {"list of double", std::vector<double>{0.5, 2.0}, "0.5 2"},
      {"list of text", std::vector<std::string>{"a", "b"}, "a b"},
      {"empty list of int", std::vector<int>{}, ""},
      {"empty list of double", std::vector<double>{}, ""},
      {"empty list of text", std::vector<std::string>{}, ""},
      {"empty list of JPos", std::vector<JPos>{}, ""},
      {"empty list of Coord", std::vector<Coord>{}, ""},
      {"list of JPos", std::vector<JPos>{JPos{}, jpos},
       "0 0 0 0 0 0 0 0 0 0 0 0 0 : 1 2 3 4 5 6 7 8 9 10 11 12 0.25"},
      {"list of Coord", std::vector<Coord>{MakeCoord(false, false), MakeCoord(true, true)}, kCoord8 + " : " + kCoord21},
  };
  // EXPECT rather than ASSERT, so every case runs and each failure reports its own what.
  for (const auto& c : cases) {
    EXPECT_EQ(ValueToString(c.value), c.text) << c.what;
  }
}

// A Coord whose ref_q_e holds any value while ref_q_m is empty is refused with
// std::invalid_argument and this exact message. This holds alone and inside a list; in the list
// case the second Coord is the bad one. A single NaN in ref_q_e is enough to be refused.
TEST(ParamCodecWrite, CoordWithExternalReferencesButNoArmReferencesCannotBeWritten)
{
  const std::string message = "[zelvar::jmk::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has values";
  Coord c = MakeCoord(false, true);
  Coord nan_e = MakeCoord(false, false);
  nan_e.ref_q_e[3] = std::numeric_limits<double>::quiet_NaN();  // NaN counts as a value
  for (const ParamValue& v : {ParamValue(c), ParamValue(nan_e), ParamValue(std::vector<Coord>{MakeCoord(true, true), c})}) {
    try {
      ValueToString(v);
      // Reached only when nothing was thrown. An exception of another type would escape the catch
      // and fail the test.
      ADD_FAILURE() << "written";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  Coord nan_m = MakeCoord(false, false);
  nan_m.ref_q_m[0] = std::numeric_limits<double>::quiet_NaN();
  // A NaN in ref_q_m alone makes the arm references count as present. The 15-element form is
  // written: "nan" and six zeros, with ref_q_e left out.
  EXPECT_EQ(ValueToString(nan_m), kCoord8 + " nan 0 0 0 0 0 0");
}

// ---------------------------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------------------------

enum class Fails { kNo, kInvalidArgument };

struct ReadCase
{
  // text is handed to StringToVariant. check is called only when fails is Fails::kNo; the failing
  // cases leave it nullptr.
  std::string text;
  Fails fails;
  std::function<bool(const ParamValue&)> check;
  std::string what_text = {};  // expected what() of the failure, when given
};

// The predicate holds only when the variant holds exactly alternative T and that value equals
// expected. An equal number in another alternative fails, int 2 against double 2.0 for example,
// and that is how the cases pin the result type.
template <typename T>
std::function<bool(const ParamValue&)> Is(T expected)
{
  return [expected](const ParamValue& v) {
    const T* got = std::get_if<T>(&v);
    return got != nullptr && *got == expected;
  };
}

// Like Is, but for Coord, comparing through SameCoord.
std::function<bool(const ParamValue&)> IsCoord(const Coord& expected)
{
  return [expected](const ParamValue& v) {
    const Coord* got = std::get_if<Coord>(&v);
    return got != nullptr && SameCoord(*got, expected);
  };
}

// The cases below show these rules. One integer token within int range reads as int, and any other
// number reads as double. A token that is not a number stays a text. Several tokens read as a list
// of int, of double or of text. Blank or empty input gives an empty list of texts. Tokens laid out
// as a Coord give a Coord, and groups joined by ":" give a list of Coord or of JPos.
TEST(ParamCodecRead, TokenRulesAndResultTypes)
{
  const Coord full = MakeCoord(true, true);
  // 21 tokens, the count of a full Coord, but "x" stands in the second number place. No form fits,
  // so the text must be refused.
  const std::string coord_with_text_in_number_place = "0.5 x 0.3 180 0 180 WORLD WORLD_ORIGIN 1 2 3 4 5 6 7 8 9 10 11 12 13";
  // Also 21 tokens, but the number "7" stands where the second frame name belongs.
  const std::string coord_with_number_in_frame_place = "0.5 0 0.3 180 0 180 WORLD 7 1 2 3 4 5 6 7 8 9 10 11 12 13";
  const std::vector<ReadCase> cases = {
      {"42", Fails::kNo, Is<int>(42)},
      {"-7", Fails::kNo, Is<int>(-7)},
      {"007", Fails::kNo, Is<int>(7)},
      {"-0", Fails::kNo, Is<int>(0)},
      {"2147483647", Fails::kNo, Is<int>(2147483647)},
      {"3.5", Fails::kNo, Is<double>(3.5)},
      {"+5", Fails::kNo, Is<double>(5.0)},
      {"1e3", Fails::kNo, Is<double>(1000.0)},
      {"-0.0", Fails::kNo, [](const ParamValue& v) { return std::holds_alternative<double>(v) && std::signbit(std::get<double>(v)); }},
      {".5", Fails::kNo, Is<double>(0.5)},
      {"1 2 3", Fails::kNo, Is(std::vector<int>{1, 2, 3})},
      {"1 2.5", Fails::kNo, Is(std::vector<double>{1.0, 2.5})},
      {"0.5 0.25", Fails::kNo, Is(std::vector<double>{0.5, 0.25})},
      {"hello", Fails::kNo, Is<std::string>("hello")},
      {"a b", Fails::kNo, Is(std::vector<std::string>{"a", "b"})},
      {"1.5abc", Fails::kNo, Is<std::string>("1.5abc")},
      {"0x1A", Fails::kNo, Is<std::string>("0x1A")},
      {"nan", Fails::kNo, Is<std::string>("nan")},
      {"inf", Fails::kNo, Is<std::string>("inf")},
      {"1e999", Fails::kNo, Is<std::string>("1e999")},  // overflow fails the stream extraction: a text
      {"", Fails::kNo, Is(std::vector<std::string>{})},
      {" \t\n ", Fails::kNo, Is(std::vector<std::string>{})},
      {"  spaced \n", Fails::kNo, Is<std::string>("spaced")},
      {"  two\twords \n", Fails::kNo, Is(std::vector<std::string>{"two", "words"})},
      {" 1\t\t2 ", Fails::kNo, Is(std::vector<int>{1, 2})},
      {kCoord21, Fails::kNo, IsCoord(full)},
      {kCoord21 + " " + kCoord21, Fails::kNo,
       [full](const ParamValue& v) {
         // Two full Coords back to back with no ":" between them read as a list of two Coords.
         const auto* got = std::get_if<std::vector<Coord>>(&v);
         return got != nullptr && got->size() == 2 && SameCoord((*got)[0], full) && SameCoord((*got)[1], full);
       }},
      // Every Coord form the writer produces, alone and in lists separated by ":".
      {kCoord15, Fails::kNo, IsCoord(MakeCoord(true, false))},
      {kCoord8, Fails::kNo, IsCoord(MakeCoord(false, false))},
      {kCoord8 + " : " + kCoord15 + " : " + kCoord21, Fails::kNo,
       [](const ParamValue& v) {
         // Coords of three different lengths, joined by ":", read back as a list with each form
         // kept.
         const auto* got = std::get_if<std::vector<Coord>>(&v);
         return got != nullptr && got->size() == 3 && SameCoord((*got)[0], MakeCoord(false, false)) &&
                SameCoord((*got)[1], MakeCoord(true, false)) && SameCoord((*got)[2], MakeCoord(true, true));
       }},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 : 0.5 0 0 0 0 0 0 0 0 0 0 0 -1", Fails::kNo,
       [](const ParamValue& v) {
         // Two 13-number groups joined by ":" read as a list of JPos. q_m takes the first seven
         // numbers and q_e the last six.
         const auto* got = std::get_if<std::vector<JPos>>(&v);
         return got != nullptr && got->size() == 2 && (*got)[0].q_m[6] == 7.0 && (*got)[0].q_e[5] == 13.0 &&
                (*got)[1].q_m[0] == 0.5 && (*got)[1].q_e[5] == -1.0;
       }},
      {"a : b", Fails::kNo, Is(std::vector<std::string>{"a", ":", "b"})},  // texts only: no list of values
      // Integers beyond the int range are doubles; "-" alone is a text.
      {"2147483648", Fails::kNo, Is<double>(2147483648.0)},
      {"-2147483649", Fails::kNo, Is<double>(-2147483649.0)},
      {"99999999999999999999999", Fails::kNo, Is<double>(1e23)},
      {"1 2147483648", Fails::kNo, Is(std::vector<double>{1.0, 2147483648.0})},
      {"-", Fails::kNo, Is<std::string>("-")},
      {"1e-320", Fails::kNo, Is<double>(1e-320)},  // subnormal: read as the stream reads it
      // Numbers and texts in no known form.
      {"1 -", Fails::kInvalidArgument, nullptr,
       "[zelvar::jmk::Robot::StringToVariant] Value text [1 -] mixes numbers and texts in no form of a Coord or a "
       "list"},
      {"1 a", Fails::kInvalidArgument, nullptr, {}},
      {"a 1", Fails::kInvalidArgument, nullptr, {}},
      {kCoord8 + " 1", Fails::kInvalidArgument, nullptr, {}},
      {"1 2 3 : 4 5 x", Fails::kInvalidArgument, nullptr, {}},
      {kCoord8 + " : ", Fails::kInvalidArgument, nullptr, {}},
      {kCoord21 + " " + kCoord8, Fails::kInvalidArgument, nullptr, {}},
      {coord_with_text_in_number_place, Fails::kInvalidArgument, nullptr, {}},
      {coord_with_number_in_frame_place, Fails::kInvalidArgument, nullptr, {}},
  };
  for (const auto& c : cases) {
    // The bars make leading and trailing blanks in the input visible in the trace.
    SCOPED_TRACE("text |" + c.text + "|");
    switch (c.fails) {
      case Fails::kNo: {
        ParamValue v;
        // ASSERT_NO_THROW ends the whole test at the first case that throws, so the cases after it
        // do not run.
        ASSERT_NO_THROW(v = StringToVariant(c.text));
        // Printing index() shows which alternative actually came back when the check fails.
        EXPECT_TRUE(c.check(v)) << "alternative " << v.index();
        break;
      }
      case Fails::kInvalidArgument:
        try {
          StringToVariant(c.text);
          ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
          // The full message is compared only when what_text is given. Every refusal must still
          // start with "[zelvar::jmk::Robot::", which rfind at position 0 tests.
          if (!c.what_text.empty()) {
            EXPECT_EQ(std::string(e.what()), c.what_text);
          }
          EXPECT_EQ(std::string(e.what()).rfind("[zelvar::jmk::Robot::", 0), 0u) << e.what();
        }
        break;
    }
  }
}

// A program-wide locale with a decimal comma and digit grouping must not reach the call text.
struct CommaDecimals : std::numpunct<char>
{
  // A comma as the decimal point, '.' as the thousands separator and groups of three digits. A
  // stream in this locale writes 1234.5 as "1.234,5".
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ParamCodecRoundTrip, NumbersIgnoreTheGlobalLocale)
{
  // std::locale::global returns the locale it replaces. The facet created with new is owned by the
  // std::locale that holds it.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  // The probe shows that default streams do pick up the new locale. The expectations below
  // therefore prove that ValueToString and StringToVariant do not.
  std::ostringstream probe;
  probe << 1234.5;
  const std::string localised = probe.str();
  Coord c = MakeCoord(true, true);
  c.position[0] = 1234.5;
  const std::string plain = ValueToString(1234.5);
  const std::string written = ValueToString(ParamValue(c));
  JPos j;
  j.q_m[0] = 0.25;
  const std::string jpos = ValueToString(j);
  const ParamValue read = StringToVariant("1234.5 0.25");
  // The old locale comes back before any assertion. A failing ASSERT returns from the test and
  // would otherwise leave the comma locale in force for later tests.
  std::locale::global(previous);
  ASSERT_EQ(localised, "1.234,5");  // the locale is in force for default streams
  EXPECT_EQ(plain, "1234.5");
  // The first nine characters cover position[0] and the start of position[1]. They show no
  // grouping dot and no decimal comma.
  EXPECT_EQ(written.substr(0, 9), "1234.5 0 ");
  EXPECT_EQ(jpos.substr(0, 5), "0.25 ");
  EXPECT_TRUE(Is(std::vector<double>{1234.5, 0.25})(read));
}

TEST(ParamCodecRoundTrip, WhatComesBackAndWhatDoesNot)
{
  // An integral double comes back as an int.
  EXPECT_TRUE(Is<int>(2)(StringToVariant(ValueToString(2.0))));
  // Every Coord form reads back, alone and in a list.
  for (const Coord& c : {MakeCoord(false, false), MakeCoord(true, false), MakeCoord(true, true)}) {
    // Each of the three Coord forms reads back as an equal Coord.
    EXPECT_TRUE(IsCoord(c)(StringToVariant(ValueToString(c)))) << ValueToString(c);
  }
  const std::vector<Coord> coords = {MakeCoord(true, true), MakeCoord(false, false)};
  // Two Coords of different lengths written as a list come back as a list of Coords.
  const ParamValue coords_back = StringToVariant(ValueToString(coords));
  ASSERT_TRUE(std::holds_alternative<std::vector<Coord>>(coords_back));
  EXPECT_TRUE(SameCoord(std::get<std::vector<Coord>>(coords_back)[1], coords[1]));
  // A list of JPos reads back; a single JPos comes back as a list of ints or doubles, never a JPos.
  JPos ints;
  ints.q_m = {1, 2, 3, 4, 5, 6, 7};
  // Indices 5 and 6 are the ParamValue alternatives that the comment above calls list of ints and
  // list of doubles. These checks depend on that order of alternatives.
  EXPECT_EQ(StringToVariant(ValueToString(ints)).index(), 5u);
  JPos reals = ints;
  reals.q_e[5] = 0.5;
  EXPECT_EQ(StringToVariant(ValueToString(reals)).index(), 6u);
  const ParamValue jpos_back = StringToVariant(ValueToString(std::vector<JPos>{ints, reals}));
  ASSERT_TRUE(std::holds_alternative<std::vector<JPos>>(jpos_back));
  // The fractional q_e value 0.5 of the second JPos survives the round trip through a list.
  EXPECT_EQ(std::get<std::vector<JPos>>(jpos_back)[1].q_e, reals.q_e);
  // A text with blanks comes back as a list of texts.
  EXPECT_TRUE(Is(std::vector<std::string>{"two", "words"})(StringToVariant(ValueToString(std::string("two words")))));
  // An empty list of any kind comes back as an empty list of texts.
  EXPECT_TRUE(Is(std::vector<std::string>{})(StringToVariant(ValueToString(std::vector<double>{}))));
  // NaN is written "nan" and read as a text; -0 loses its sign as an int.
  EXPECT_TRUE(Is<std::string>("nan")(StringToVariant(ValueToString(std::nan("")))));
  // -0.0 is written "-0", and the reader takes that as the int 0, so the sign is lost.
  EXPECT_TRUE(Is<int>(0)(StringToVariant(ValueToString(-0.0))));
}

// ---------------------------------------------------------------------------------------------------------------
// Entries, call texts, reserved characters, length
// ---------------------------------------------------------------------------------------------------------------

TEST(ParamCodecEntries, CallTextListsEntriesInKeyOrder)
{
  // Entries come out sorted by key ("target" before "vel"), whatever order they are given in. Each
  // is written "name = value", separated by ", " inside the parentheses.
  EXPECT_EQ(PrimitiveCallText("MoveL", {{"vel", 0.1}, {"target", MakeCoord(false, false)}}),
            "MoveL(target = 0.5 0 0.3 180 0 180 WORLD WORLD_ORIGIN, vel = 0.1)");
  EXPECT_EQ(PrimitiveCallText("Home", {}), "Home()");
  // std::map orders by key, so "b", inserted first, still comes after "a".
  std::map<std::string, ParamValue> inserted_b_first;
  inserted_b_first.emplace("b", 1);
  inserted_b_first.emplace("a", 2);
  EXPECT_EQ(EntriesText(inserted_b_first), "a = 2, b = 1");
  // Byte-wise order: upper case before lower case.
  EXPECT_EQ(EntriesText({{"b", 1}, {"B", 2}, {"a", std::string("x")}}), "B = 2, a = x, b = 1");
  // A Coord the writer refuses makes the whole call text fail with the same exception type.
  EXPECT_THROW(PrimitiveCallText("MoveL", {{"target", MakeCoord(false, true)}}), std::invalid_argument);
}

TEST(ParamCodecEntries, ReservedCharactersInNamesAndTextValuesAreRefused)
{
  const char* kMethod = "[zelvar::jmk::Robot::ExecutePrimitive] ";
  Coord bad_frame = MakeCoord(false, false);
  // A frame name carrying ')', ',' and '(' is enough to break the call syntax if written
  // unchecked.
  bad_frame.ref_frame[1] = "WORLD), Evil(";
  struct Case
  {
    const char* what;
    std::map<std::string, ParamValue> entries;
    bool refused;
  };
  // ',', '=', '(', ')' and NUL are refused in names and in text values, including list items and
  // frame names inside a Coord. A blank is allowed, as in "tool 1". The NUL cases build their
  // strings with an explicit length because a literal would end at the \0.
  const std::vector<Case> cases = {
      {"plain values", {{"vel", 0.1}, {"name", std::string("tool 1")}, {"list", std::vector<std::string>{"a", "b"}}}, false},
      {"comma in a text", {{"name", std::string("a, b = 1")}}, true},
      {"equals in a text", {{"name", std::string("a=b")}}, true},
      {"parenthesis in a text", {{"name", std::string("x)")}}, true},
      {"opening parenthesis in a name", {{"f(", 1}}, true},
      {"comma in a name", {{"a,b", 1}}, true},
      {"NUL in a text", {{"name", std::string("ab\0cd", 5)}}, true},
      {"NUL in a name", {{std::string("a\0b", 3), 1}}, true},
      {"reserved character in a list of texts", {{"names", std::vector<std::string>{"ok", "no=pe"}}}, true},
      {"reserved character in a frame name", {{"target", bad_frame}}, true},
      {"reserved character in a list of Coord", {{"targets", std::vector<Coord>{MakeCoord(true, true), bad_frame}}}, true},
  };
  for (const auto& c : cases) {
    if (c.refused) {
      try {
        // The method prefix and map name are passed in so the message names the caller and the
        // map. Only the message's start is checked.
        CheckEntriesTransmittable(c.entries, kMethod, "input_params");
        ADD_FAILURE() << c.what;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind(std::string(kMethod) + "Input map [input_params] contains", 0), 0u)
            << e.what();
      }
    } else {
      EXPECT_NO_THROW(CheckEntriesTransmittable(c.entries, kMethod, "input_params")) << c.what;
    }
  }
}

TEST(ParamCodecEntries, TextOfExactly10000CharactersPassesAnd10001IsRefused)
{
  const char* kMethod = "[zelvar::jmk::Robot::ExecutePrimitive] ";
  // "P(" + "s = " + value + ")" = 7 characters around the value.
  const std::string at_limit = PrimitiveCallText("P", {{"s", std::string(9993, 'x')}});
  // 9993 + 7 = 10000, so a text of exactly the limit is accepted.
  ASSERT_EQ(at_limit.size(), 10000u);
  EXPECT_NO_THROW(CheckTextLength(at_limit, kMethod, "input_params"));
  const std::string over = PrimitiveCallText("P", {{"s", std::string(9994, 'x')}});
  ASSERT_EQ(over.size(), 10001u);
  // Going over the limit throws std::length_error, not std::invalid_argument. The message gives
  // the needed count over the limit: 10001/10000.
  try {
    CheckTextLength(over, kMethod, "input_params");
    ADD_FAILURE() << "accepted";
  } catch (const std::length_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "[zelvar::jmk::Robot::ExecutePrimitive] Input map [input_params] is too long to transmit (requires "
              "10001/10000 bytes of bandwidth)");
  }
}

// The split is at the first '=' ("a = b = c" gives value " b = c"). Blanks around the name are
// dropped, so " = 5" gives an empty name without underflow. The value keeps its leading blank, as
// " 1" shows. Without '=' the result is false.
TEST(ParamCodecEntries, ReceivedEntriesSplitWithoutUnderflow)
{
  struct Case
  {
    std::string entry;
    bool split;
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"reachedTarget = 1", true, "reachedTarget", " 1"},
      {"a = b = c", true, "a", " b = c"},
      {"=5", true, "", "5"},
      {" = 5", true, "", " 5"},
      {"x=", true, "x", ""},
      {"tight=3", true, "tight", "3"},
      {"no equals sign", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    // Both outputs start as "unchanged", so a split must overwrite them, even when the result is
    // an empty name or value.
    std::string name = "unchanged";
    std::string value = "unchanged";
    EXPECT_EQ(SplitEntry(c.entry, name, value), c.split) << c.entry;
    if (c.split) {
      EXPECT_EQ(name, c.name) << c.entry;
      EXPECT_EQ(value, c.value) << c.entry;
    }
  }
}

TEST(ParamCodecEntries, ParsedEntriesKeepTheFirstOfRepeatedNames)
{
  // Each entry is split and its value read with StringToVariant. reachedTarget appears twice and
  // the first value, 1, is kept. "empty = " reads as an empty list of texts.
  const auto parsed = ParseEntries({"reachedTarget = 1", "progress = 0.5", "reachedTarget = 0", "label = done",
                                    "target = " + kCoord21, "empty = "},
                                   "[zelvar::jmk::Robot::primitive_states] ");
  // Six entries, one of them a repeated name, leave five keys.
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_TRUE(Is<int>(1)(parsed.at("reachedTarget")));
  EXPECT_TRUE(Is<double>(0.5)(parsed.at("progress")));
  EXPECT_TRUE(Is<std::string>("done")(parsed.at("label")));
  EXPECT_TRUE(IsCoord(MakeCoord(true, true))(parsed.at("target")));
  EXPECT_TRUE(Is(std::vector<std::string>{})(parsed.at("empty")));

  try {
    // One entry without '=' fails the whole parse, even after a good one.
    ParseEntries({"ok = 1", "garbage"}, "[zelvar::jmk::Robot::global_variables] ");
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "[zelvar::jmk::Robot::global_variables] Received entry [garbage] is not of the form name = value");
  }
}

// The hardware plug-in polls "reachedTarget" among whatever else the robot reports: an entry the reader cannot
// convert is kept as its text and never fails the read of the others.
TEST(ParamCodecEntries, AnEntryThatCannotBeReadIsKeptAsItsText)
{
  // Values that StringToVariant would refuse, "1 a" and "3 apples : 2 pears", are kept as text
  // with their outer blanks removed. 99999999999 is beyond int and so becomes a double, and "-"
  // alone stays a text.
  const auto parsed = ParseEntries({"reachedTarget = 1", "big = 99999999999", "mixed =  1 a\t", "pose = " + kCoord8,
                                    "note = 3 apples : 2 pears", "bare=-"},
                                   "[zelvar::jmk::Robot::primitive_states] ");
  ASSERT_EQ(parsed.size(), 6u);
  EXPECT_TRUE(Is<int>(1)(parsed.at("reachedTarget")));
  EXPECT_TRUE(Is<double>(99999999999.0)(parsed.at("big")));
  // "mixed =  1 a\t" loses the leading blanks and the trailing tab, leaving "1 a".
  EXPECT_TRUE(Is<std::string>("1 a")(parsed.at("mixed")));
  EXPECT_TRUE(IsCoord(MakeCoord(false, false))(parsed.at("pose")));
  EXPECT_TRUE(Is<std::string>("3 apples : 2 pears")(parsed.at("note")));
  EXPECT_TRUE(Is<std::string>("-")(parsed.at("bare")));
}

}  // namespace
