// The SDK against a robot in a process of its own that answers garbage: every reply malformed and malformed
// samples mixed into its streams. Calls fail with their texts, the streams that are well-formed keep the
// connection, nothing crashes, calls work again once the robot answers properly, and the handle can be destroyed
// while the garbage goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "fault_e2e.hpp"
#include "zelvar_sim/sim_process.hpp"

namespace {

using namespace zelvar_e2e;
using zelvar::jmk::Robot;

const std::string kPlanListFailed = "[zelvar::jmk::Robot::plan_list] No reply from the robot";

class RobotGarbage : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    zelvar_sim::SimProcessOptions options;
    options.serial = kFaultSerial;
    options.program = RequiredEnv("ZELVAR_FAULT_ROBOT");
    process_ = std::make_unique<zelvar_sim::SimProcess>(options);
    robot_ = ConnectRobot();
  }
  static void TearDownTestSuite()
  {
    robot_.reset();
    process_.reset();
  }

  static void Garbage(bool on) { ASSERT_EQ(0, ::kill(process_->pid(), on ? SIGUSR1 : SIGUSR2)); }

  static std::unique_ptr<zelvar_sim::SimProcess> process_;
  static std::unique_ptr<Robot> robot_;
};

std::unique_ptr<zelvar_sim::SimProcess> RobotGarbage::process_;
std::unique_ptr<Robot> RobotGarbage::robot_;

TEST_F(RobotGarbage, CallsFailWithTheirTextsAndWorkAgainAfterwards)
{
  ASSERT_GE(SecondsUntilConnected(*robot_, true, 5s), 0.0);
  EXPECT_NO_THROW((void)robot_->plan_list());

  Garbage(true);
  std::this_thread::sleep_for(200ms);  // malformed samples are on their way
  const double call = FailsWith<std::runtime_error>([] { (void)robot_->plan_list(); }, kPlanListFailed);
  Note("call", call);
  EXPECT_LE(call, kCallTimeout + 3.0);
  EXPECT_TRUE(robot_->connected());  // the well-formed states go on
  ExpectQueriesAnswerAtOnce(*robot_);
  EXPECT_EQ(7u, robot_->states().q.size());

  Garbage(false);
  std::this_thread::sleep_for(100ms);
  EXPECT_NO_THROW((void)robot_->plan_list());
  EXPECT_TRUE(robot_->connected());
}

TEST_F(RobotGarbage, HandleIsDestroyedWhileTheRobotAnswersGarbage)
{
  Garbage(true);
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(Note("destroyed", DestroyWithin(std::move(robot_), 30s)), 5.0);
  Garbage(false);
  EXPECT_TRUE(process_->Running());
}

}  // namespace
