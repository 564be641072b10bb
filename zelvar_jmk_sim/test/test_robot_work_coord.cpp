// Work coordinates against the simulated robot: listing, existence, reading a pose, adding, updating and removing,
// with the exact requests sent, the checks made before anything is sent (mode, pose values, existence) and the
// failures of the robot's replies.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "robot_e2e.hpp"
#include "zelvar/jmk/work_coord.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::WorkCoord;
using zelvar_sim::ReplyFault;
using zelvar_sim::ReplyMode;
using Pose = std::array<double, 7>;

// Every WorkCoord exception text starts with this prefix followed by the method name and "] ".
const std::string W = "[zelvar::jmk::WorkCoord::";

class WorkCoords : public SharedRobotTest
{
protected:
  void SetUp() override
  {
    SharedRobotTest::SetUp();
    // The table is reset to exactly two entries before each test, so counts and contents do not
    // depend on earlier tests.
    arm->sim.Modify([](zelvar_sim::RobotModel& m) {
      m.work_coords.clear();
      m.work_coords["Table"] = {0.5f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f};
      m.work_coords["Fixture_B"] = {0.1f, 0.2f, 0.3f, 0.0f, 1.0f, 0.0f, 0.0f};
    });
    work_coord = std::make_unique<WorkCoord>(*robot);
  }
  void TearDown() override
  {
    work_coord.reset();
    // Back to answers from the robot's table (a test may have replaced the list or the pose reply).
    arm->sim.SetOpHandler(54, [](zelvar_sim::SimRobot& sim, const jmk_msgs::msg::RPCRequest&,
                                 jmk_msgs::msg::RPCReply& reply) {
      for (const auto& entry : sim.Model().work_coords) reply.string_container().push_back(entry.first);
    });
    arm->sim.SetOpHandler(53, [](zelvar_sim::SimRobot& sim, const jmk_msgs::msg::RPCRequest& request,
                                 jmk_msgs::msg::RPCReply& reply) {
      // Procedure 53 looks up its first string argument. The reply is unsuccessful when the name
      // is missing or no argument was sent, and on success it carries the stored floats.
      const auto table = sim.Model().work_coords;
      const auto it = request.string_args().empty() ? table.end() : table.find(request.string_args()[0]);
      reply.success(it != table.end());
      if (it != table.end()) reply.float_container().assign(it->second.begin(), it->second.end());
    });
  }

  // ASSERT inside a helper only returns from the helper. The calling test goes on even if the mode
  // was never reached.
  void EnterMode(int mode) const
  {
    arm->SetMode(mode);
    ASSERT_TRUE(WaitForMode(*robot, mode));
  }
  // Keeps the logged requests with the given procedure id, in the order they were sent.
  std::vector<jmk_msgs::msg::RPCRequest> Sent(uint16_t id) const
  {
    std::vector<jmk_msgs::msg::RPCRequest> out;
    for (const auto& r : arm->sim.log().OpRequests()) {
      if (r.request.procedure_id() == id) out.push_back(r.request);
    }
    return out;
  }
  // The fixed reply to procedure 54 stays in place until TearDown installs the table-backed
  // handler again.
  void ReplyList(const std::vector<std::string>& names) const
  {
    jmk_msgs::msg::RPCReply reply;
    reply.success(true);
    reply.string_container(names);
    arm->sim.SetOpReply(54, reply);
  }
  // Returns a copy of the simulator's table, so a later change does not alter a value already
  // read.
  std::map<std::string, std::array<float, 7>> Stored() const { return arm->sim.Model().work_coords; }

  std::unique_ptr<WorkCoord> work_coord;
};

TEST_F(WorkCoords, ListAndExistenceAsTheRobotReportsThem)
{
  // "Fixture_B" sorts before "Table", matching the std::map order of the simulator's handler.
  EXPECT_EQ(work_coord->list(), (std::vector<std::string>{"Fixture_B", "Table"}));
  ReplyList({"zeta", "Alpha", "", "zeta"});
  // The list is returned as the robot sends it: unsorted, with the empty name and the duplicate
  // "zeta" kept.
  EXPECT_EQ(work_coord->list(), (std::vector<std::string>{"zeta", "Alpha", "", "zeta"}));
  EXPECT_TRUE(work_coord->exist("Alpha"));
  EXPECT_FALSE(work_coord->exist("alpha"));  // case-sensitive
  // The trailing space makes "Alpha " differ from "Alpha"; the names are not trimmed.
  EXPECT_FALSE(work_coord->exist("Alpha "));
  EXPECT_TRUE(work_coord->exist(""));
  ReplyList({"zeta"});
  EXPECT_FALSE(work_coord->exist(""));  // only when the robot lists the empty name
  // Each query is one procedure-54 request with nothing else in it.
  const auto sent = Sent(54);
  // Two list calls and five exist calls give seven requests. Each exist is one list request, with
  // the name compared on the client side.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_TRUE(sent[0].string_args().empty());
  EXPECT_TRUE(sent[0].float_args().empty());
  EXPECT_TRUE(sent[0].int_args().empty());
  EXPECT_EQ(arm->OpIds(), std::vector<uint16_t>(7, 54));
}

TEST_F(WorkCoords, PoseIsTheRobotsFloatsWidened)
{
  const Pose table = work_coord->pose("Table");
  EXPECT_EQ(table, (Pose{0.5f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f}));
  // The value is 0.1f widened, not the double 0.1.
  EXPECT_EQ(table[2], static_cast<double>(0.1f));
  const auto sent = Sent(53);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].string_args(), std::vector<std::string>{"Table"});
  // No existence test first, no mode needed.
  EXPECT_EQ(arm->OpIds(), std::vector<uint16_t>{53});
  EnterMode(5);
  // The read also succeeds in mode 5.
  EXPECT_EQ(work_coord->pose("Fixture_B")[4], 1.0);
}

TEST_F(WorkCoords, QueriesTheRobotDoesNotAnswerProperly)
{
  // An unsuccessful reply to procedure 53 for an unknown name surfaces as "No reply".
  ExpectThrowText<std::runtime_error>([&] { work_coord->pose("Unknown"); }, W + "pose] No reply from the robot");
  // A reply with six values instead of seven.
  jmk_msgs::msg::RPCReply six;
  six.success(true);
  six.float_container(std::vector<float>(6, 1.0f));
  arm->sim.SetOpReply(53, six);
  // A successful reply with six floats is rejected with the same text, so the length of seven is
  // checked.
  ExpectThrowText<std::runtime_error>([&] { work_coord->pose("Table"); }, W + "pose] No reply from the robot");

  // The fault on procedure 54 stays in place for the rest of this test, so every existence test
  // below fails.
  arm->sim.SetOpFault(54, ReplyFault(ReplyMode::kFailure));
  ExpectThrowText<std::runtime_error>([&] { work_coord->list(); }, W + "list] No reply from the robot");
  ExpectThrowText<std::runtime_error>([&] { work_coord->exist("Table"); }, W + "exist] No reply from the robot");
  // Inside Add, Update and Remove the existence test fails with its own text, and nothing else is sent.
  const Pose pose = {0, 0, 0, 1, 0, 0, 0};
  ExpectThrowText<std::runtime_error>([&] { work_coord->Add("New", pose); }, W + "exist] No reply from the robot");
  ExpectThrowText<std::runtime_error>([&] { work_coord->Update("Table", pose); },
                                      W + "exist] No reply from the robot");
  ExpectThrowText<std::runtime_error>([&] { work_coord->Remove("Table"); }, W + "exist] No reply from the robot");
  // None of the change procedures 50, 51 or 52 is sent once the existence test fails.
  EXPECT_TRUE(Sent(50).empty());
  EXPECT_TRUE(Sent(51).empty());
  EXPECT_TRUE(Sent(52).empty());
}

TEST_F(WorkCoords, AddSendsTheNameAndTheSevenValuesAsFloats)
{
  const Pose pose = {0.1, -0.2, 0.3, 0.7071, 0.0, 0.7071, 0.0};
  work_coord->Add("Pallet 2", pose);
  // Add sends its existence test (54) first, then procedure 50.
  EXPECT_EQ((std::vector<uint16_t>{54, 50}), arm->OpIds());
  const auto sent = Sent(50);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].string_args(), std::vector<std::string>{"Pallet 2"});
  // Floats narrows each double, so the request carries the pose exactly as float values.
  EXPECT_EQ(sent[0].float_args(), Floats(std::vector<double>(pose.begin(), pose.end())));
  EXPECT_EQ(static_cast<double>(sent[0].float_args()[0]), static_cast<double>(0.1f));  // 0.100000001490116...
  EXPECT_TRUE(sent[0].int_args().empty());
  // Add fills only the name and the floats. The int arguments and the long string stay empty.
  EXPECT_TRUE(std::string(sent[0].long_string_arg().c_str()).empty());
  ASSERT_EQ(Stored().count("Pallet 2"), 1u);
  EXPECT_TRUE(work_coord->exist("Pallet 2"));
  // The stored 0.7071f comes back widened, not as the double 0.7071 that was sent.
  EXPECT_EQ(work_coord->pose("Pallet 2")[3], static_cast<double>(0.7071f));
}

TEST_F(WorkCoords, UpdateAndRemoveNeedAnExistingName)
{
  const Pose pose = {1, 2, 3, 1, 0, 0, 0};
  work_coord->Update("Table", pose);
  EXPECT_EQ((std::vector<uint16_t>{54, 51}), arm->OpIds());
  EXPECT_EQ(Sent(51)[0].string_args(), std::vector<std::string>{"Table"});
  EXPECT_EQ(Sent(51)[0].float_args(), (std::vector<float>{1, 2, 3, 1, 0, 0, 0}));
  // The simulator stores the sent floats, so the table entry now equals the new pose.
  EXPECT_EQ(Stored().at("Table"), (std::array<float, 7>{1, 2, 3, 1, 0, 0, 0}));

  arm->sim.log().Clear();
  work_coord->Remove("Fixture_B");
  EXPECT_EQ((std::vector<uint16_t>{54, 52}), arm->OpIds());
  EXPECT_EQ(Sent(52)[0].string_args(), std::vector<std::string>{"Fixture_B"});
  // Remove carries only the name, with no float values.
  EXPECT_TRUE(Sent(52)[0].float_args().empty());
  EXPECT_EQ(Stored().count("Fixture_B"), 0u);

  arm->sim.log().Clear();
  ExpectThrowText<std::invalid_argument>([&] { work_coord->Add("Table", pose); },
                                         W + "Add] The specified work coordinate [Table] already exists");
  // The name lookup is case-sensitive, so "table" counts as missing although "Table" exists.
  ExpectThrowText<std::invalid_argument>([&] { work_coord->Update("table", pose); },
                                         W + "Update] The specified work coordinate [table] does not exist");
  // Fixture_B was removed above, so this second Remove finds no entry.
  ExpectThrowText<std::invalid_argument>([&] { work_coord->Remove("Fixture_B"); },
                                         W + "Remove] The specified work coordinate [Fixture_B] does not exist");
  // One existence test each, nothing more.
  EXPECT_EQ((std::vector<uint16_t>{54, 54, 54}), arm->OpIds());
}

TEST_F(WorkCoords, ChangesNeedIdleAndSendNothingOtherwise)
{
  EnterMode(5);
  const Pose pose = {0, 0, 0, 1, 0, 0, 0};
  ExpectThrowText<std::logic_error>([&] { work_coord->Add("New", pose); }, W + "Add] Robot is not in IDLE mode");
  ExpectThrowText<std::logic_error>([&] { work_coord->Update("Table", pose); },
                                    W + "Update] Robot is not in IDLE mode");
  ExpectThrowText<std::logic_error>([&] { work_coord->Remove("Table"); }, W + "Remove] Robot is not in IDLE mode");
  // No request is logged at all, not even an existence test, so the IDLE check comes first.
  EXPECT_TRUE(arm->sim.log().OpRequests().empty());
}

TEST_F(WorkCoords, PosesThatCannotTravelAsFloatsAreRefusedBeforeAnythingIsSent)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each bad value is tried at the first, a middle and the last index of the pose. Every position
  // gives the same message.
  for (double bad : {nan, inf, -inf, 1e39}) {
    for (size_t i : {0u, 3u, 6u}) {
      Pose pose = {0, 0, 0, 1, 0, 0, 0};
      pose[i] = bad;
      ExpectThrowText<std::invalid_argument>(
          [&] { work_coord->Add("New", pose); }, W + "Add] Input parameter [pose] contains value outside the valid range");
      ExpectThrowText<std::invalid_argument>(
          [&] { work_coord->Update("Table", pose); },
          W + "Update] Input parameter [pose] contains value outside the valid range");
    }
  }
  // No request is sent, so the range check comes before the existence test. The stored Table entry
  // keeps its 0.5f.
  EXPECT_TRUE(arm->sim.log().OpRequests().empty());
  EXPECT_EQ(Stored().at("Table")[0], 0.5f);
}

TEST_F(WorkCoords, ChangesTheRobotRefusesAreNotDelivered)
{
  // Only the change procedures fail. Procedure 54 still answers, so each existence test passes.
  for (uint16_t id : {50, 51, 52}) arm->sim.SetOpFault(id, ReplyFault(ReplyMode::kFailure));
  const Pose pose = {0, 0, 0, 1, 0, 0, 0};
  ExpectThrowText<std::runtime_error>([&] { work_coord->Add("New", pose); }, W + "Add] Failed to deliver the request");
  ExpectThrowText<std::runtime_error>([&] { work_coord->Update("Table", pose); },
                                      W + "Update] Failed to deliver the request");
  ExpectThrowText<std::runtime_error>([&] { work_coord->Remove("Table"); }, W + "Remove] Failed to deliver the request");
  // Each change sends its existence test and then its own procedure before throwing, in the order
  // 54, 50, 54, 51, 54, 52.
  EXPECT_EQ((std::vector<uint16_t>{54, 50, 54, 51, 54, 52}), arm->OpIds());
}

}  // namespace
