// The simulated robot as a program in a process of its own, and in-process use without intra-process delivery.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "raw_peer.hpp"
#include "zelvar_sim/sim_process.hpp"
#include "zelvar_sim/sim_robot.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the program with arguments and returns (exit status, standard output and error).
std::pair<int, std::string> RunProgram(const std::string& args)
{
  const std::string command = zelvar_sim::DefaultSimProgram() + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {-1, ""};
  }
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output += buffer;
  }
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// First in this file: the library setting must change before any participant exists, and nothing in this process
// has switched it yet.
TEST(SimInProcess, DefaultRobotSwitchesIntraProcessDeliveryOff)
{
  ASSERT_TRUE(zelvar_sim::IntraProcessDeliveryEnabled());  // Fast DDS's own default
  zelvar_sim::SimRobot sim;
  EXPECT_FALSE(zelvar_sim::IntraProcessDeliveryEnabled());
}

TEST(SimInProcess, IntraProcessDeliveryOffStillDeliversOverLoopback)
{
  zelvar_sim::SimConfig config;
  config.intra_process = false;
  config.interface_whitelist = {"lo"};  // a name: resolved to the interface's address
  zelvar_sim::SimRobot sim(config);
  EXPECT_FALSE(zelvar_sim::IntraProcessDeliveryEnabled());
  zelvar_sim_test::RawPeer peer;
  auto rt = peer.Read<jmk_msgs::msg::RealtimeStatesPubSubType>(sim.TopicName(zelvar_sim::Endpoint::kRtStates), true);
  EXPECT_TRUE(rt->WaitCount(10, 10s));
}

TEST(SimProgram, HelpExplainsTheOptions)
{
  const auto [status, output] = RunProgram("--help");
  EXPECT_EQ(status, 0);
  for (const char* option : {"--serial", "--rate", "--domain", "--whitelist", "SIGINT"}) {
    EXPECT_NE(output.find(option), std::string::npos) << option;
  }
}

TEST(SimProgram, BadArgumentsEndWithAnError)
{
  for (const char* args : {"--bogus", "--rate 0", "--rate x", "--domain 300", "--serial", "--external-axes 7"}) {
    SCOPED_TRACE(args);
    const auto [status, output] = RunProgram(args);
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("--help"), std::string::npos);
  }
  const auto [status, output] = RunProgram("--serial Tavin5-1");
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("Tavin5"), std::string::npos);
}

TEST(SimProgram, RunsOneRobotUntilStopped)
{
  zelvar_sim::SimProcessOptions options;
  options.serial = "Tavin10-77";
  options.rate_hz = 500;
  options.interface_whitelist = {"127.0.0.1"};
  zelvar_sim::SimProcess robot(options);
  EXPECT_TRUE(robot.Running());

  zelvar_sim_test::RawPeer peer;
  auto rt = peer.Read<jmk_msgs::msg::RealtimeStatesPubSubType>("rt/zelvar_jmk/rt_states/Tavin10_77", true);
  auto writer = peer.Write<jmk_msgs::msg::RPCRequestPubSubType>("rt/zelvar_jmk/RPC/Tavin10_77_request", false);
  auto replies = peer.Read<jmk_msgs::msg::RPCReplyPubSubType>("rt/zelvar_jmk/RPC/Tavin10_77_reply", false);
  ASSERT_TRUE(rt->WaitCount(10, 10s));
  ASSERT_TRUE(zelvar_sim_test::RawPeer::WaitMatched(writer, 1, 10s));
  ASSERT_TRUE(peer.WaitReadersMatched(10s));  // our reply reader knows the robot's writer as well
  jmk_msgs::msg::RPCRequest request;
  request.procedure_id(6);
  ASSERT_TRUE(writer->write(&request));
  // The robot's request reader, in the other process, may learn of our writer only after this request was sent;
  // then the request arrives with the writer's next heartbeat (seconds).
  ASSERT_TRUE(replies->WaitCount(1, 10s));
  EXPECT_EQ(replies->Entries()[0].sample.int_container(), (std::vector<int32_t>{0, 7, 7, 1}));

  // A suspended robot falls silent and comes back.
  robot.Suspend();
  std::this_thread::sleep_for(100ms);
  rt->Clear();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rt->Count(), 0u);
  robot.Resume();
  EXPECT_TRUE(rt->WaitCount(10, 3s));

  EXPECT_EQ(robot.Stop(), 0);
  EXPECT_FALSE(robot.Running());
  rt->Clear();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rt->Count(), 0u);
}

TEST(SimProgram, ProcessThatCannotStartIsReported)
{
  zelvar_sim::SimProcessOptions options;
  options.serial = "Nomodel-1";
  options.ready_timeout = 5s;
  EXPECT_THROW(zelvar_sim::SimProcess robot(options), std::runtime_error);
  options.program = "/nonexistent/zelvar_jmk_sim";
  EXPECT_THROW(zelvar_sim::SimProcess robot(options), std::runtime_error);
}

}  // namespace
