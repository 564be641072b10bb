// The executors: timers, shutdown from inside a callback, cancel, spin_once/spin_some and futures, the order in
// which ready work runs, callback groups on several threads, entities added through the node interfaces; and
// sleeping on a context.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/trigger.hpp"

namespace
{

using namespace std::chrono_literals;

class NodeFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("executor_test");
  }
  void TearDown() override
  {
    node_.reset();
    rclcpp::shutdown();
  }
  rclcpp::Node::SharedPtr node_;
};

TEST_F(NodeFixture, ShutdownInsideATimerCallbackEndsSpin)
{
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  auto timer = node_->create_wall_timer(50ms, [&]() {
        if (++calls == 3) {
          rclcpp::shutdown();
        }
      });
  rclcpp::spin(node_);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(calls, 3);
  EXPECT_GE(elapsed, 150ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_FALSE(rclcpp::ok());
}

TEST_F(NodeFixture, TimersKeepTheirPeriodAndCanBeCanceledAndReset)
{
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  int fast = 0;
  int slow = 0;
  auto fast_timer = node_->create_wall_timer(20ms, [&]() {++fast;});
  auto slow_timer = node_->create_wall_timer(std::chrono::duration<double>(0.1),
      [&](rclcpp::TimerBase & timer) {
        ++slow;
        timer.cancel();
      });
  auto deadline = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < deadline) {
    executor.spin_once(50ms);
  }
  EXPECT_GE(fast, 10);
  EXPECT_LE(fast, 26);
  EXPECT_EQ(slow, 1);
  EXPECT_TRUE(slow_timer->is_canceled());
  slow_timer->reset();
  EXPECT_FALSE(slow_timer->is_canceled());
  EXPECT_GT(slow_timer->time_until_trigger(), 50ms);
  EXPECT_THROW(node_->create_wall_timer(-1ms, []() {}), std::invalid_argument);
}

TEST_F(NodeFixture, CancelFromAnotherThreadEndsSpin)
{
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  std::thread stopper([&]() {
      std::this_thread::sleep_for(100ms);
      executor.cancel();
    });
  executor.spin();
  stopper.join();
  EXPECT_TRUE(rclcpp::ok());
  rclcpp::executors::SingleThreadedExecutor other;
  EXPECT_THROW(other.add_node(node_), std::runtime_error);  // still served by the first
}

TEST_F(NodeFixture, ShutdownFromAnotherThreadWakesAnIdleSpin)
{
  std::thread stopper([]() {
      std::this_thread::sleep_for(100ms);
      rclcpp::shutdown();
    });
  auto start = std::chrono::steady_clock::now();
  rclcpp::spin(node_);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(NodeFixture, SpinUntilFutureCompleteReportsSuccessAndTimeout)
{
  std::promise<int> promise;
  auto future = promise.get_future().share();
  auto timer = node_->create_wall_timer(30ms, [&]() {promise.set_value(1);});
  EXPECT_EQ(rclcpp::spin_until_future_complete(node_, future, 5s), rclcpp::FutureReturnCode::SUCCESS);
  timer->cancel();
  std::promise<int> never;
  auto never_future = never.get_future().share();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rclcpp::spin_until_future_complete(node_, never_future, 200ms),
    rclcpp::FutureReturnCode::TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

// Only a sleep already waiting is woken by the shutdown (see ContextSleep below): the stopper gives the sleeper
// time to begin its wait.
TEST_F(NodeFixture, ContextSleepIsInterruptedByShutdown)
{
  std::atomic<bool> sleeping{false};
  std::thread stopper([&sleeping]() {
      while (!sleeping.load()) {
        std::this_thread::sleep_for(1ms);
      }
      std::this_thread::sleep_for(100ms);
      rclcpp::shutdown();
    });
  auto start = std::chrono::steady_clock::now();
  sleeping.store(true);
  EXPECT_FALSE(rclcpp::sleep_for(10s));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// As Humble's sleep_for, which waits first and tests the context afterwards: a sleep on a running context runs
// its time (true); one under way when the context is shut down is woken (false); one begun on a context already
// shut down runs its whole time all the same (false). Through both spellings, the free function and the context's.
TEST(ContextSleep, ShutdownWakesOnlyASleepAlreadyUnderWay)
{
  using Sleep = std::function<bool(const rclcpp::Context::SharedPtr &, std::chrono::nanoseconds)>;
  const std::vector<std::pair<const char *, Sleep>> spellings{
    {"rclcpp::sleep_for", [](const rclcpp::Context::SharedPtr & c, std::chrono::nanoseconds d) {
        return rclcpp::sleep_for(d, c);
      }},
    {"Context::sleep_for", [](const rclcpp::Context::SharedPtr & c, std::chrono::nanoseconds d) {
        return c->sleep_for(d);
      }}};
  for (const auto & [name, sleep] : spellings) {
    SCOPED_TRACE(name);
    auto context = std::make_shared<rclcpp::Context>();
    context->init(0, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleep(context, 100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    std::atomic<bool> sleeping{false};
    bool slept_out = true;
    std::chrono::steady_clock::time_point woke;
    std::thread sleeper([&]() {
        sleeping.store(true);
        slept_out = sleep(context, 10s);
        woke = std::chrono::steady_clock::now();
      });
    while (!sleeping.load()) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(100ms);  // into its wait
    const auto shutdown_at = std::chrono::steady_clock::now();
    context->shutdown("test");
    sleeper.join();
    EXPECT_FALSE(slept_out);
    EXPECT_LT(woke - shutdown_at, 5s);

    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleep(context, 300ms));
    const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(slept, 300ms) << slept.count() << " ms: a sleep begun after the shutdown runs its whole time";
  }
}

// Waits (bounded) for a condition that other threads make true.
bool WaitFor(const std::function<bool()> & condition, std::chrono::milliseconds bound = 5000ms)
{
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

// A waitable the test makes ready; it records its name when executed.
class FlagWaitable : public rclcpp::Waitable
{
public:
  FlagWaitable(std::function<void()> on_execute) : on_execute_(std::move(on_execute)) {}

  bool is_ready() override {return ready.load();}
  std::shared_ptr<void> take_data() override
  {
    return ready.exchange(false) ? std::make_shared<int>(0) : nullptr;
  }
  void execute(std::shared_ptr<void> &) override {on_execute_();}

  std::atomic_bool ready{false};

private:
  std::function<void()> on_execute_;
};

TEST_F(NodeFixture, ReadyWorkRunsTimersFirstThenSubscriptionsServicesClientsAndWaitables)
{
  std::vector<std::string> order;
  auto record = [&order](const char * what) {return [&order, what]() {order.push_back(what);};};

  // A peer node, served on a thread of its own: it answers the client, calls the service and publishes.
  auto peer = std::make_shared<rclcpp::Node>("ordering_peer");
  auto peer_service = peer->create_service<std_srvs::srv::Trigger>("ordering_peer_service",
      [](std::shared_ptr<std_srvs::srv::Trigger::Request>, std::shared_ptr<std_srvs::srv::Trigger::Response> r) {
        r->success = true;
      });
  auto peer_client = peer->create_client<std_srvs::srv::Trigger>("ordering_service");
  auto peer_publisher = peer->create_publisher<std_msgs::msg::String>("ordering_topic", 10);
  rclcpp::executors::SingleThreadedExecutor peer_executor;
  peer_executor.add_node(peer);
  std::thread peer_thread([&]() {peer_executor.spin();});

  // The entities under test, made in the reverse of the order in which they are served.
  auto waitable = std::make_shared<FlagWaitable>(record("waitable"));
  node_->get_node_waitables_interface()->add_waitable(waitable, nullptr);
  auto client = node_->create_client<std_srvs::srv::Trigger>("ordering_peer_service");
  auto service = node_->create_service<std_srvs::srv::Trigger>("ordering_service",
      [&](std::shared_ptr<std_srvs::srv::Trigger::Request>, std::shared_ptr<std_srvs::srv::Trigger::Response>) {
        order.push_back("service");
      });
  auto subscription = node_->create_subscription<std_msgs::msg::String>("ordering_topic", 10,
      [&](const std_msgs::msg::String &) {order.push_back("subscription");});
  auto timer = node_->create_wall_timer(1ms, record("timer"));

  // Everything becomes ready while nothing spins the node.
  ASSERT_TRUE(client->wait_for_service(5s));
  ASSERT_TRUE(peer_client->wait_for_service(5s));
  ASSERT_TRUE(WaitFor([&]() {return peer_publisher->get_subscription_count() > 0;}));
  client->async_send_request(std::make_shared<std_srvs::srv::Trigger::Request>(),
    [&](rclcpp::Client<std_srvs::srv::Trigger>::SharedFuture) {order.push_back("client");});
  peer_client->async_send_request(std::make_shared<std_srvs::srv::Trigger::Request>());
  peer_publisher->publish(std_msgs::msg::String());
  waitable->ready = true;
  ASSERT_TRUE(WaitFor([&]() {
      return client->is_ready() && service->is_ready() && subscription->is_ready() && timer->is_ready();
    }));

  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  executor.spin_some();
  EXPECT_EQ(order, (std::vector<std::string>{"timer", "subscription", "service", "client", "waitable"}));

  peer_executor.cancel();
  peer_thread.join();
}

TEST_F(NodeFixture, SpinSomeRunsEachReadyEntityOncePerWait)
{
  int a = 0;
  int b = 0;
  auto wa = std::make_shared<FlagWaitable>([&]() {++a;});
  auto wb = std::make_shared<FlagWaitable>([&]() {++b;});
  auto waitables = node_->get_node_waitables_interface();
  waitables->add_waitable(wa, nullptr);
  waitables->add_waitable(wb, nullptr);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  wa->ready = true;
  wb->ready = true;
  executor.spin_some();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  // A removed waitable is no longer served.
  waitables->remove_waitable(wb, nullptr);
  wa->ready = true;
  wb->ready = true;
  executor.spin_some();
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

TEST_F(NodeFixture, EntitiesRefuseCallbackGroupsOfAnotherNode)
{
  auto other = std::make_shared<rclcpp::Node>("other_node");
  auto foreign = other->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto waitable = std::make_shared<FlagWaitable>([]() {});
  EXPECT_THROW(node_->get_node_waitables_interface()->add_waitable(waitable, foreign), std::runtime_error);
  EXPECT_THROW(node_->create_wall_timer(1s, []() {}, foreign), std::runtime_error);
  EXPECT_THROW(node_->create_client<std_srvs::srv::Trigger>("x", rmw_qos_profile_services_default, foreign),
    std::runtime_error);
  rclcpp::SubscriptionOptions options;
  options.callback_group = foreign;
  EXPECT_THROW(node_->create_subscription<std_msgs::msg::String>("x", 1,
    [](const std_msgs::msg::String &) {}, options), std::runtime_error);
  node_->get_node_waitables_interface()->remove_waitable(waitable, foreign);  // no effect, no throw
}

// Node::create_timer came after Humble: ROS-time timers are made with rclcpp::create_timer.
template<typename T, typename = void>
struct HasCreateTimer : std::false_type {};
template<typename T>
struct HasCreateTimer<T, std::void_t<decltype(std::declval<T &>().create_timer(std::chrono::milliseconds(1),
  std::function<void()>()))>>: std::true_type {};

TEST_F(NodeFixture, RosTimeTimersAreMadeWithTheFreeFunction)
{
  static_assert(!HasCreateTimer<rclcpp::Node>::value, "rclcpp::Node of Humble has no create_timer");
  std::atomic_int calls{0};
  auto timer = rclcpp::create_timer(node_, node_->get_clock(), rclcpp::Duration(10ms), [&]() {++calls;});
  EXPECT_EQ(timer->get_clock()->get_clock_type(), RCL_ROS_TIME);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node_);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (calls < 3 && std::chrono::steady_clock::now() < deadline) {
    executor.spin_once(50ms);
  }
  EXPECT_GE(calls.load(), 3);
  EXPECT_THROW(rclcpp::create_timer(node_, node_->get_clock(), rclcpp::Duration(-1ms), []() {}),
    std::invalid_argument);
}

TEST(MultiThreadedExecutor, ThreadCountFollowsTheConstructor)
{
  rclcpp::init(0, nullptr);
  rclcpp::executors::MultiThreadedExecutor automatic;
  EXPECT_GE(automatic.get_number_of_threads(), 2u);
  rclcpp::executors::MultiThreadedExecutor three(rclcpp::ExecutorOptions(), 3, true, 100ms);
  EXPECT_EQ(three.get_number_of_threads(), 3u);
  rclcpp::shutdown();
}

// Tracks how many callbacks run at once.
struct Concurrency
{
  std::atomic_int running{0};
  std::atomic_int peak{0};
  std::mutex mutex;
  std::vector<int> calls;

  std::function<void()> callback(size_t index)
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.resize(std::max(calls.size(), index + 1), 0);
    }
    return [this, index]() {
             int now = ++running;
             int seen = peak.load();
             while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
             std::this_thread::sleep_for(20ms);
             --running;
             std::lock_guard<std::mutex> lock(mutex);
             ++calls[index];
           };
  }

  int min_calls()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.empty() ? 0 : *std::min_element(calls.begin(), calls.end());
  }
};

TEST(MultiThreadedExecutor, CallbackGroupsDecideWhatRunsConcurrently)
{
  struct Case
  {
    const char * name;
    std::vector<rclcpp::CallbackGroupType> groups;  // no group listed: the node's default group
    int timers_per_group;
    std::chrono::milliseconds period;  // each callback takes 20 ms
    bool concurrent;
  };
  using rclcpp::CallbackGroupType;
  const std::vector<Case> cases = {
    {"two timers in one reentrant group", {CallbackGroupType::Reentrant}, 2, 50ms, true},
    {"two timers in one mutually exclusive group", {CallbackGroupType::MutuallyExclusive}, 2, 50ms, false},
    {"two timers in the default group", {}, 2, 50ms, false},
    {"timers in two mutually exclusive groups",
      {CallbackGroupType::MutuallyExclusive, CallbackGroupType::MutuallyExclusive}, 1, 50ms, true},
    {"a timer due again while it runs does not overlap itself", {CallbackGroupType::Reentrant}, 1, 5ms, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    rclcpp::init(0, nullptr);
    auto node = std::make_shared<rclcpp::Node>("mt_test");
    Concurrency concurrency;
    std::vector<rclcpp::TimerBase::SharedPtr> timers;
    std::vector<rclcpp::CallbackGroup::SharedPtr> groups;
    if (c.groups.empty()) {
      groups.push_back(nullptr);
    }
    for (auto type : c.groups) {
      groups.push_back(node->create_callback_group(type));
    }
    for (const auto & group : groups) {
      for (int i = 0; i < c.timers_per_group; ++i) {
        timers.push_back(node->create_wall_timer(c.period, concurrency.callback(timers.size()), group));
      }
    }
    rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 4);
    executor.add_node(node);
    std::thread spinner([&]() {executor.spin();});
    if (c.concurrent) {
      EXPECT_TRUE(WaitFor([&]() {return concurrency.peak.load() >= 2;}));
    } else {
      EXPECT_TRUE(WaitFor([&]() {return concurrency.min_calls() >= 5;}));
      EXPECT_EQ(concurrency.peak.load(), 1);
    }
    executor.cancel();
    spinner.join();
    timers.clear();
    node.reset();
    rclcpp::shutdown();
  }
}

TEST(MultiThreadedExecutor, SpinEndsOnShutdownAndServesServicesWhileACallbackBlocks)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("mt_service_test");
  // A service answered by another thread while a callback of another group waits for that answer, as the
  // controller manager's service threads do.
  auto service_group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  auto service = node->create_service<std_srvs::srv::Trigger>("mt_trigger",
      [](std::shared_ptr<std_srvs::srv::Trigger::Request>, std::shared_ptr<std_srvs::srv::Trigger::Response> r) {
        r->success = true;
      }, rmw_qos_profile_services_default, service_group);
  auto client_group = node->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  auto client = node->create_client<std_srvs::srv::Trigger>("mt_trigger", rmw_qos_profile_services_default,
      client_group);
  std::atomic_bool answered{false};
  rclcpp::TimerBase::SharedPtr timer;
  timer = node->create_wall_timer(1ms, [&]() {
        timer->cancel();
        auto future = client->async_send_request(std::make_shared<std_srvs::srv::Trigger::Request>());
        answered = future.wait_for(5s) == std::future_status::ready && future.get()->success;
        rclcpp::shutdown();
      });
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 3);
  executor.add_node(node);
  auto start = std::chrono::steady_clock::now();
  executor.spin();
  EXPECT_TRUE(answered.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Signals, SigintShutsTheDefaultContextDown)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("signal_test");
  std::thread raiser([]() {
      std::this_thread::sleep_for(100ms);
      std::raise(SIGINT);
    });
  rclcpp::spin(node);
  raiser.join();
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_EQ(rclcpp::contexts::get_global_default_context()->shutdown_reason(), "signal handler");
  rclcpp::shutdown();
}

// A program that handles the signals itself starts ROS with SignalHandlerOptions::None: init leaves every signal
// disposition as it found it, and a SIGINT reaches the program's own handler, not the context.
TEST(Signals, InitWithoutSignalHandlersInstallsNone)
{
  static std::atomic<int> own_handler_calls{0};
  struct sigaction own {};
  own.sa_handler = [](int) {own_handler_calls.fetch_add(1);};
  sigemptyset(&own.sa_mask);
  struct sigaction before_int {}, before_term {};
  ASSERT_EQ(sigaction(SIGINT, &own, &before_int), 0);
  ASSERT_EQ(sigaction(SIGTERM, &own, &before_term), 0);

  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  EXPECT_FALSE(rclcpp::signal_handlers_installed());
  EXPECT_EQ(rclcpp::get_current_signal_handler_options(), rclcpp::SignalHandlerOptions::None);
  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(signal_number, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, own.sa_handler) << signal_number;
  }
  std::raise(SIGINT);
  EXPECT_EQ(own_handler_calls.load(), 1);
  EXPECT_TRUE(rclcpp::ok());
  rclcpp::shutdown();

  sigaction(SIGINT, &before_int, nullptr);
  sigaction(SIGTERM, &before_term, nullptr);
}

// Once the context is shut down (a SIGINT), no executor can be made on it: rcl refuses the guard conditions it is
// built with. The free spin functions make one on every call and throw too; an executor made before keeps
// working and returns at once. After a new init executors can be made again.
TEST(Shutdown, ExecutorsMadeAfterShutdownThrowAsRclDoes)
{
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("late_executor_test");
  rclcpp::executors::SingleThreadedExecutor early;
  early.add_node(node);
  std::promise<void> never;
  auto future = never.get_future().share();
  rclcpp::shutdown();

  const std::string text = "failed to create guard condition: the given context is not valid, either rcl_init() was "
    "not called or rcl_shutdown() was called";
  const std::vector<std::pair<const char *, std::function<void()>>> late{
    {"SingleThreadedExecutor", [] {rclcpp::executors::SingleThreadedExecutor e;}},
    {"MultiThreadedExecutor", [] {rclcpp::executors::MultiThreadedExecutor e;}},
    {"spin_some(node)", [&] {rclcpp::spin_some(node);}},
    {"spin(node)", [&] {rclcpp::spin(node);}},
    {"spin_until_future_complete(node, ...)", [&] {rclcpp::spin_until_future_complete(node, future, 10ms);}},
  };
  for (const auto & c : late) {
    try {
      c.second();
      ADD_FAILURE() << c.first << " did not throw";
    } catch (const rclcpp::exceptions::RCLError & e) {
      EXPECT_EQ(std::string(e.what()), text) << c.first;
    }
  }

  early.spin_some();
  EXPECT_EQ(early.spin_until_future_complete(future, 10ms), rclcpp::FutureReturnCode::INTERRUPTED);
  early.remove_node(node);
  node.reset();

  rclcpp::init(0, nullptr);
  EXPECT_NO_THROW(rclcpp::executors::SingleThreadedExecutor());
  rclcpp::shutdown();
}

// Before its context is initialised no executor can be made either (Humble's executor builds its guard conditions
// on the context's rcl context, which init creates): a fixture that holds an executor as a member, made before its
// SetUp calls rclcpp::init, fails there. Once the context is initialised the executor is made.
TEST(Shutdown, ExecutorsMadeBeforeInitThrowAsRclDoes)
{
  struct Case
  {
    const char * name;
    std::function<void(const rclcpp::ExecutorOptions &)> make;
  };
  const Case cases[] = {
    {"SingleThreadedExecutor", [](const rclcpp::ExecutorOptions & o) {rclcpp::executors::SingleThreadedExecutor e(o);}},
    {"MultiThreadedExecutor", [](const rclcpp::ExecutorOptions & o) {rclcpp::executors::MultiThreadedExecutor e(o);}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    rclcpp::ExecutorOptions options;
    options.context = std::make_shared<rclcpp::Context>();
    try {
      c.make(options);
      ADD_FAILURE() << "made before init";
    } catch (const rclcpp::exceptions::RCLInvalidArgument & e) {
      EXPECT_EQ(std::string(e.what()), "failed to create guard condition: context argument is null");
    }
    options.context->init(0, nullptr);
    EXPECT_NO_THROW(c.make(options));
    options.context->shutdown("test over");

    options.context = nullptr;
    EXPECT_THROW(c.make(options), std::invalid_argument);
  }
}

// Pre-shutdown callbacks run while the context is still valid, so a spinning executor is still spinning on what
// they use; on-shutdown callbacks run once it is not. A removed callback is not run.
TEST(Shutdown, PreShutdownCallbacksRunFirstWhileTheContextIsValid)
{
  auto context = std::make_shared<rclcpp::Context>();
  context->init(0, nullptr);
  std::vector<std::string> calls;
  auto pre = context->add_pre_shutdown_callback([&]() {
        calls.push_back(std::string("pre valid=") + (context->is_valid() ? "1" : "0"));
      });
  auto removed = context->add_pre_shutdown_callback([&]() {calls.push_back("removed");});
  context->add_on_shutdown_callback([&]() {
      calls.push_back(std::string("on valid=") + (context->is_valid() ? "1" : "0"));
    });
  EXPECT_EQ(context->get_pre_shutdown_callbacks().size(), 2u);
  EXPECT_TRUE(context->remove_pre_shutdown_callback(removed));
  EXPECT_FALSE(context->remove_pre_shutdown_callback(removed));
  EXPECT_TRUE(context->shutdown("test"));
  EXPECT_EQ(calls, (std::vector<std::string>{"pre valid=1", "on valid=0"}));
  EXPECT_FALSE(context->shutdown("again"));
  EXPECT_EQ(calls.size(), 2u);
  (void)pre;
}

}  // namespace
