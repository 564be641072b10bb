/*
 * Checks the general state category: the text it gives for each code, that _MakeQorState gives
 * every state the same single category object, and how a warning value fares against the equality
 * test for OK and the above-299999 test for failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "zelvar/jmk/qor_state.hpp"

namespace {

TEST(QorState, CategoryNameAndMessages)
{
  const QorStateCategory& cat = QorGeneralStateCategory();
  EXPECT_STREQ("General", cat.name());
  // Only the four exact codes have a message; their neighbours (100001, 299999, 400001), zero,
  // negative values and 500000 all give "(unrecognized)".
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {100000, "OK"},           {200000, "Warning"},        {300000, "Fault"},
      {400000, "Critical fault"}, {0, "(unrecognized)"},    {-1, "(unrecognized)"},
      {100001, "(unrecognized)"}, {150000, "(unrecognized)"}, {299999, "(unrecognized)"},
      {400001, "(unrecognized)"}, {500000, "(unrecognized)"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.text, cat.message(c.code)) << c.code;
  }
}

TEST(QorState, MakeQorStateSharesTheGeneralCategory)
{
  const QorSt ok = _MakeQorState(QOR_OK);
  const QorSt fault = _MakeQorState(QOR_FAULT);
  EXPECT_EQ(100000, ok.value);
  EXPECT_EQ(300000, fault.value);
  EXPECT_EQ(ok.category, fault.category);
  EXPECT_EQ(&QorGeneralStateCategory(), ok.category);
  EXPECT_EQ(&QorGeneralStateCategory(), &QorGeneralStateCategory());
}

TEST(QorState, WarningFailsTheSuccessTestButNotTheFailureTest)
{
  const QorSt w = _MakeQorState(QOR_WARNING);
  EXPECT_EQ(200000, w.value);
  EXPECT_FALSE(w.value == QOR_OK);
  // A warning (200000) is neither equal to OK nor above 299999, so it passes neither test; a
  // critical fault (400000) is above it.
  EXPECT_FALSE(w.value > 299999);
  EXPECT_TRUE(_MakeQorState(QOR_CRITICAL_FAULT).value > 299999);
  EXPECT_STREQ("Critical fault", w.category->message(_MakeQorState(QOR_CRITICAL_FAULT).value));
}

}  // namespace
