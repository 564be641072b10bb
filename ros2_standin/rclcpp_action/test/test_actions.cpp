// Action servers and clients over the middleware: goals accepted, refused, executed with feedback, succeeded,
// aborted and canceled; illegal transitions; dropped handles; results kept and expired; names and types on the
// wire as a ROS 2 peer sees them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "control_msgs/action/gripper_command.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

namespace
{

using namespace std::chrono_literals;
using Action = control_msgs::action::GripperCommand;
using ServerHandle = rclcpp_action::ServerGoalHandle<Action>;
using ClientHandle = rclcpp_action::ClientGoalHandle<Action>;

// Each test starts a fresh rclcpp context and spins one executor holding both the server and
// client nodes, so a single spin_once serves both sides.
class ActionFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    executor_.emplace();
    server_node_ = std::make_shared<rclcpp::Node>("gripper_server");
    client_node_ = std::make_shared<rclcpp::Node>("gripper_client");
    executor_->add_node(server_node_);
    executor_->add_node(client_node_);
  }

  void TearDown() override
  {
    // Releases happen in the reverse order of SetUp: handles, client and server go while the nodes
    // and context still exist, and the executor goes before shutdown.
    handles_.clear();
    client_.reset();
    server_.reset();
    executor_->remove_node(server_node_);
    executor_->remove_node(client_node_);
    server_node_.reset();
    client_node_.reset();
    executor_.reset();
    rclcpp::shutdown();
  }

  // A server on "~/command" that answers goals with `goal_response`, cancels with `cancel_response` and keeps the
  // handles of accepted goals (unless told to drop them).
  void MakeServer(rcl_action_server_options_t options = rcl_action_server_get_default_options())
  {
    // The goal handler records each requested position and answers with goal_response_. The cancel
    // handler counts calls. The accepted callback notes whether the goal was already executing at
    // that moment.
    server_ = rclcpp_action::create_server<Action>(server_node_, "~/command",
        [this](const rclcpp_action::GoalUUID &, std::shared_ptr<const Action::Goal> goal) {
          goals_seen_.push_back(goal->command.position);
          return goal_response_;
        },
        [this](std::shared_ptr<ServerHandle>) {
          ++cancels_seen_;
          return cancel_response_;
        },
        [this](std::shared_ptr<ServerHandle> handle) {
          executing_at_accept_.push_back(handle->is_executing());
          if (keep_handles_) {
            handles_.push_back(handle);
          }
        },
        options);
    client_ = rclcpp_action::create_client<Action>(client_node_, "/gripper_server/command");
    // The test fails here if the client has not discovered the server within the default 5 s
    // bound.
    ASSERT_TRUE(SpinUntil([&] {return client_->action_server_is_ready();}));
  }

  // Spins in slices of up to 20 ms until the condition holds or the bound passes, then returns the
  // condition's final value for the caller to assert on.
  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound = 5000ms)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      executor_->spin_once(20ms);
    }
    return condition();
  }

  template<typename FutureT>
  auto Wait(FutureT future)
  {
    // EXPECT rather than ASSERT, so a timeout is recorded but the helper still returns the value.
    EXPECT_EQ(executor_->spin_until_future_complete(future, 5s), rclcpp::FutureReturnCode::SUCCESS);
    return future.get();
  }

  // Sends a goal and waits for the handle; the result (when one arrives) lands in `result_`.
  ClientHandle::SharedPtr Send(double position)
  {
    Action::Goal goal;
    goal.command.position = position;
    rclcpp_action::Client<Action>::SendGoalOptions options;
    options.feedback_callback = [this](ClientHandle::SharedPtr, const std::shared_ptr<const Action::Feedback> f) {
        feedback_.push_back(f->position);
      };
    options.result_callback = [this](const ClientHandle::WrappedResult & result) {results_.push_back(result);};
    // Returns the client handle, or null if the goal was refused.
    return Wait(client_->async_send_goal(goal, options));
  }

  // Made after init: an executor cannot be made on a context that was shut down (the test before).
  std::optional<rclcpp::executors::SingleThreadedExecutor> executor_;
  rclcpp::Node::SharedPtr server_node_;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp_action::Server<Action>::SharedPtr server_;
  rclcpp_action::Client<Action>::SharedPtr client_;
  rclcpp_action::GoalResponse goal_response_ = rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
  rclcpp_action::CancelResponse cancel_response_ = rclcpp_action::CancelResponse::ACCEPT;
  // When false, the accepted callback lets its handle go, leaving no user reference to the goal.
  bool keep_handles_ = true;
  std::vector<double> goals_seen_;
  std::vector<bool> executing_at_accept_;
  int cancels_seen_ = 0;
  std::vector<std::shared_ptr<ServerHandle>> handles_;
  std::vector<double> feedback_;
  std::vector<ClientHandle::WrappedResult> results_;
};

TEST_F(ActionFixture, GoalIsExecutedWithFeedbackAndSucceeds)
{
  MakeServer();
  auto goal = Send(0.04);
  ASSERT_NE(goal, nullptr);
  EXPECT_EQ(goals_seen_, std::vector<double>{0.04});
  ASSERT_EQ(handles_.size(), 1u);
  EXPECT_EQ(executing_at_accept_, std::vector<bool>{true});  // executing before the accepted callback runs
  EXPECT_EQ(handles_[0]->get_goal_id(), goal->get_goal_id());
  EXPECT_EQ(handles_[0]->get_goal()->command.position, 0.04);
  // Positive because the server stamps the goal with its clock when it accepts it.
  EXPECT_GT(goal->get_goal_stamp().nanoseconds(), 0);
  EXPECT_TRUE(goal->is_result_aware());

  // Both messages are published before any spin and must arrive in order.
  for (double p : {0.01, 0.02}) {
    auto feedback = std::make_shared<Action::Feedback>();
    feedback->position = p;
    handles_[0]->publish_feedback(feedback);
  }
  ASSERT_TRUE(SpinUntil([&] {return feedback_.size() == 2u;}));
  EXPECT_EQ(feedback_, (std::vector<double>{0.01, 0.02}));
  EXPECT_TRUE(results_.empty());  // the result request waits for the end of the goal

  auto result = std::make_shared<Action::Result>();
  result->position = 0.039;
  result->reached_goal = true;
  handles_[0]->succeed(result);
  // succeed() makes the handle inactive at once, before any spinning.
  EXPECT_FALSE(handles_[0]->is_active());
  ASSERT_TRUE(SpinUntil([&] {return results_.size() == 1u;}));
  EXPECT_EQ(results_[0].code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(results_[0].goal_id, goal->get_goal_id());
  EXPECT_EQ(results_[0].result->position, 0.039);
  EXPECT_TRUE(results_[0].result->reached_goal);
  EXPECT_EQ(goal->get_status(), action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
  // The result is kept: a later request gets it at once (through a client that never saw the goal).
  auto other = rclcpp::Node::make_shared("late_client");
  executor_->add_node(other);
  // A plain service client on the get_result endpoint, bypassing the action client.
  auto raw = other->create_client<Action::Impl::GetResultService>("/gripper_server/command/_action/get_result");
  ASSERT_TRUE(SpinUntil([&] {return raw->service_is_ready();}));
  auto request = std::make_shared<Action::Impl::GetResultService::Request>();
  request->goal_id.uuid = goal->get_goal_id();
  auto response = Wait(raw->async_send_request(request).share());
  EXPECT_EQ(response->status, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
  EXPECT_EQ(response->result.position, 0.039);
  executor_->remove_node(other);
}

TEST_F(ActionFixture, RefusedGoalGivesNoHandle)
{
  MakeServer();
  // Set after MakeServer; the handler reads it on every call, so the next goal is refused.
  goal_response_ = rclcpp_action::GoalResponse::REJECT;
  int responses = 0;
  rclcpp_action::Client<Action>::SendGoalOptions options;
  // On refusal, the response callback runs exactly once, with a null handle.
  options.goal_response_callback = [&](ClientHandle::SharedPtr handle) {
      ++responses;
      EXPECT_EQ(handle, nullptr);
    };
  EXPECT_EQ(Wait(client_->async_send_goal(Action::Goal(), options)), nullptr);
  EXPECT_EQ(responses, 1);
  EXPECT_TRUE(handles_.empty());
}

TEST_F(ActionFixture, CancelAcceptedEndsCanceledAndCancelRefusedLeavesTheGoal)
{
  MakeServer();
  auto first = Send(0.01);
  auto second = Send(0.02);
  ASSERT_EQ(handles_.size(), 2u);

  cancel_response_ = rclcpp_action::CancelResponse::REJECT;
  // The only selected goal is refused by the user, so the whole request is ERROR_REJECTED and the
  // goal keeps executing.
  auto refused = Wait(client_->async_cancel_goal(first));
  EXPECT_EQ(refused->return_code, action_msgs::srv::CancelGoal::Response::ERROR_REJECTED);
  EXPECT_TRUE(refused->goals_canceling.empty());
  EXPECT_TRUE(handles_[0]->is_executing());

  cancel_response_ = rclcpp_action::CancelResponse::ACCEPT;
  auto accepted = Wait(client_->async_cancel_goal(first));
  EXPECT_EQ(accepted->return_code, action_msgs::srv::CancelGoal::Response::ERROR_NONE);
  ASSERT_EQ(accepted->goals_canceling.size(), 1u);
  EXPECT_EQ(accepted->goals_canceling[0].goal_id.uuid, first->get_goal_id());
  EXPECT_TRUE(handles_[0]->is_canceling());
  EXPECT_TRUE(handles_[1]->is_executing());
  ASSERT_TRUE(SpinUntil([&] {return first->get_status() == action_msgs::msg::GoalStatus::STATUS_CANCELING;}));

  // The first goal ends canceled, so cancel-all below selects only the second, still executing,
  // goal.
  handles_[0]->canceled(std::make_shared<Action::Result>());
  // A goal being canceled may still succeed.
  auto all = Wait(client_->async_cancel_all_goals());
  ASSERT_EQ(all->goals_canceling.size(), 1u);
  handles_[1]->succeed(std::make_shared<Action::Result>());
  ASSERT_TRUE(SpinUntil([&] {return results_.size() == 2u;}));
  EXPECT_EQ(results_[0].code, rclcpp_action::ResultCode::CANCELED);
  EXPECT_EQ(results_[1].code, rclcpp_action::ResultCode::SUCCEEDED);
  // The handler ran three times: the refusal, the accepted cancel of the first goal and cancel-all
  // for the second. The final cancel-all below selects nothing and so never reaches it.
  EXPECT_EQ(cancels_seen_, 3);
  // Nothing left to cancel; a finished goal is no longer the client's.
  EXPECT_EQ(Wait(client_->async_cancel_all_goals())->return_code,
    action_msgs::srv::CancelGoal::Response::ERROR_REJECTED);
  EXPECT_THROW(client_->async_cancel_goal(first), rclcpp_action::exceptions::UnknownGoalHandleError);
  EXPECT_THROW(client_->async_get_result(second), rclcpp_action::exceptions::UnknownGoalHandleError);
}

TEST_F(ActionFixture, IllegalTransitionsThrowAndDeferredGoalsWaitForExecute)
{
  // With deferral, the goal stays ACCEPTED until its handle calls execute().
  goal_response_ = rclcpp_action::GoalResponse::ACCEPT_AND_DEFER;
  MakeServer();
  auto goal = Send(0.03);
  ASSERT_EQ(handles_.size(), 1u);
  auto & handle = handles_[0];
  EXPECT_TRUE(handle->is_active());
  EXPECT_FALSE(handle->is_executing());
  auto result = std::make_shared<Action::Result>();
  // From ACCEPTED, the table accepts none of succeed, abort or canceled, so each throws and the
  // state stays ACCEPTED.
  EXPECT_THROW(handle->succeed(result), rclcpp::exceptions::RCLError);
  EXPECT_THROW(handle->abort(result), rclcpp::exceptions::RCLError);
  EXPECT_THROW(handle->canceled(result), rclcpp::exceptions::RCLError);
  handle->execute();
  // EXECUTING accepts neither a second EXECUTE nor CANCELED without passing through CANCELING
  // first.
  EXPECT_THROW(handle->execute(), rclcpp::exceptions::RCLError);
  EXPECT_THROW(handle->canceled(result), rclcpp::exceptions::RCLError);
  handle->abort(result);
  // ABORTED is terminal and accepts no further event.
  EXPECT_THROW(handle->succeed(result), rclcpp::exceptions::RCLError);
  EXPECT_THROW(handle->abort(result), rclcpp::exceptions::RCLError);
  ASSERT_TRUE(SpinUntil([&] {return results_.size() == 1u;}));
  EXPECT_EQ(results_[0].code, rclcpp_action::ResultCode::ABORTED);
}

TEST_F(ActionFixture, DroppingTheLastHandleCancelsTheGoal)
{
  // The accepted callback drops its handle at once; the goal must still end, as canceled with a
  // default-built result.
  keep_handles_ = false;
  MakeServer();
  auto goal = Send(0.05);
  ASSERT_NE(goal, nullptr);
  ASSERT_TRUE(SpinUntil([&] {return results_.size() == 1u;}));
  EXPECT_EQ(results_[0].code, rclcpp_action::ResultCode::CANCELED);
  EXPECT_EQ(results_[0].result->position, 0.0);
}

// Once the context is shut down the server is invalid: ending a goal changes its state but publishing the
// result throws, feedback throws, and a goal ended that way leaves its handle with nothing to publish.
TEST_F(ActionFixture, AfterShutdownPublishingThrowsAndAnEndedGoalIsTerminal)
{
  MakeServer();
  Send(0.01);
  Send(0.02);
  Send(0.03);
  ASSERT_EQ(handles_.size(), 3u);
  // The context is shut down while all three goals are executing; nothing is spun after this.
  rclcpp::shutdown();

  auto result = std::make_shared<Action::Result>();
  EXPECT_THROW(handles_[0]->publish_feedback(std::make_shared<Action::Feedback>()), rclcpp::exceptions::RCLError);
  // Each case ends one goal and must throw the server's runtime_error with its exact message. No
  // exception at all, or an RCLError, counts as a failure.
  struct Case {const char * name; std::function<void(ServerHandle &)> end;};
  const std::vector<Case> cases{
    {"abort", [&](ServerHandle & h) {h.abort(result);}},
    {"succeed", [&](ServerHandle & h) {h.succeed(result);}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    try {
      cases[i].end(*handles_[i]);
      ADD_FAILURE() << cases[i].name << " published a result after shutdown";
    } catch (const rclcpp::exceptions::RCLError & e) {
      ADD_FAILURE() << cases[i].name << ": " << e.what();
    } catch (const std::runtime_error & e) {
      EXPECT_STREQ(e.what(), "Asked to publish result for goal that does not exist") << cases[i].name;
    }
    // The test expects the goal to be terminal even though publishing its result failed.
    EXPECT_FALSE(handles_[i]->is_active()) << cases[i].name;
  }
  EXPECT_THROW(handles_[2]->abort(result), std::runtime_error);
  EXPECT_FALSE(handles_[2]->is_active());
  handles_.clear();  // every goal has ended: no destructor publishes, the process goes on
}

TEST_F(ActionFixture, HandlesOutliveTheServerWithoutHarm)
{
  MakeServer();
  auto goal = Send(0.05);
  ASSERT_EQ(handles_.size(), 1u);
  // The server is dropped while a handle is still held; feedback and succeed must then return
  // without throwing, and the goal must end.
  server_.reset();
  handles_[0]->publish_feedback(std::make_shared<Action::Feedback>());
  handles_[0]->succeed(std::make_shared<Action::Result>());
  EXPECT_FALSE(handles_[0]->is_active());
}

TEST_F(ActionFixture, FinishedGoalsExpireAfterTheResultTimeOut)
{
  auto options = rcl_action_server_get_default_options();
  // A short time-out so expiry happens within the test's spin bound.
  options.result_timeout.nanoseconds = RCL_MS_TO_NS(300);
  MakeServer(options);
  auto raw = client_node_->create_client<Action::Impl::GetResultService>("/gripper_server/command/_action/get_result");
  auto status_of = [&](const rclcpp_action::GoalUUID & uuid) {
      auto request = std::make_shared<Action::Impl::GetResultService::Request>();
      request->goal_id.uuid = uuid;
      return Wait(raw->async_send_request(request).share())->status;
    };
  ASSERT_TRUE(SpinUntil([&] {return raw->service_is_ready();}));
  rclcpp_action::GoalUUID unknown{};
  // A nonzero byte keeps the id from being all zeros; the server answers STATUS_UNKNOWN without
  // waiting.
  unknown[0] = 7;
  EXPECT_EQ(status_of(unknown), action_msgs::msg::GoalStatus::STATUS_UNKNOWN);

  auto goal = Send(0.02);
  auto id = goal->get_goal_id();
  handles_[0]->succeed(std::make_shared<Action::Result>());
  ASSERT_TRUE(SpinUntil([&] {return results_.size() == 1u;}));
  // Taken after the result arrived, which is later than the server's acceptance stamp, so the
  // elapsed time measured below is under the goal's real age; 200 ms leaves slack against the 300
  // ms time-out.
  auto accepted_at = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(id), action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
  // The executor wakes for the expiry by itself: spinning alone makes the goal go.
  ASSERT_TRUE(SpinUntil([&] {return status_of(id) == action_msgs::msg::GoalStatus::STATUS_UNKNOWN;}, 3000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - accepted_at, 200ms);
}

// A raw Fast DDS participant: the names and types a ROS 2 peer would look for match the action's endpoints.
class RawType : public eprosima::fastdds::dds::TopicDataType
{
public:
  // The type is only named: matching endpoints needs the name, and no sample is ever written or
  // read, so serialization never runs.
  explicit RawType(const std::string & name)
  {
    setName(name.c_str());
    m_typeSize = 1024;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void *, eprosima::fastrtps::rtps::SerializedPayload_t *) override {return false;}
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t *, void *) override {return false;}
  std::function<uint32_t()> getSerializedSizeProvider(void *) override {return []() {return 0u;};}
  void * createData() override {return nullptr;}
  void deleteData(void *) override {}
  bool getKey(void *, eprosima::fastrtps::rtps::InstanceHandle_t *, bool) override {return false;}
};

TEST_F(ActionFixture, WireNamesAndTypesAreThoseOfRos2Actions)
{
  MakeServer();
  namespace dds = eprosima::fastdds::dds;
  auto factory = dds::DomainParticipantFactory::get_instance();
  dds::DomainParticipant * participant = factory->create_participant(0, dds::PARTICIPANT_QOS_DEFAULT);
  ASSERT_NE(participant, nullptr);
  dds::Publisher * publisher = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  dds::Subscriber * subscriber = participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  struct Endpoint {std::string topic; std::string type; bool reader; bool transient_local;};
  const std::string base = "/gripper_server/command/_action/";
  const std::string t = "control_msgs::action::dds_::GripperCommand_";
  // These are ROS 2's conventions: "rq" prefixes request topics, "rr" reply topics and "rt" plain
  // topics, and type names sit in a dds_ namespace with a trailing underscore. The raw peer writes
  // requests and reads replies, feedback and status.
  const std::vector<Endpoint> endpoints{
    {"rq" + base + "send_goalRequest", t + "SendGoal_Request_", false, false},
    {"rr" + base + "send_goalReply", t + "SendGoal_Response_", true, false},
    {"rq" + base + "cancel_goalRequest", "action_msgs::srv::dds_::CancelGoal_Request_", false, false},
    {"rr" + base + "cancel_goalReply", "action_msgs::srv::dds_::CancelGoal_Response_", true, false},
    {"rq" + base + "get_resultRequest", t + "GetResult_Request_", false, false},
    {"rr" + base + "get_resultReply", t + "GetResult_Response_", true, false},
    {"rt" + base + "feedback", t + "FeedbackMessage_", true, false},
    {"rt" + base + "status", "action_msgs::msg::dds_::GoalStatusArray_", true, true},
  };
  std::vector<dds::DataReader *> readers;
  std::vector<dds::DataWriter *> writers;
  for (const auto & e : endpoints) {
    dds::TypeSupport type(new RawType(e.type));
    type.register_type(participant);
    dds::Topic * topic = participant->create_topic(e.topic, e.type, dds::TOPIC_QOS_DEFAULT);
    ASSERT_NE(topic, nullptr) << e.topic;
    if (e.reader) {
      dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
      // Reliable on both sides, as the service and default profiles used by the server are.
      qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
      qos.durability().kind = e.transient_local ? dds::TRANSIENT_LOCAL_DURABILITY_QOS : dds::VOLATILE_DURABILITY_QOS;
      readers.push_back(subscriber->create_datareader(topic, qos));
      writers.push_back(nullptr);
    } else {
      dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
      qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
      writers.push_back(publisher->create_datawriter(topic, qos));
      readers.push_back(nullptr);
    }
  }
  auto matched = [&](size_t i) {
      if (readers[i]) {
        dds::SubscriptionMatchedStatus st;
        readers[i]->get_subscription_matched_status(st);
        // current_count above zero means at least one of the server's endpoints has matched.
        return st.current_count > 0;
      }
      dds::PublicationMatchedStatus st;
      writers[i]->get_publication_matched_status(st);
      return st.current_count > 0;
    };
  for (size_t i = 0; i < endpoints.size(); ++i) {
    // Spinning keeps the server side serviced while discovery runs; each endpoint gets the default
    // 5 s bound.
    EXPECT_TRUE(SpinUntil([&] {return matched(i);})) << endpoints[i].topic;
  }
  // Entities are deleted before the participant, which the factory will not remove while it still
  // contains them.
  participant->delete_contained_entities();
  factory->delete_participant(participant);
}

}  // namespace
