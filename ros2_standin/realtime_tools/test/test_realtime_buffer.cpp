// The real-time buffer: the loop sees the newest write once, keeps its slot otherwise, and initRT/reset set both.
#include <string>

#include <gtest/gtest.h>

#include "realtime_tools/realtime_buffer.hpp"

namespace
{

TEST(RealtimeBuffer, TheLoopSeesTheNewestWriteAndKeepsItsSlotOtherwise)
{
  realtime_tools::RealtimeBuffer<std::string> buffer(std::string("start"));
  EXPECT_EQ(*buffer.readFromRT(), "start");

  buffer.writeFromNonRT("first");
  buffer.writeFromNonRT("second");
  EXPECT_EQ(*buffer.readFromNonRT(), "second");  // the writer sees its pending data
  EXPECT_EQ(*buffer.readFromRT(), "second");
  EXPECT_EQ(*buffer.readFromRT(), "second");  // nothing new: the same slot again
  EXPECT_EQ(*buffer.readFromNonRT(), "second");

  buffer.initRT("both");
  EXPECT_EQ(*buffer.readFromRT(), "both");
  EXPECT_EQ(*buffer.readFromNonRT(), "both");

  buffer.writeFromNonRT("pending");
  buffer.reset();
  EXPECT_EQ(*buffer.readFromRT(), "");
  EXPECT_EQ(*buffer.readFromNonRT(), "");
}

TEST(RealtimeBuffer, ACopyCarriesTheSourcesNewestData)
{
  realtime_tools::RealtimeBuffer<int> source(1);
  source.writeFromNonRT(7);
  realtime_tools::RealtimeBuffer<int> copy(source);
  EXPECT_EQ(*copy.readFromRT(), 7);
}

}  // namespace
