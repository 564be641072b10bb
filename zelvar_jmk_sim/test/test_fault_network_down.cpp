// The SDK against a robot in a process of its own when the network goes: the loopback interface of the test's
// private network (its only interface) is taken down and brought up again. The handle reports the loss after
// about one second, its calls fail with their texts, it finds the robot again once the network is back, and it
// can be destroyed while the network is down.
#include <gtest/gtest.h>

#include <memory>

#include "fault_e2e.hpp"
#include "zelvar_sim/sim_process.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;

const std::string kPlanListFailed = "[zelvar::jmk::Robot::plan_list] No reply from the robot";
const std::string kEnableRefused = "[zelvar::jmk::Robot::Enable] Robot is not connected";

class NetworkDown : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimProcessOptions options;
    options.serial = kFaultSerial;
    process_ = std::make_unique<zelvar_sim::SimProcess>(options);
    robot_ = ConnectRobot();
  }
  static void TearDownTestSuite()
  {
    robot_.reset();
    process_.reset();
  }
  void TearDown() override { LoopbackUp(); }

  static std::unique_ptr<zelvar_sim::SimProcess> process_;
  static std::unique_ptr<Robot> robot_;
};

std::unique_ptr<zelvar_sim::SimProcess> NetworkDown::process_;
std::unique_ptr<Robot> NetworkDown::robot_;

TEST_F(NetworkDown, LossIsReportedAndTheRobotIsFoundAgainWhenTheNetworkIsBack)
{
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 5s), 0.0);
  LoopbackDown();
  const double lost = SecondsUntilConnected(*robot_, false, 5s);
  Note("lost", lost);
  EXPECT_GE(lost, kDisconnectMin);
  EXPECT_LE(lost, kDisconnectMax);
  ExpectQueriesAnswerAtOnce(*robot_);
  FailsWith<std::logic_error>([] { robot_->Enable(); }, kEnableRefused);
  const double call = FailsWith<std::runtime_error>([] { (void)robot_->plan_list(); }, kPlanListFailed);
  Note("call", call);
  EXPECT_GE(call, kCallTimeout - 0.5);
  EXPECT_LE(call, kCallTimeout + 3.0);

  LoopbackUp();
  const double found = SecondsUntilConnected(*robot_, true, 15s);
  Note("found", found);
  EXPECT_GE(found, 0.0);
  EXPECT_NO_THROW((void)robot_->plan_list());
  EXPECT_TRUE(process_->Running());
}

TEST_F(NetworkDown, HandleIsDestroyedWhileTheNetworkIsDown)
{
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 15s), 0.0);
  LoopbackDown();
  ASSERT_GE(SecondsUntilConnected(*robot_, false, 5s), 0.0);
  EXPECT_LT(Note("destroyed", DestroyWithin(std::move(robot_), 30s)), 5.0);
}

}  // namespace
