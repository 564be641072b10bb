// The controller manager in one process: loading, configuring, switching with strictness, refused prepares,
// the order of one cycle and down-sampled controllers, with the test controller on the recording system.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller_manager/controller_manager.hpp"
#include "controller_manager_msgs/srv/list_hardware_components.hpp"
#include "controller_manager_msgs/srv/set_hardware_component_state.hpp"
#include "controller_manager_msgs/srv/switch_controller.hpp"
#include "event_recorder.hpp"
#include "lifecycle_msgs/msg/state.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"

using controller_interface::return_type;
using controller_manager_msgs::srv::SwitchController;
using controller_manager_test::EventRecorder;
using lifecycle_msgs::msg::State;

namespace
{

// The two strictness values of the SwitchController request, used by name in the tables below.
constexpr int STRICT = SwitchController::Request::STRICT;
constexpr int BEST_EFFORT = SwitchController::Request::BEST_EFFORT;
// Plugin name passed to load_controller; it matches the class registered by the test controller
// library.
constexpr char kTestController[] = "controller_manager_test/TestController";

// One system component "rec" with three joints, each with a position command and a position state
// interface. refuse_prepare_for makes any switch that starts j3/position fail at prepare.
const char kUrdf[] = R"(<?xml version="1.0"?>
<robot name="test_robot">
  <ros2_control name="rec" type="system">
    <hardware>
      <plugin>controller_manager_test/RecordingSystem</plugin>
      <param name="refuse_prepare_for">j3/position</param>
    </hardware>
    <joint name="j1"><command_interface name="position"/><state_interface name="position"/></joint>
    <joint name="j2"><command_interface name="position"/><state_interface name="position"/></joint>
    <joint name="j3"><command_interface name="position"/><state_interface name="position"/></joint>
  </ros2_control>
</robot>)";

// Exposes the protected resource_manager_ so tests can ask which command interfaces are claimed
// and what state each component is in.
class TestableControllerManager : public controller_manager::ControllerManager
{
public:
  using controller_manager::ControllerManager::ControllerManager;
  hardware_interface::ResourceManager & resources() {return *resource_manager_;}
};

// 0.01 s, one cycle at the 100 Hz manager rate that ControllersRunAtTheirOwnRates asserts.
const rclcpp::Duration kPeriod = rclcpp::Duration::from_seconds(0.01);

// The log lines of this process, from its installation on (after init, which sets up rclcpp's own handler).
class LogLines
{
public:
  // The store is static and shared by all instances, so constructing one clears lines kept by an
  // earlier one. The previous handler is saved and put back by the destructor.
  LogLines()
  {
    lines().clear();
    previous_ = rcutils_logging_get_output_handler();
    rcutils_logging_set_output_handler(&handle);
  }
  ~LogLines() {rcutils_logging_set_output_handler(previous_);}

  static size_t count(const std::string & text)
  {
    std::lock_guard<std::mutex> lock(mutex());
    return static_cast<size_t>(std::count_if(lines().begin(), lines().end(),
           [&](const std::string & line) {return line.find(text) != std::string::npos;}));
  }

private:
  // Lines are kept here and not passed on to the previous handler, so nothing is printed while
  // this is installed. Messages longer than 1023 characters are cut off. vsnprintf consumes the
  // list it is given, hence the va_copy, which leaves *args as the caller passed it.
  static void handle(const rcutils_log_location_t *, int, const char *, rcutils_time_point_value_t,
    const char * format, va_list * args)
  {
    char buffer[1024];
    va_list copy;
    va_copy(copy, *args);
    std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(buffer);
  }
  // Function-local statics, because handle is a plain function pointer with no object to hold the
  // lines or the mutex.
  static std::vector<std::string> & lines()
  {
    static std::vector<std::string> all;
    return all;
  }
  static std::mutex & mutex()
  {
    static std::mutex m;
    return m;
  }
  rcutils_logging_output_handler_t previous_;
};

class RosEnvironment : public ::testing::Environment
{
public:
  // rclcpp::init runs once for the whole binary, so the fixture's nodes share the default context;
  // the shutdown tests make contexts of their own instead.
  void SetUp() override {rclcpp::init(0, nullptr);}
  void TearDown() override {rclcpp::shutdown();}
};
::testing::Environment * const ros_environment = ::testing::AddGlobalTestEnvironment(new RosEnvironment);

class ControllerManagerTest : public ::testing::Test
{
protected:
  // The recorder is process-wide, so it is cleared here or events from the previous test would
  // leak in. Each test gets a fresh executor and manager with kUrdf loaded.
  void SetUp() override
  {
    EventRecorder::instance().clear();
    executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    cm_ = std::make_shared<TestableControllerManager>(executor_, "controller_manager");
    cm_->init_resource_manager(kUrdf);
  }

  // The loop thread calls into cm_, so it must be joined before the manager is released.
  void TearDown() override
  {
    stop_loop();
    cm_.reset();
  }

  // One cycle as ros2_control_node runs it.
  void cycle()
  {
    // read, update and write share one timestamp and kPeriod, as a single cycle of the node does.
    auto now = cm_->now();
    cm_->read(now, kPeriod);
    cm_->update(now, kPeriod);
    cm_->write(now, kPeriod);
  }

  // Runs cycles in the background about every 2 ms so that switch_controller calls from the test
  // thread can complete; SwitchWithoutCyclesTimesOut shows that without cycles they time out.
  void start_loop()
  {
    running_ = true;
    loop_ = std::thread([this]() {
          while (running_) {
            cycle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        });
  }

  void stop_loop()
  {
    // running_ is cleared first so the loop leaves after its current cycle, then join waits for
    // it. When no loop was started, nothing is joinable and this does nothing.
    running_ = false;
    if (loop_.joinable()) {
      loop_.join();
    }
  }

  // A switch from another thread while this one runs the cycles, as the service thread and the real-time
  // thread share it.
  return_type switch_with_cycles(const std::vector<std::string> & activate,
    const std::vector<std::string> & deactivate, int strictness)
  {
    // The switch runs on an async thread with a 5 s timeout, while this thread cycles every
    // millisecond until it is done. So here the cycles run on the test's own thread, which
    // CycleIsReadUpdateSwitchWrite relies on.
    auto result = std::async(std::launch::async, [&]() {
          return cm_->switch_controller(activate, deactivate, strictness, true,
          rclcpp::Duration::from_seconds(5.0));
        });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      cycle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return result.get();
  }

  // Loads and configures a test controller that claims the given command interfaces.
  controller_interface::ControllerInterfaceBaseSharedPtr add(const std::string & name,
    const std::vector<std::string> & command_interfaces, int update_rate = 0)
  {
    // command_interfaces must be set before configure_controller, because the test controller
    // reads it in on_configure. If loading fails the expectation is recorded and nullptr returned,
    // so callers may go on without crashing.
    auto controller = cm_->load_controller(name, kTestController);
    EXPECT_NE(controller, nullptr) << name;
    if (!controller) {
      return nullptr;
    }
    controller->get_node()->set_parameter(rclcpp::Parameter("command_interfaces", command_interfaces));
    controller->get_node()->set_parameter(rclcpp::Parameter("update_rate", update_rate));
    EXPECT_EQ(cm_->configure_controller(name), return_type::OK) << name;
    return controller;
  }

  // Returns PRIMARY_STATE_UNKNOWN for a name that is not loaded, for example after unloading.
  uint8_t state_of(const std::string & name)
  {
    for (const auto & loaded : cm_->get_loaded_controllers()) {
      if (loaded.info.name == name) {
        return loaded.c->get_state().id();
      }
    }
    return State::PRIMARY_STATE_UNKNOWN;
  }

  static std::vector<std::string> events() {return EventRecorder::instance().names();}

  // Prefix match: rfind(prefix, 0) == 0 holds only when the event starts with prefix, so "a
  // activate" matches "a activate(1)".
  static bool has_event(const std::string & prefix)
  {
    auto names = events();
    return std::any_of(names.begin(), names.end(),
             [&](const std::string & e) {return e.rfind(prefix, 0) == 0;});
  }

  std::shared_ptr<rclcpp::Executor> executor_;
  std::shared_ptr<TestableControllerManager> cm_;
  // Atomic because the loop thread reads it while the test thread clears it.
  std::atomic_bool running_{false};
  std::thread loop_;
};

TEST_F(ControllerManagerTest, LoadingConfiguringAndUnloading)
{
  // An unknown plugin name and a controller with no type given both fail to load.
  EXPECT_EQ(cm_->load_controller("a", "no_such_package/NoSuchController"), nullptr);
  EXPECT_EQ(cm_->load_controller("untyped"), nullptr);  // no "untyped.type" parameter

  // Without an explicit type, load_controller reads it from the manager parameter "<name>.type".
  cm_->set_parameter(rclcpp::Parameter("typed.type", std::string(kTestController)));
  ASSERT_NE(cm_->load_controller("typed"), nullptr);
  auto a = cm_->load_controller("a", kTestController);
  ASSERT_NE(a, nullptr);
  // A second load under a taken name fails and leaves the count at 2.
  EXPECT_EQ(cm_->load_controller("a", kTestController), nullptr);  // the name is taken
  EXPECT_EQ(cm_->get_loaded_controllers().size(), 2u);
  EXPECT_EQ(state_of("a"), State::PRIMARY_STATE_UNCONFIGURED);

  EXPECT_EQ(cm_->configure_controller("ghost"), return_type::ERROR);
  EXPECT_EQ(cm_->configure_controller("a"), return_type::OK);
  EXPECT_EQ(state_of("a"), State::PRIMARY_STATE_INACTIVE);
  // Configuring an inactive controller cleans it up first.
  EXPECT_EQ(cm_->configure_controller("a"), return_type::OK);
  // The second configure shows up as cleanup followed by configure, after the first configure.
  EXPECT_EQ(events(), (std::vector<std::string>{"a configure", "a cleanup", "a configure"}));

  // Switching needs running cycles, hence the loop for the active part of this test.
  start_loop();
  ASSERT_EQ(cm_->switch_controller({"a"}, {}, STRICT), return_type::OK);
  EXPECT_EQ(cm_->configure_controller("a"), return_type::ERROR);  // active
  EXPECT_EQ(cm_->unload_controller("a"), return_type::ERROR);     // active
  ASSERT_EQ(cm_->switch_controller({}, {"a"}, STRICT), return_type::OK);
  stop_loop();

  // Cleared so that only the unload's own callbacks are compared: unloading an inactive controller
  // runs only its cleanup.
  EventRecorder::instance().clear();
  EXPECT_EQ(cm_->unload_controller("ghost"), return_type::ERROR);
  EXPECT_EQ(cm_->unload_controller("a"), return_type::OK);
  EXPECT_EQ(events(), (std::vector<std::string>{"a cleanup"}));
  EXPECT_EQ(cm_->unload_controller("typed"), return_type::OK);
  EXPECT_TRUE(cm_->get_loaded_controllers().empty());
}

TEST_F(ControllerManagerTest, SwitchStrictness)
{
  add("a", {"j1/position"});
  add("b", {"j2/position"});
  start_loop();

  // Each case names the request, its strictness, the expected result and whether a and b end
  // active; the claim of j1 and j2 must follow those states.
  struct Case
  {
    const char * what;
    std::vector<std::string> activate, deactivate;
    int strictness;
    return_type result;
    bool a_active, b_active;
  };
  // Each case starts with a active and b inactive.
  const std::vector<Case> cases = {
    {"strict refuses an unknown name", {"b", "ghost"}, {}, STRICT, return_type::ERROR, true, false},
    {"best effort drops an unknown name", {"b", "ghost"}, {}, BEST_EFFORT, return_type::OK, true, true},
    {"strictness 0 is best effort", {"b", "ghost"}, {}, 0, return_type::OK, true, true},
    {"strict refuses activating an active one", {"a", "b"}, {}, STRICT, return_type::ERROR, true, false},
    {"best effort drops activating an active one", {"a", "b"}, {}, BEST_EFFORT, return_type::OK, true, true},
    {"strict refuses deactivating an inactive one", {}, {"a", "b"}, STRICT, return_type::ERROR, true, false},
    {"best effort drops deactivating an inactive one", {}, {"a", "b"}, BEST_EFFORT, return_type::OK, false, false},
    {"nothing left to switch", {"ghost"}, {"b"}, BEST_EFFORT, return_type::OK, true, false},
    {"swap in one step", {"b"}, {"a"}, STRICT, return_type::OK, false, true},
    {"restart an active one", {"a"}, {"a"}, STRICT, return_type::OK, true, false},
  };
  for (const auto & c : cases) {
    // Best effort, so this reset works whatever the previous case left active; then a alone is
    // activated, as each case expects.
    ASSERT_EQ(cm_->switch_controller({}, {"a", "b"}, BEST_EFFORT), return_type::OK);
    ASSERT_EQ(cm_->switch_controller({"a"}, {}, STRICT), return_type::OK);

    // For example "nothing left to switch": ghost is dropped from activate and b, already
    // inactive, from deactivate, so the call returns OK and a stays active.
    EXPECT_EQ(cm_->switch_controller(c.activate, c.deactivate, c.strictness), c.result) << c.what;
    EXPECT_EQ(state_of("a") == State::PRIMARY_STATE_ACTIVE, c.a_active) << c.what;
    EXPECT_EQ(state_of("b") == State::PRIMARY_STATE_ACTIVE, c.b_active) << c.what;
    // A controller's command interface must be claimed exactly when the controller is active.
    EXPECT_EQ(cm_->resources().command_interface_is_claimed("j1/position"), c.a_active) << c.what;
    EXPECT_EQ(cm_->resources().command_interface_is_claimed("j2/position"), c.b_active) << c.what;
  }
}

TEST_F(ControllerManagerTest, RefusedPrepareLeavesEverythingAsItWas)
{
  add("a", {"j1/position"});
  // c claims j3/position, which the system refuses to start in prepare.
  add("c", {"j3/position"});  // the system refuses to start j3/position
  start_loop();
  ASSERT_EQ(cm_->switch_controller({"a"}, {}, STRICT), return_type::OK);
  EventRecorder::instance().clear();

  // Both strictness values must fail here, because the refusal comes from the hardware, not from
  // the request.
  for (int strictness : {STRICT, BEST_EFFORT}) {
    EXPECT_EQ(cm_->switch_controller({"c"}, {"a"}, strictness), return_type::ERROR);
    EXPECT_EQ(state_of("a"), State::PRIMARY_STATE_ACTIVE);
    EXPECT_EQ(state_of("c"), State::PRIMARY_STATE_INACTIVE);
    EXPECT_TRUE(cm_->resources().command_interface_is_claimed("j1/position"));
    EXPECT_FALSE(cm_->resources().command_interface_is_claimed("j3/position"));
  }
  // Start and stop are sent to the hardware in one prepare call. Since it was refused, no perform
  // follows and no controller callback runs.
  EXPECT_TRUE(has_event("prepare j3/position / j1/position"));
  EXPECT_FALSE(has_event("perform"));
  EXPECT_FALSE(has_event("a deactivate"));
  EXPECT_FALSE(has_event("c activate"));

  // A later switch still goes through.
  EXPECT_EQ(cm_->switch_controller({}, {"a"}, STRICT), return_type::OK);
  EXPECT_FALSE(cm_->resources().command_interface_is_claimed("j1/position"));
}

TEST_F(ControllerManagerTest, CycleIsReadUpdateSwitchWrite)
{
  add("a", {"j1/position"});
  add("b", {"j2/position"});
  ASSERT_EQ(switch_with_cycles({"a"}, {}, STRICT), return_type::OK);
  EventRecorder::instance().clear();

  // switch_with_cycles runs the cycles on this thread, so events with this id are exactly the
  // cycle's own.
  const auto cycle_thread = std::this_thread::get_id();
  ASSERT_EQ(switch_with_cycles({"b"}, {"a"}, STRICT), return_type::OK);
  // One more cycle, so the read and b's update after the switching cycle exist at p+4 and p+5.
  cycle();

  // The calling thread's prepare may fall anywhere between two events of a cycle, so the cycle's order is read
  // from the cycle thread's events alone.
  auto all = EventRecorder::instance().events();
  std::vector<std::string> names;
  for (const auto & e : all) {
    if (e.thread == cycle_thread) {
      names.push_back(e.what);
    }
  }
  auto perform = std::find(names.begin(), names.end(), "perform j2/position / j1/position");
  ASSERT_NE(perform, names.end());
  const size_t p = static_cast<size_t>(perform - names.begin());
  // These bounds guarantee every index from p-2 to p+5 used below is in range.
  ASSERT_GE(p, 2u);
  ASSERT_LT(p + 5, names.size());
  // The switching cycle: a still updates, then the hardware switches, a stops with its interfaces still
  // assigned, b starts with its interfaces already assigned, and only then does the hardware write.
  EXPECT_EQ(names[p - 2], "read");
  EXPECT_EQ(names[p - 1].rfind("a update:", 0), 0u) << names[p - 1];
  // The 1 in "(1)" counts the command interfaces still assigned: a has not yet lost j1 when
  // deactivated, and b already holds j2 when activated.
  EXPECT_EQ(names[p + 1], "a deactivate(1)");
  EXPECT_EQ(names[p + 2], "b activate(1)");
  EXPECT_EQ(names[p + 3], "write");
  EXPECT_EQ(names[p + 4], "read");
  EXPECT_EQ(names[p + 5].rfind("b update:", 0), 0u) << names[p + 5];

  // prepare ran once, on the calling thread, before perform.
  std::vector<size_t> prepares;
  size_t perform_index = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].what == "prepare j2/position / j1/position") {
      prepares.push_back(i);
      // Each prepare must come from the switching thread, never from the cycle thread.
      EXPECT_NE(all[i].thread, cycle_thread);
    }
    if (all[i].what == "perform j2/position / j1/position") {
      perform_index = i;
    }
  }
  ASSERT_EQ(prepares.size(), 1u);
  EXPECT_LT(prepares[0], perform_index);
}

// Every failing update of every controller is logged, every cycle, and the cycle reports the error.
TEST_F(ControllerManagerTest, EveryFailingUpdateIsLogged)
{
  auto failing = add("failing", {"j1/position"});
  add("fine", {"j2/position"});
  ASSERT_EQ(switch_with_cycles({"failing", "fine"}, {}, STRICT), return_type::OK);
  // Set only after activation, since update reads the parameter on each call.
  failing->get_node()->set_parameter(rclcpp::Parameter("fail_update", true));
  // Installed after the switch, so only lines from the three cycles below are counted.
  LogLines log;
  for (int i = 0; i < 3; ++i) {
    auto now = cm_->now();
    cm_->read(now, kPeriod);
    // One failing controller is enough for update to return ERROR for the whole cycle, every
    // cycle.
    EXPECT_EQ(cm_->update(now, kPeriod), return_type::ERROR);
    cm_->write(now, kPeriod);
  }
  EXPECT_EQ(log.count("The update call of the following controller returned an error: failing"), 3u);
  EXPECT_EQ(log.count("The update call of the following controller returned an error: fine"), 0u);
}

TEST_F(ControllerManagerTest, ControllersRunAtTheirOwnRates)
{
  // All rates below are measured against this 100 Hz manager rate.
  ASSERT_EQ(cm_->get_update_rate(), 100u);
  struct Case
  {
    const char * name;
    int rate;
    int updates_in_300_cycles;
    rclcpp::Duration period;
  };
  // Rate 0 and rates above 100 run every cycle with the manager's own period. Rate 50 runs every
  // second cycle with a period of 1/50 = 20 ms, which gives 150 updates in 300 cycles.
  const std::vector<Case> cases = {
    {"every_cycle", 0, 300, kPeriod},
    {"faster_than_cm", 200, 300, kPeriod},
    {"half", 50, 150, rclcpp::Duration::from_seconds(1.0 / 50)},
    // 100 / 30 = every 3rd value of a counter that wraps at 100: 34 runs per 100 cycles.
    {"third", 30, 102, rclcpp::Duration::from_seconds(1.0 / 30)},
  };
  std::vector<std::string> names;
  for (const auto & c : cases) {
    add(c.name, {}, c.rate);
    names.push_back(c.name);
  }
  ASSERT_EQ(switch_with_cycles(names, {}, STRICT), return_type::OK);
  EventRecorder::instance().clear();
  for (int i = 0; i < 300; ++i) {
    cycle();
  }
  for (const auto & c : cases) {
    // Every update event of a controller must carry exactly its expected period, not just the
    // right count.
    const std::string expected = std::string(c.name) + " update:" + std::to_string(c.period.nanoseconds());
    auto all = events();
    int updates = 0;
    for (const auto & e : all) {
      if (e.rfind(std::string(c.name) + " update:", 0) == 0) {
        ++updates;
        EXPECT_EQ(e, expected);
      }
    }
    EXPECT_EQ(updates, c.updates_in_300_cycles) << c.name;
  }
}

TEST_F(ControllerManagerTest, SwitchWithoutCyclesTimesOut)
{
  add("a", {"j1/position"});
  auto start = std::chrono::steady_clock::now();
  // No cycles run, so the switch can only time out; it returns ERROR after at least the 0.1 s
  // given.
  EXPECT_EQ(cm_->switch_controller({"a"}, {}, STRICT, true, rclcpp::Duration::from_seconds(0.1)),
    return_type::ERROR);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  // A zero timeout waits one second.
  start = std::chrono::steady_clock::now();
  // Called with the default timeout.
  EXPECT_EQ(cm_->switch_controller({"a"}, {}, STRICT), return_type::ERROR);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // A timed-out switch is not carried out later.
  for (int i = 0; i < 3; ++i) {
    cycle();
  }
  EXPECT_EQ(state_of("a"), State::PRIMARY_STATE_INACTIVE);
  EXPECT_FALSE(cm_->resources().command_interface_is_claimed("j1/position"));
}

TEST_F(ControllerManagerTest, FailedActivationGivesTheInterfacesBack)
{
  auto a = add("a", {"j1/position"});
  // Set after configure, since on_activate reads it on each activation.
  a->get_node()->set_parameter(rclcpp::Parameter("fail_activate", true));
  EventRecorder::instance().clear();
  EXPECT_EQ(switch_with_cycles({"a"}, {}, STRICT), return_type::ERROR);
  EXPECT_NE(state_of("a"), State::PRIMARY_STATE_ACTIVE);
  EXPECT_FALSE(cm_->resources().command_interface_is_claimed("j1/position"));
  // activate(1) shows the interface was assigned before the activation failed.
  EXPECT_TRUE(has_event("a activate(1)"));
  // The hardware is asked to leave the mode of the interface nobody took.
  EXPECT_TRUE(has_event("prepare  / j1/position"));
  EXPECT_TRUE(has_event("perform  / j1/position"));
}

TEST(ControllerManagerStartUp, DescriptionParameterAndInitialComponentStates)
{
  struct Case
  {
    const char * parameter;
    uint8_t state;
    const char * label;
  };
  // Each case gives the component-list parameter to override, or none, and the state "rec" must
  // start in, both as an id and as the label the service reports.
  const std::vector<Case> cases = {
    {"", State::PRIMARY_STATE_ACTIVE, "active"},
    {"hardware_components_initial_state.inactive", State::PRIMARY_STATE_INACTIVE, "inactive"},
    {"hardware_components_initial_state.unconfigured", State::PRIMARY_STATE_UNCONFIGURED, "unconfigured"},
  };
  auto client_node = std::make_shared<rclcpp::Node>("startup_client");
  for (const auto & c : cases) {
    auto options = controller_manager::get_cm_node_options();
    options.append_parameter_override("robot_description", std::string(kUrdf));
    // Only the two named cases set a list; the first one relies on the default initial state.
    if (*c.parameter) {
      options.append_parameter_override(c.parameter, std::vector<std::string>{"rec"});
    }
    auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    auto cm = std::make_shared<TestableControllerManager>(executor, "controller_manager", "", options);
    // The description came as a parameter, so the component exists right after construction.
    EXPECT_EQ(cm->resources().get_components_status()["rec"].state.id(), c.state) << c.label;

    // The description came with the node, so the services are there at once.
    executor->add_node(cm);
    // The service is served only while the executor spins, hence the spinning thread.
    std::thread spinner([&executor]() {executor->spin();});
    auto client = client_node->create_client<controller_manager_msgs::srv::ListHardwareComponents>(
      "/controller_manager/list_hardware_components");
    ASSERT_TRUE(client->wait_for_service(std::chrono::seconds(10)));
    // Sent again when the reply does not come: a server that has only just seen the client may miss it once.
    controller_manager_msgs::srv::ListHardwareComponents::Response::SharedPtr response;
    // Up to 5 attempts of 2 s each. An unanswered request is forgotten before the next one is
    // sent.
    for (int attempt = 0; attempt < 5 && !response; ++attempt) {
      auto future = client->async_send_request(
        std::make_shared<controller_manager_msgs::srv::ListHardwareComponents::Request>());
      if (rclcpp::spin_until_future_complete(client_node, future.future, std::chrono::seconds(2)) ==
        rclcpp::FutureReturnCode::SUCCESS)
      {
        response = future.get();
      } else {
        client->remove_pending_request(future.request_id);
      }
    }
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->component.size(), 1u);
    EXPECT_EQ(response->component[0].name, "rec");
    EXPECT_EQ(response->component[0].state.label, c.label);
    // Cancel and join before the next case builds a manager with the same node name.
    executor->cancel();
    spinner.join();
  }
}

// A component that fails at start-up: on the parameter path nothing catches it (the constructor throws, and
// ros2_control_node ends), on the topic path it is logged and the manager stays without services.
TEST(ControllerManagerStartUp, AComponentThatFailsAtStartUpEndsTheParameterPathOnly)
{
  std::string failing = kUrdf;
  const std::string hardware = "<hardware>";
  // Inserts fail_init right after "<hardware>", so the system's on_init logs that text at fatal
  // level and fails.
  failing.replace(failing.find(hardware), hardware.size(),
    hardware + "<param name=\"fail_init\">the robot cannot be reached</param>");
  // Spans both blocks, so counts add up: one line after the first path, two after the second.
  LogLines log;
  {
    auto options = controller_manager::get_cm_node_options();
    options.append_parameter_override("robot_description", failing);
    auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    // On the parameter path the failure escapes the constructor as std::runtime_error.
    EXPECT_THROW(std::make_shared<TestableControllerManager>(executor, "controller_manager", "", options),
      std::runtime_error);
    EXPECT_EQ(log.count("the robot cannot be reached"), 1u);
  }
  {
    auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    auto cm = std::make_shared<TestableControllerManager>(executor, "controller_manager");
    std_msgs::msg::String description;
    description.data = failing;
    // On the topic path the callback does not throw; it logs the component's line again plus the
    // notice about the description.
    EXPECT_NO_THROW(cm->robot_description_callback(description));
    EXPECT_EQ(log.count("the robot cannot be reached"), 2u);
    EXPECT_EQ(log.count("The published robot description file (urdf) seems not to be genuine"), 1u);
  }
}

// On shutdown each active controller is deactivated and every controller shut down, a line each.
TEST(ControllerManagerShutdown, DeactivatesAndShutsDownEachControllerWithALine)
{
  // A private context, so shutting it down leaves the default context of the other tests alone.
  auto context = std::make_shared<rclcpp::Context>();
  context->init(0, nullptr);
  auto options = controller_manager::get_cm_node_options();
  options.context(context);
  auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  auto cm = std::make_shared<TestableControllerManager>(executor, "controller_manager", "", options);
  cm->init_resource_manager(kUrdf);
  std::vector<controller_interface::ControllerInterfaceBaseSharedPtr> controllers;
  for (const char * name : {"moving", "idle"}) {
    auto c = cm->load_controller(name, kTestController);
    ASSERT_NE(c, nullptr);
    c->get_node()->set_parameter(rclcpp::Parameter("command_interfaces", std::vector<std::string>{"j1/position"}));
    ASSERT_EQ(cm->configure_controller(name), return_type::OK);
    controllers.push_back(c);
  }
  // The switch runs on another thread while this one calls only update, which is enough for it to
  // complete.
  auto switched = std::async(std::launch::async, [&]() {
        return cm->switch_controller({"moving"}, {}, STRICT, true, rclcpp::Duration::from_seconds(5.0));
      });
  while (switched.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    cm->update(cm->now(), kPeriod);
  }
  ASSERT_EQ(switched.get(), return_type::OK);

  LogLines log;
  // Shutting the context down runs the manager's shutdown handling; moving is deactivated and both
  // are shut down, ending FINALIZED.
  context->shutdown("test");
  EXPECT_EQ(log.count("Deactivating controller 'moving'"), 1u);
  EXPECT_EQ(log.count("Deactivating controller 'idle'"), 0u);
  EXPECT_EQ(log.count("Shutting down controller 'moving'"), 1u);
  EXPECT_EQ(log.count("Shutting down controller 'idle'"), 1u);
  for (const auto & c : controllers) {
    EXPECT_EQ(c->get_state().id(), State::PRIMARY_STATE_FINALIZED);
  }
}

// A shutdown during an activation requested through ~/set_hardware_component_state, with Humble's locks: the
// service holds the resource manager's transition lock for the whole activation (not the controllers' lock), and
// the pre-shutdown callback shuts the controllers down and then waits for that activation before it finalizes the
// hardware. Until then the context stays valid, and adding a pre-shutdown callback waits too (the callbacks run
// under the list's mutex).
TEST(ControllerManagerShutdown, WaitsForAnActivationThroughTheServiceWithTheContextValid)
{
  EventRecorder::instance().clear();
  auto context = std::make_shared<rclcpp::Context>();
  context->init(0, nullptr);
  std::string urdf = kUrdf;
  // A replace of length 0 inserts the parameter just before "</hardware>", so on_activate of "rec"
  // waits for a "release" event.
  urdf.replace(urdf.find("</hardware>"), 0, "<param name=\"hold_activation_until\">release</param>");
  auto options = controller_manager::get_cm_node_options();
  options.context(context);
  options.append_parameter_override("robot_description", urdf);
  // "rec" starts inactive, so the service request below starts a real activation.
  options.append_parameter_override("hardware_components_initial_state.inactive", std::vector<std::string>{"rec"});
  rclcpp::ExecutorOptions executor_options;
  executor_options.context = context;
  // The executor is tied to the test's context, so shutting that context down also affects the
  // spinning thread.
  auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>(executor_options);
  auto cm = std::make_shared<TestableControllerManager>(executor, "controller_manager", "", options);
  executor->add_node(cm);
  std::thread spinner([&executor]() {executor->spin();});
  // However the test ends: the activation is let go, ROS shut down and the spinning thread joined.
  struct Cleanup
  {
    std::function<void()> run;
    ~Cleanup() {run();}
  } cleanup{[&]() {
      EventRecorder::instance().record("release");
      context->shutdown("test over");
      executor->cancel();
      spinner.join();
    }};
  auto client_node = std::make_shared<rclcpp::Node>("activation_client", rclcpp::NodeOptions().context(context));
  auto client = client_node->create_client<controller_manager_msgs::srv::SetHardwareComponentState>(
    "/controller_manager/set_hardware_component_state");
  ASSERT_TRUE(client->wait_for_service(std::chrono::seconds(10)));
  auto request = std::make_shared<controller_manager_msgs::srv::SetHardwareComponentState::Request>();
  request->name = "rec";
  request->target_state.id = State::PRIMARY_STATE_ACTIVE;
  request->target_state.label = "active";
  // The answer is never awaited; the request only starts the activation on the spinning thread.
  auto answer = client->async_send_request(request);
  auto seen = [](const std::string & name) {
      const auto names = EventRecorder::instance().names();
      return std::find(names.begin(), names.end(), name) != names.end();
    };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 s for on_activate to signal that it has begun and is now blocked.
  while (!seen("activation begun") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(seen("activation begun"));

  // The controllers' lock is free during the activation.
  auto loaded = std::async(std::launch::async, [&]() {return cm->load_controller("late", kTestController);});
  ASSERT_EQ(loaded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_NE(loaded.get(), nullptr);

  LogLines log;
  // On another thread because this shutdown is expected to block; after 300 ms it must still be
  // running.
  auto shut_down = std::async(std::launch::async, [&]() {return context->shutdown("test");});
  EXPECT_EQ(shut_down.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(context->is_valid());
  EXPECT_EQ(log.count("Shutting down controller 'late'"), 1u);  // the controllers first, then the wait
  // Adding a pre-shutdown callback must block too while the shutdown waits.
  auto added = std::async(std::launch::async, [&]() {context->add_pre_shutdown_callback([]() {});});
  EXPECT_EQ(added.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  // Releases the activation: on_activate sees the name within about a millisecond and returns,
  // which lets the shutdown and the added callback finish.
  EventRecorder::instance().record("release");
  ASSERT_EQ(shut_down.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(shut_down.get());
  EXPECT_EQ(added.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(context->is_valid());
  EXPECT_EQ(cm->resources().get_components_status()["rec"].state.id(), State::PRIMARY_STATE_FINALIZED);
}

TEST(ControllerManagerStartUp, OnlyTheFirstTopicDescriptionCounts)
{
  struct Case
  {
    const char * what;
    std::vector<std::string> descriptions;
    bool services;
  };
  // Parses as a robot but has no ros2_control block, so loading it as a description fails.
  const std::string broken = "<robot name=\"broken\"></robot>";  // no ros2_control block
  const std::vector<Case> cases = {
    // Humble's behaviour: a description that fails to load leaves the manager without services for good.
    {"a broken description, then a valid one", {broken, kUrdf}, false},
    {"a valid description, then a broken one", {kUrdf, broken}, true},
  };
  auto client_node = std::make_shared<rclcpp::Node>("description_client");
  for (const auto & c : cases) {
    auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
    auto cm = std::make_shared<TestableControllerManager>(executor, "controller_manager");
    for (const auto & text : c.descriptions) {
      std_msgs::msg::String description;
      description.data = text;
      // Descriptions are delivered in order straight to the callback, with no topic involved.
      cm->robot_description_callback(description);
    }
    // One component only when the first description was the valid one; a later description changes
    // nothing.
    EXPECT_EQ(cm->resources().get_components_status().size(), c.services ? 1u : 0u) << c.what;
    auto client = client_node->create_client<controller_manager_msgs::srv::ListHardwareComponents>(
      "/controller_manager/list_hardware_components");
    // 10 s to find the services when they should exist, but only 0.5 s when they should not, since
    // absence can only be shown by waiting.
    EXPECT_EQ(client->wait_for_service(std::chrono::milliseconds(c.services ? 10000 : 500)), c.services) << c.what;
  }
}

TEST(ControllerManagerStartUp, UpdateRateMustBeAnInteger)
{
  auto options = controller_manager::get_cm_node_options();
  // Given as a double, where the manager declares an integer, so construction throws
  // InvalidParameterTypeException.
  options.append_parameter_override("update_rate", 100.0);
  auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  EXPECT_THROW(std::make_shared<controller_manager::ControllerManager>(executor, "controller_manager", "", options),
    rclcpp::exceptions::InvalidParameterTypeException);
}

}  // namespace
