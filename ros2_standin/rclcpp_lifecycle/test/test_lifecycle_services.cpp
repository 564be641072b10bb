// The communication interface of a lifecycle node: its services and transition events, seen from another node.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lifecycle_msgs/msg/state.hpp"
#include "lifecycle_msgs/msg/transition.hpp"
#include "lifecycle_msgs/msg/transition_event.hpp"
#include "lifecycle_msgs/srv/change_state.hpp"
#include "lifecycle_msgs/srv/get_available_states.hpp"
#include "lifecycle_msgs/srv/get_available_transitions.hpp"
#include "lifecycle_msgs/srv/get_state.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"

namespace
{

using namespace std::chrono_literals;
using lifecycle_msgs::msg::State;
using lifecycle_msgs::msg::Transition;
using lifecycle_msgs::msg::TransitionEvent;
using lifecycle_msgs::srv::ChangeState;
using lifecycle_msgs::srv::GetAvailableStates;
using lifecycle_msgs::srv::GetAvailableTransitions;
using lifecycle_msgs::srv::GetState;

// Each test gets a new managed lifecycle node in the /robot namespace and a separate plain node.
// All service calls and the event subscription go through client_node_, so the managed node's
// interface is seen from another node. One single-threaded executor spins both nodes.
class ServicesFixture : public ::testing::Test
{
protected:
  // rclcpp is initialised once for the whole suite, so both tests share one context while their
  // nodes are made again in each SetUp.
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  void SetUp() override
  {
    managed_ = std::make_shared<rclcpp_lifecycle::LifecycleNode>("managed", "/robot");
    // The activate callback reads activate_result_ when the transition runs, so a test can switch
    // it between calls to make one activation fail and the next succeed.
    managed_->register_on_activate([this](const rclcpp_lifecycle::State &) {
        return activate_result_;
      });
    client_node_ = std::make_shared<rclcpp::Node>("lifecycle_client");
    // Events are appended to received_events_ in arrival order, and only while the executor spins.
    events_ = client_node_->create_subscription<TransitionEvent>("/robot/managed/transition_event",
        rclcpp::QoS(10), [this](const TransitionEvent & event) {received_events_.push_back(event);});
    // The lifecycle node joins the executor through its node-base interface. With both nodes on
    // one executor, the spin in call() serves the request and the reply alike.
    executor_.add_node(managed_->get_node_base_interface());
    executor_.add_node(client_node_);
  }

  // Each call makes a new client, waits up to 5 s for the service, then spins until the reply
  // arrives or 5 s pass. Failures are recorded with EXPECT, so the test goes on. The default
  // request is default-constructed.
  template<typename ServiceT>
  typename ServiceT::Response::SharedPtr call(const std::string & name,
    typename ServiceT::Request::SharedPtr request = std::make_shared<typename ServiceT::Request>())
  {
    auto client = client_node_->create_client<ServiceT>(name);
    EXPECT_TRUE(client->wait_for_service(5s));
    auto future = client->async_send_request(request);
    EXPECT_EQ(executor_.spin_until_future_complete(future, 5s), rclcpp::FutureReturnCode::SUCCESS);
    return future.get();
  }

  // Returns only the response's success flag; with id 0 the label alone names the transition, as
  // the test relies on.
  bool change_state(uint8_t id, const std::string & label = "")
  {
    auto request = std::make_shared<ChangeState::Request>();
    request->transition.id = id;
    request->transition.label = label;
    return call<ChangeState>("/robot/managed/change_state", request)->success;
  }

  uint8_t current_state() {return call<GetState>("/robot/managed/get_state")->current_state.id;}

  // SUCCESS by default, so configure and activate succeed unless a test changes it.
  rclcpp_lifecycle::LifecycleNode::CallbackReturn activate_result_ =
    rclcpp_lifecycle::LifecycleNode::CallbackReturn::SUCCESS;
  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> managed_;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp::Subscription<TransitionEvent>::SharedPtr events_;
  std::vector<TransitionEvent> received_events_;
  rclcpp::executors::SingleThreadedExecutor executor_;
};

TEST_F(ServicesFixture, ChangeStateReportsTheCallbackResult)
{
  // Transition events are volatile: let the event subscription match the node's publisher first.
  auto matched_by = std::chrono::steady_clock::now() + 5s;
  while (events_->get_publisher_count() == 0 && std::chrono::steady_clock::now() < matched_by) {
    executor_.spin_some(10ms);
  }
  // Exactly one publisher, the managed node's, must have matched before any transition is
  // requested.
  ASSERT_EQ(events_->get_publisher_count(), 1u);
  EXPECT_EQ(current_state(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_FALSE(change_state(Transition::TRANSITION_ACTIVATE));  // not from unconfigured
  // Naming the transition by label is refused as well from unconfigured.
  EXPECT_FALSE(change_state(0, "activate"));
  EXPECT_EQ(current_state(), State::PRIMARY_STATE_UNCONFIGURED);

  EXPECT_TRUE(change_state(Transition::TRANSITION_CONFIGURE));
  // The refused activation returns false and leaves the node in inactive, as checked next.
  activate_result_ = rclcpp_lifecycle::LifecycleNode::CallbackReturn::FAILURE;
  EXPECT_FALSE(change_state(0, "activate"));
  EXPECT_EQ(current_state(), State::PRIMARY_STATE_INACTIVE);
  activate_result_ = rclcpp_lifecycle::LifecycleNode::CallbackReturn::SUCCESS;
  EXPECT_TRUE(change_state(0, "activate"));  // the label picks the transition
  EXPECT_EQ(current_state(), State::PRIMARY_STATE_ACTIVE);
  // The service answer and the node's own view must agree.
  EXPECT_EQ(managed_->get_current_state().id(), State::PRIMARY_STATE_ACTIVE);

  auto transitions = call<GetAvailableTransitions>("/robot/managed/get_available_transitions");
  // From active the test expects two transitions, deactivate first, then active shutdown.
  ASSERT_EQ(transitions->available_transitions.size(), 2u);
  EXPECT_EQ(transitions->available_transitions[0].transition.label, "deactivate");
  EXPECT_EQ(transitions->available_transitions[0].goal_state.label, "deactivating");
  EXPECT_EQ(transitions->available_transitions[1].transition.id, Transition::TRANSITION_ACTIVE_SHUTDOWN);
  // The graph service answers with the GetAvailableTransitions type; the whole graph is expected
  // to hold 25 transitions and 10 states.
  EXPECT_EQ(call<GetAvailableStates>("/robot/managed/get_available_states")->available_states.size(), 10u);
  EXPECT_EQ(call<GetAvailableTransitions>("/robot/managed/get_transition_graph")->available_transitions.size(),
    25u);

  // configure: unconfigured -> configuring -> inactive, a failed activation, then a successful one.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Six events are expected, two per performed transition: its start, then the result of its
  // callback. The transitions are configure, the failed activate and the successful one, giving
  // indices 0–1, 2–3 and 4–5. The refused requests add none.
  while (received_events_.size() < 6 && std::chrono::steady_clock::now() < deadline) {
    executor_.spin_some(10ms);
  }
  ASSERT_EQ(received_events_.size(), 6u);
  EXPECT_EQ(received_events_[0].transition.label, "configure");
  EXPECT_EQ(received_events_[0].start_state.label, "unconfigured");
  EXPECT_EQ(received_events_[0].goal_state.label, "configuring");
  EXPECT_EQ(received_events_[1].transition.id, Transition::TRANSITION_ON_CONFIGURE_SUCCESS);
  EXPECT_EQ(received_events_[1].goal_state.id, State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(received_events_[3].transition.id, Transition::TRANSITION_ON_ACTIVATE_FAILURE);
  EXPECT_EQ(received_events_[3].goal_state.id, State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(received_events_[5].goal_state.id, State::PRIMARY_STATE_ACTIVE);
}

TEST_F(ServicesFixture, WithoutTheCommunicationInterfaceThereAreNoServices)
{
  // The last constructor argument turns the communication interface off for this node.
  auto quiet = std::make_shared<rclcpp_lifecycle::LifecycleNode>("quiet", "/robot", rclcpp::NodeOptions(), false);
  auto client = client_node_->create_client<GetState>("/robot/quiet/get_state");
  // The short bound suffices because the service is expected never to appear.
  EXPECT_FALSE(client->wait_for_service(300ms));
  // The managed node's service still answers, so the client node itself is working.
  EXPECT_TRUE(call<GetState>("/robot/managed/get_state"));
}

}  // namespace
