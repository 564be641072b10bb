// The lifecycle state machine: where each trigger ends for each callback result, what the callbacks see, invalid
// triggers and replaced callbacks.
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_msgs/msg/transition.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"

namespace
{

using rclcpp_lifecycle::LifecycleNode;
using CallbackReturn = LifecycleNode::CallbackReturn;
using S = lifecycle_msgs::msg::State;
using T = lifecycle_msgs::msg::Transition;

// Sets up rclcpp once before the first test and shuts it down after the last, so every node made
// in a test finds an initialized context.
class RclcppEnvironment : public ::testing::Environment
{
public:
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}
};
// gtest takes ownership of the environment and runs its SetUp before any test in this program.
const auto * const kEnvironment = ::testing::AddGlobalTestEnvironment(new RclcppEnvironment);

// kThrow makes a callback throw instead of returning; the table expects the node to handle it like
// ERROR.
enum class Result { kSuccess, kFailure, kError, kThrow };

// A node whose callbacks answer as scripted and record the previous state they were given.
class ScriptedNode : public LifecycleNode
{
public:
  ScriptedNode() : LifecycleNode("scripted_node", rclcpp::NodeOptions(), false) {}

  // Callback name to scripted result; a name with no entry answers SUCCESS.
  std::map<std::string, Result> script;
  // One entry per callback run, in order: its name and the id of the state it was given.
  std::vector<std::pair<std::string, uint8_t>> calls;

  CallbackReturn on_configure(const rclcpp_lifecycle::State & s) override {return run("configure", s);}
  CallbackReturn on_cleanup(const rclcpp_lifecycle::State & s) override {return run("cleanup", s);}
  CallbackReturn on_activate(const rclcpp_lifecycle::State & s) override {return run("activate", s);}
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State & s) override {return run("deactivate", s);}
  CallbackReturn on_shutdown(const rclcpp_lifecycle::State & s) override {return run("shutdown", s);}
  CallbackReturn on_error(const rclcpp_lifecycle::State & s) override {return run("error", s);}

private:
  CallbackReturn run(const std::string & name, const rclcpp_lifecycle::State & previous)
  {
    // Recorded before the result is chosen so a throwing callback still shows up; a scripted
    // kThrow for configure leaves (configure, UNCONFIGURED) and then throws.
    calls.emplace_back(name, previous.id());
    auto it = script.find(name);
    Result result = it == script.end() ? Result::kSuccess : it->second;
    switch (result) {
      case Result::kSuccess: return CallbackReturn::SUCCESS;
      case Result::kFailure: return CallbackReturn::FAILURE;
      case Result::kError: return CallbackReturn::ERROR;
      case Result::kThrow: throw std::runtime_error("callback " + name + " failed");
    }
    // Only reached for a Result value outside the four enumerators.
    return CallbackReturn::SUCCESS;
  }
};

// Brings a fresh node to a primary state with successful callbacks.
void bring_to(ScriptedNode & node, uint8_t state)
{
  // Relies on an empty script so every step succeeds: ACTIVE is reached by configure then
  // activate, INACTIVE by configure alone, FINALIZED by a shutdown straight from UNCONFIGURED, and
  // UNCONFIGURED needs nothing.
  if (state == S::PRIMARY_STATE_INACTIVE || state == S::PRIMARY_STATE_ACTIVE) {
    node.configure();
  }
  if (state == S::PRIMARY_STATE_ACTIVE) {
    node.activate();
  }
  if (state == S::PRIMARY_STATE_FINALIZED) {
    node.shutdown();
  }
  // Clearing drops the setup calls so a test sees only the callbacks of its own trigger.
  node.calls.clear();
}

// One row of the transition table: start state, trigger, scripted callback and its result,
// on_error's result, then the expected end state and returned code.
struct TransitionCase
{
  const char * name;
  uint8_t start;
  uint8_t transition;
  const char * callback;
  Result result;
  Result error_result;
  uint8_t expected_state;
  CallbackReturn expected_return;
};

class TransitionTable : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(TransitionTable, EndsInTheStateOfTheGraph)
{
  const auto & c = GetParam();
  // Each row runs on a fresh node, so no state or script carries over between rows.
  ScriptedNode node;
  bring_to(node, c.start);
  // Scripted only after bring_to, so the setup transitions still succeed.
  node.script[c.callback] = c.result;
  node.script["error"] = c.error_result;

  CallbackReturn returned = CallbackReturn::SUCCESS;
  // trigger_transition both returns the resulting state and writes the callback's code into
  // returned.
  const auto & state = node.trigger_transition(c.transition, returned);

  EXPECT_EQ(state.id(), c.expected_state);
  EXPECT_EQ(node.get_current_state().id(), c.expected_state);
  EXPECT_EQ(returned, c.expected_return);
  ASSERT_FALSE(node.calls.empty());
  // The callback sees the primary state the trigger started from, not the transition state it runs
  // in.
  EXPECT_EQ(node.calls.front(), std::make_pair(std::string(c.callback), c.start));
  // on_error runs after an ERROR (or a throw) only, and sees the state the transition started from.
  bool failed = c.result == Result::kError || c.result == Result::kThrow;
  ASSERT_EQ(node.calls.size(), failed ? 2u : 1u);
  if (failed) {
    EXPECT_EQ(node.calls.back(), std::make_pair(std::string("error"), c.start));
  }
}

// Short aliases keep each table row to two lines.
constexpr auto kOk = Result::kSuccess;
constexpr auto kFail = Result::kFailure;
constexpr auto kErr = Result::kError;
constexpr auto kThrow = Result::kThrow;
constexpr auto SUCCESS = CallbackReturn::SUCCESS;
constexpr auto FAILURE = CallbackReturn::FAILURE;
constexpr auto ERROR = CallbackReturn::ERROR;

// Traced examples: configure_error_error_fails runs configure to ERROR, on_error to FAILURE, and
// the errorprocessing failure ends in FINALIZED while returned keeps the first callback's ERROR;
// cleanup_error has on_error succeed and ends UNCONFIGURED. The name lambda turns each name field
// into the test suffix, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Graph, TransitionTable, ::testing::Values(
  TransitionCase{"configure_ok", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_CONFIGURE, "configure", kOk, kOk,
    S::PRIMARY_STATE_INACTIVE, SUCCESS},
  TransitionCase{"configure_fail", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_CONFIGURE, "configure", kFail, kOk,
    S::PRIMARY_STATE_UNCONFIGURED, FAILURE},
  TransitionCase{"configure_error", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_CONFIGURE, "configure", kErr, kOk,
    S::PRIMARY_STATE_UNCONFIGURED, ERROR},
  TransitionCase{"configure_throw", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_CONFIGURE, "configure", kThrow,
    kOk, S::PRIMARY_STATE_UNCONFIGURED, ERROR},
  TransitionCase{"configure_error_error_fails", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_CONFIGURE, "configure",
    kErr, kFail, S::PRIMARY_STATE_FINALIZED, ERROR},
  TransitionCase{"configure_throw_error_throws", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_CONFIGURE,
    "configure", kThrow, kThrow, S::PRIMARY_STATE_FINALIZED, ERROR},
  TransitionCase{"cleanup_ok", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_CLEANUP, "cleanup", kOk, kOk,
    S::PRIMARY_STATE_UNCONFIGURED, SUCCESS},
  TransitionCase{"cleanup_fail", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_CLEANUP, "cleanup", kFail, kOk,
    S::PRIMARY_STATE_INACTIVE, FAILURE},
  TransitionCase{"cleanup_error", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_CLEANUP, "cleanup", kErr, kOk,
    S::PRIMARY_STATE_UNCONFIGURED, ERROR},
  TransitionCase{"activate_ok", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_ACTIVATE, "activate", kOk, kOk,
    S::PRIMARY_STATE_ACTIVE, SUCCESS},
  TransitionCase{"activate_fail", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_ACTIVATE, "activate", kFail, kOk,
    S::PRIMARY_STATE_INACTIVE, FAILURE},
  TransitionCase{"activate_throw", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_ACTIVATE, "activate", kThrow, kOk,
    S::PRIMARY_STATE_UNCONFIGURED, ERROR},
  TransitionCase{"deactivate_ok", S::PRIMARY_STATE_ACTIVE, T::TRANSITION_DEACTIVATE, "deactivate", kOk, kOk,
    S::PRIMARY_STATE_INACTIVE, SUCCESS},
  TransitionCase{"deactivate_fail", S::PRIMARY_STATE_ACTIVE, T::TRANSITION_DEACTIVATE, "deactivate", kFail, kOk,
    S::PRIMARY_STATE_ACTIVE, FAILURE},
  TransitionCase{"deactivate_error", S::PRIMARY_STATE_ACTIVE, T::TRANSITION_DEACTIVATE, "deactivate", kErr, kOk,
    S::PRIMARY_STATE_UNCONFIGURED, ERROR},
  TransitionCase{"shutdown_active_ok", S::PRIMARY_STATE_ACTIVE, T::TRANSITION_ACTIVE_SHUTDOWN, "shutdown", kOk, kOk,
    S::PRIMARY_STATE_FINALIZED, SUCCESS},
  TransitionCase{"shutdown_inactive_fail_still_finalizes", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_INACTIVE_SHUTDOWN,
    "shutdown", kFail, kOk, S::PRIMARY_STATE_FINALIZED, FAILURE},
  TransitionCase{"shutdown_unconfigured_error", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_UNCONFIGURED_SHUTDOWN,
    "shutdown", kErr, kOk, S::PRIMARY_STATE_UNCONFIGURED, ERROR}),
  [](const ::testing::TestParamInfo<TransitionCase> & info) {return std::string(info.param.name);});

// A trigger that does not leave its start state.
struct InvalidCase
{
  const char * name;
  uint8_t start;
  uint8_t transition;
};

class InvalidTriggerTable : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidTriggerTable, ChangesNothingAndRunsNoCallback)
{
  const auto & c = GetParam();
  ScriptedNode node;
  bring_to(node, c.start);

  // Seeded with FAILURE so the check below can tell whether trigger_transition wrote to it.
  CallbackReturn returned = CallbackReturn::FAILURE;
  const auto & state = node.trigger_transition(c.transition, returned);

  // The returned state is the unchanged start state.
  EXPECT_EQ(state.id(), c.start);
  EXPECT_EQ(returned, CallbackReturn::FAILURE);  // untouched
  EXPECT_TRUE(node.calls.empty());
}

// private_outcome_id passes an outcome id as a trigger; outcomes are not public triggers, so it is
// rejected like the rest.
INSTANTIATE_TEST_SUITE_P(Graph, InvalidTriggerTable, ::testing::Values(
  InvalidCase{"activate_unconfigured", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_ACTIVATE},
  InvalidCase{"configure_inactive", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_CONFIGURE},
  InvalidCase{"active_shutdown_from_inactive", S::PRIMARY_STATE_INACTIVE, T::TRANSITION_ACTIVE_SHUTDOWN},
  InvalidCase{"cleanup_active", S::PRIMARY_STATE_ACTIVE, T::TRANSITION_CLEANUP},
  InvalidCase{"configure_finalized", S::PRIMARY_STATE_FINALIZED, T::TRANSITION_CONFIGURE},
  InvalidCase{"shutdown_finalized", S::PRIMARY_STATE_FINALIZED, T::TRANSITION_UNCONFIGURED_SHUTDOWN},
  InvalidCase{"private_outcome_id", S::PRIMARY_STATE_UNCONFIGURED, T::TRANSITION_ON_CONFIGURE_SUCCESS}),
  [](const ::testing::TestParamInfo<InvalidCase> & info) {return std::string(info.param.name);});

TEST(LifecycleNode, NamedTriggersAndTheirLabels)
{
  LifecycleNode node("named_triggers", rclcpp::NodeOptions(), false);
  EXPECT_EQ(node.get_current_state().id(), S::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(node.get_current_state().label(), "unconfigured");
  // Named triggers return the resulting state; activate from UNCONFIGURED has no edge, so the
  // state comes back unchanged.
  EXPECT_EQ(node.activate().id(), S::PRIMARY_STATE_UNCONFIGURED);  // not from here
  EXPECT_EQ(node.configure().label(), "inactive");
  EXPECT_EQ(node.activate().label(), "active");
  EXPECT_EQ(node.deactivate().label(), "inactive");
  EXPECT_EQ(node.cleanup().label(), "unconfigured");
  EXPECT_EQ(node.shutdown().label(), "finalized");
  // No trigger leaves FINALIZED, so configure is refused and the state stays finalized.
  EXPECT_EQ(node.configure().label(), "finalized");

  // A default-constructed State is the unknown state.
  rclcpp_lifecycle::State unknown;
  EXPECT_EQ(unknown.id(), S::PRIMARY_STATE_UNKNOWN);
  EXPECT_EQ(unknown.label(), "unknown");
}

TEST(LifecycleNode, RegisteredCallbacksReplaceTheVirtualOnes)
{
  ScriptedNode node;
  int configured = 0;
  // register_on_configure reports success with true; the lambda then takes the place of
  // ScriptedNode's on_configure.
  EXPECT_TRUE(node.register_on_configure([&](const rclcpp_lifecycle::State & previous) {
      ++configured;
      EXPECT_EQ(previous.id(), S::PRIMARY_STATE_UNCONFIGURED);
      return CallbackReturn::FAILURE;
    }));
  CallbackReturn returned = CallbackReturn::SUCCESS;
  node.configure(returned);
  EXPECT_EQ(configured, 1);
  EXPECT_EQ(returned, CallbackReturn::FAILURE);
  EXPECT_TRUE(node.calls.empty());  // the overridden on_configure no longer runs

  // A replaced on_error decides where an ERROR ends.
  node.register_on_configure([](const rclcpp_lifecycle::State &) {return CallbackReturn::ERROR;});
  node.register_on_error([](const rclcpp_lifecycle::State &) {return CallbackReturn::FAILURE;});
  // Trace: configure returns ERROR, errorprocessing runs the registered on_error, and its FAILURE
  // leads to FINALIZED.
  EXPECT_EQ(node.configure().id(), S::PRIMARY_STATE_FINALIZED);
}

TEST(LifecycleNode, AvailableTransitionsFollowTheCurrentState)
{
  // This constructor takes a namespace, which prefixes the fully qualified name.
  LifecycleNode node("available_transitions", "/ns", rclcpp::NodeOptions(), false);
  EXPECT_STREQ(node.get_fully_qualified_name(), "/ns/available_transitions");
  auto ids = [&node]() {
      std::vector<uint8_t> result;
      for (const auto & transition : node.get_available_transitions()) {
        result.push_back(transition.id());
      }
      return result;
    };
  // Ids come in graph-table order: from UNCONFIGURED, configure then the unconfigured shutdown.
  EXPECT_EQ(ids(), (std::vector<uint8_t>{T::TRANSITION_CONFIGURE, T::TRANSITION_UNCONFIGURED_SHUTDOWN}));
  node.configure();
  EXPECT_EQ(ids(), (std::vector<uint8_t>{T::TRANSITION_CLEANUP, T::TRANSITION_ACTIVATE,
      T::TRANSITION_INACTIVE_SHUTDOWN}));
  // Ten states, four primary and six transition; 25 edges, seven public triggers plus three
  // outcomes for each of the six transition states.
  EXPECT_EQ(node.get_available_states().size(), 10u);
  EXPECT_EQ(node.get_transition_graph().size(), 25u);
}

TEST(LifecycleNode, ParametersAndLoggerAreThoseOfANode)
{
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("rate", 50)});
  LifecycleNode node("with_parameters", options, false);
  // The override for rate wins over the declared default of 10, while name has no override and
  // gets its default; use_sim_time is declared as for any node, and redeclaring rate throws
  // whatever the type.
  EXPECT_EQ(node.declare_parameter<int>("rate", 10), 50);
  EXPECT_EQ(node.declare_parameter<std::string>("name", "x"), "x");
  EXPECT_TRUE(node.has_parameter("use_sim_time"));
  EXPECT_THROW(node.declare_parameter<double>("rate", 1.0), rclcpp::exceptions::ParameterAlreadyDeclaredException);
  // The logger is named after the node.
  EXPECT_STREQ(node.get_logger().get_name(), "with_parameters");
  EXPECT_NE(node.get_node_base_interface(), nullptr);

  // Node-generic helpers take a lifecycle node as they take a node.
  int ticks = 0;
  // Duration(0, 1000000) is seconds plus nanoseconds, so the timer fires every millisecond; the
  // loop below spins until the first tick or five seconds pass, so a slow machine cannot hang the
  // test.
  auto timer = rclcpp::create_timer(&node, node.get_clock(), rclcpp::Duration(0, 1000000), [&ticks]() {++ticks;});
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node.get_node_base_interface());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ticks == 0 && std::chrono::steady_clock::now() < deadline) {
    executor.spin_once(std::chrono::milliseconds(10));
  }
  EXPECT_GT(ticks, 0);
}

}  // namespace
