// Parameters as ROS 2 Humble handles them: overrides from the command line and the node options, static typing and
// its exceptions, read-only parameters, ranges and set-parameter callbacks; node names and namespaces.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"
#include "rclcpp/rclcpp.hpp"

namespace
{

using rclcpp::exceptions::InvalidParameterTypeException;

// Initialises the default context with a command line for each test and shuts it down afterwards.
class InitWithArguments : public ::testing::Test
{
protected:
  // Init takes the list by value so that the program name can be put in front without changing the
  // caller's list.
  void Init(std::vector<const char *> args)
  {
    // rclcpp::init reads argv[0] as the program name, so a placeholder goes first; for example,
    // Init({"--ros-args", "-p", "a:=1"}) passes argc 4 with "prog" at index 0.
    args.insert(args.begin(), "prog");
    rclcpp::init(static_cast<int>(args.size()), args.data());
  }
  // Shutting down the default context after every test lets the next test call init again; a
  // second init on a live context throws ContextAlreadyInitialized, as the Init test checks.
  void TearDown() override {rclcpp::shutdown();}
};

TEST_F(InitWithArguments, OverridesReplaceDefaultsWhenTheTypeMatches)
{
  // The rule "other:x:=1" is scoped to a node named other, so it does not reach waiter, which
  // keeps its default of 7.
  Init({"--ros-args", "-p", "timeout_sec:=2.5", "-p", "name:=left", "-p", "other:x:=1"});
  auto node = std::make_shared<rclcpp::Node>("waiter");
  EXPECT_DOUBLE_EQ(node->declare_parameter("timeout_sec", 30.0), 2.5);
  EXPECT_EQ(node->declare_parameter("name", std::string("right")), "left");
  EXPECT_EQ(node->declare_parameter("x", int64_t{7}), 7);  // the override names another node
  // The fourth argument asks to ignore overrides; no override names "ignored", so the default true
  // comes back.
  EXPECT_EQ(node->declare_parameter("ignored", true, rcl_interfaces::msg::ParameterDescriptor(), true), true);
  EXPECT_EQ(node->get_parameter("timeout_sec").as_double(), 2.5);
  // use_sim_time is declared by the node itself without any declare_parameter call here.
  EXPECT_TRUE(node->has_parameter("use_sim_time"));
}

TEST_F(InitWithArguments, OverrideOfAnotherTypeThrowsAsHumbleDoes)
{
  // "5" is read as an integer, not a double, so the override's type differs from the double
  // default.
  Init({"--ros-args", "-p", "timeout_sec:=5"});
  auto node = std::make_shared<rclcpp::Node>("waiter");
  try {
    // The integer override is not converted to 5.0; the declaration throws instead.
    node->declare_parameter("timeout_sec", 30.0);
    FAIL() << "no exception";
  } catch (const InvalidParameterTypeException & e) {
    EXPECT_STREQ(e.what(),
      "parameter 'timeout_sec' has invalid type: Wrong parameter type, parameter {timeout_sec} is of type "
      "{double}, setting it to {integer} is not allowed.");
  }
  // A failed declaration leaves no parameter behind.
  EXPECT_FALSE(node->has_parameter("timeout_sec"));
}

TEST_F(InitWithArguments, OverrideOrderIsOptionsOverNodeArgumentsOverGlobalArguments)
{
  // a, b and c each get 1 at process level; b and c get 2 from the node's arguments, and c gets 3
  // from an explicit override. Tracing: a→1, b→2, c→3.
  Init({"--ros-args", "-p", "a:=1", "-p", "b:=1", "-p", "c:=1"});
  rclcpp::NodeOptions options;
  options.arguments({"--ros-args", "-p", "b:=2", "-p", "c:=2"});
  options.append_parameter_override("c", int64_t{3});
  auto node = std::make_shared<rclcpp::Node>("n", options);
  EXPECT_EQ(node->declare_parameter("a", int64_t{0}), 1);
  EXPECT_EQ(node->declare_parameter("b", int64_t{0}), 2);
  EXPECT_EQ(node->declare_parameter("c", int64_t{0}), 3);
  // Without global arguments the process command line is not read, so a falls back to its default
  // of 0.
  auto isolated = std::make_shared<rclcpp::Node>("m", rclcpp::NodeOptions().use_global_arguments(false));
  EXPECT_EQ(isolated->declare_parameter("a", int64_t{0}), 0);
}

// A parameter file in the scratch folder, removed at the end of the test.
class ScratchFile
{
public:
  // The descriptor from mkstemps is closed before the text is written through a separate stream;
  // the file stays until the destructor removes it.
  explicit ScratchFile(const std::string & text)
  {
    // mkstemps rewrites the six X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/rclcpp_params_XXXXXX.yaml";
    // 5 is the length of the ".yaml" suffix, which mkstemps keeps after the replaced characters.
    int fd = ::mkstemps(pattern, 5);
    path_ = pattern;
    ::close(fd);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any init reads it.
    std::ofstream(path_) << text;
  }
  ~ScratchFile() {std::remove(path_.c_str());}
  // The pointer comes from path_, so it stays valid only while this object lives.
  const char * path() const {return path_.c_str();}

private:
  std::string path_;
};

TEST_F(InitWithArguments, ParameterFilesOfTheProcessAndOfTheNodeAreApplied)
{
  ScratchFile global(
    "/**:\n  ros__parameters:\n    rate: 10\n    name: global\n"
    "/arm/gripper:\n  ros__parameters:\n    rate: 20\n    limits:\n      max: 1.5\n"
    "picky:\n  ros__parameters:\n    list: []\n");
  ScratchFile local("gripper:\n  ros__parameters:\n    rate: 30\n    name: local\n");
  // Only the global file goes on the process command line; the local file reaches a single node
  // through its options.
  Init({"--ros-args", "--params-file", global.path()});
  auto arm_gripper = std::make_shared<rclcpp::Node>("gripper", "/arm");
  EXPECT_EQ(arm_gripper->declare_parameter("rate", int64_t{0}), 20);
  // The nested key limits under max is declared as the dot-joined name limits.max.
  EXPECT_DOUBLE_EQ(arm_gripper->declare_parameter("limits.max", 0.0), 1.5);
  EXPECT_EQ(arm_gripper->declare_parameter("name", std::string()), "global");
  // The node's own arguments over the process's, the node options over both.
  rclcpp::NodeOptions options;
  options.arguments({"--ros-args", "--params-file", local.path()});
  options.append_parameter_override("name", std::string("options"));
  auto gripper = std::make_shared<rclcpp::Node>("gripper", options);
  EXPECT_EQ(gripper->declare_parameter("rate", int64_t{0}), 30);
  EXPECT_EQ(gripper->declare_parameter("name", std::string()), "options");
  EXPECT_FALSE(gripper->has_parameter("limits.max"));
  // Overrides declared up front when the node asks for it, as controller nodes do.
  auto automatic = std::make_shared<rclcpp::Node>("gripper", "/arm",
      rclcpp::NodeOptions().allow_undeclared_parameters(true)
      .automatically_declare_parameters_from_overrides(true));
  // The override was declared when the node was built, so get_parameter works without a
  // declare_parameter call.
  EXPECT_DOUBLE_EQ(automatic->get_parameter("limits.max").as_double(), 1.5);
  // An empty array is refused when a node takes it, not before.
  EXPECT_THROW(std::make_shared<rclcpp::Node>("picky"), rclcpp::exceptions::InvalidParameterValueException);
  // relaxed matches no section that holds the empty list, so it is built without error; the file
  // was accepted at init and only picky fails.
  EXPECT_NO_THROW(std::make_shared<rclcpp::Node>("relaxed"));
}

TEST_F(InitWithArguments, NodeSelectorsOfParameterRulesNameFullyQualifiedNodes)
{
  Init({"--ros-args", "-p", "gripper:force:=5.0", "-p", "/arm/*:speed:=2", "-p", "/**/gripper:mode:=fast"});
  auto top = std::make_shared<rclcpp::Node>("gripper");
  auto arm = std::make_shared<rclcpp::Node>("gripper", "/arm");
  // top is /gripper, the only node that the bare selector gripper names.
  EXPECT_DOUBLE_EQ(top->declare_parameter("force", 1.0), 5.0);
  EXPECT_DOUBLE_EQ(arm->declare_parameter("force", 1.0), 1.0);  // "gripper" is "/gripper" only
  EXPECT_EQ(top->declare_parameter("speed", int64_t{1}), 1);
  EXPECT_EQ(arm->declare_parameter("speed", int64_t{1}), 2);
  EXPECT_EQ(top->declare_parameter("mode", std::string("slow")), "fast");
  EXPECT_EQ(arm->declare_parameter("mode", std::string("slow")), "fast");
}

TEST_F(InitWithArguments, DeclarationErrors)
{
  Init({"--ros-args", "-p", "needed:=4"});
  auto node = std::make_shared<rclcpp::Node>("n");
  node->declare_parameter("p", 1.0);
  // Declaring an existing name again throws instead of returning the current value.
  EXPECT_THROW(node->declare_parameter("p", 1.0), rclcpp::exceptions::ParameterAlreadyDeclaredException);
  EXPECT_THROW(node->declare_parameter("", 1.0), rclcpp::exceptions::InvalidParametersException);
  // An unset ParameterValue has no type to fix, so the declaration is refused.
  EXPECT_THROW(node->declare_parameter("unset", rclcpp::ParameterValue()), InvalidParameterTypeException);
  // declare_parameter<T> without a default needs an override; "needed" has one, so the next line
  // returns 4.
  EXPECT_THROW(node->declare_parameter<double>("missing"), rclcpp::exceptions::NoParameterOverrideProvided);
  EXPECT_EQ(node->declare_parameter<int64_t>("needed"), 4);
  EXPECT_THROW(node->get_parameter("undeclared"), rclcpp::exceptions::ParameterNotDeclaredException);
  double value = 0.0;
  // With an output argument, an undeclared name gives false instead of an exception.
  EXPECT_FALSE(node->get_parameter("undeclared", value));
  int64_t wrong = 0;
  // p holds a double; reading it as int64_t throws instead of converting.
  EXPECT_THROW(node->get_parameter("p", wrong), InvalidParameterTypeException);
}

TEST_F(InitWithArguments, SetParametersKeepTypesRangesAndReadOnly)
{
  Init({});
  auto node = std::make_shared<rclcpp::Node>("n");
  rcl_interfaces::msg::ParameterDescriptor ranged;
  rcl_interfaces::msg::FloatingPointRange range;
  range.from_value = 0.0;
  range.to_value = 1.0;
  // From 0 to 1 in steps of 0.25, only 0, 0.25, 0.5, 0.75 and 1.0 are allowed.
  range.step = 0.25;
  ranged.floating_point_range.push_back(range);
  node->declare_parameter("ratio", 0.5, ranged);
  rcl_interfaces::msg::ParameterDescriptor read_only;
  read_only.read_only = true;
  node->declare_parameter("fixed", std::string("x"), read_only);
  rcl_interfaces::msg::ParameterDescriptor dynamic;
  // dynamic_typing lets "anything" change its type later, as the string set below shows.
  dynamic.dynamic_typing = true;
  node->declare_parameter("anything", int64_t{1}, dynamic);

  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("ratio", 0.75)).successful);
  auto wrong_type = node->set_parameter(rclcpp::Parameter("ratio", "high"));
  EXPECT_FALSE(wrong_type.successful);
  EXPECT_EQ(wrong_type.reason,
    "Wrong parameter type, parameter {ratio} is of type {double}, setting it to {string} is not allowed.");
  // 0.6 divided by the step 0.25 gives 2.4, not a whole number, so 0.6 is refused.
  EXPECT_FALSE(node->set_parameter(rclcpp::Parameter("ratio", 0.6)).successful);  // off the step
  EXPECT_FALSE(node->set_parameter(rclcpp::Parameter("ratio", 1.5)).successful);
  // Both refused sets leave the value 0.75 from the one that succeeded.
  EXPECT_EQ(node->get_parameter("ratio").as_double(), 0.75);
  // read_only allows the value at declaration and refuses every later set.
  EXPECT_FALSE(node->set_parameter(rclcpp::Parameter("fixed", "y")).successful);
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("anything", "text")).successful);
  // An undeclared name makes set_parameter throw, while the refusals above come back in the
  // result.
  EXPECT_THROW(node->set_parameter(rclcpp::Parameter("undeclared", 1)),
    rclcpp::exceptions::ParameterNotDeclaredException);
}

TEST_F(InitWithArguments, SetCallbacksSeeDeclarationsAndMayRefuseChanges)
{
  Init({});
  auto node = std::make_shared<rclcpp::Node>("n");
  std::vector<std::string> seen;
  // The handle keeps the callback registered until it is removed with handle.get() below.
  auto handle = node->add_on_set_parameters_callback(
    [&](const std::vector<rclcpp::Parameter> & parameters) {
      rcl_interfaces::msg::SetParametersResult result;
      result.successful = true;
      for (const auto & p : parameters) {
        seen.push_back(p.get_name());
        // Only the parameter named rate is checked, so rate2 with -1 passes.
        if (p.get_name() == "rate" && p.as_int() <= 0) {
          result.successful = false;
          result.reason = "rate must be positive";
        }
      }
      return result;
    });
  // The declaration of 30 also goes through the callback, which records it and accepts it.
  node->declare_parameter("rate", int64_t{30});
  EXPECT_EQ(seen, (std::vector<std::string>{"rate"}));
  auto refused = node->set_parameter(rclcpp::Parameter("rate", int64_t{0}));
  EXPECT_FALSE(refused.successful);
  EXPECT_EQ(refused.reason, "rate must be positive");
  // The refused change leaves the declared 30 in place.
  EXPECT_EQ(node->get_parameter("rate").as_int(), 30);
  try {
    node->declare_parameter("rate2", int64_t{-1});
    node->set_parameter(rclcpp::Parameter("rate", int64_t{-5}));
  } catch (...) {
    FAIL() << "callbacks only refuse, they do not throw";
  }
  node->remove_on_set_parameters_callback(handle.get());
  // With the callback removed, the same value 0 is accepted.
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("rate", int64_t{0})).successful);
}

TEST_F(InitWithArguments, NamesNamespacesAndRemapping)
{
  // __ns:=/robot replaces the /arm namespace given to the constructor, and the __node rule is
  // scoped to a node named other, so the name stays gripper.
  Init({"--ros-args", "-r", "__ns:=/robot", "-r", "chatter:=talk", "-r", "other:__node:=ignored"});
  auto node = std::make_shared<rclcpp::Node>("gripper", "/arm");
  EXPECT_STREQ(node->get_name(), "gripper");
  EXPECT_STREQ(node->get_namespace(), "/robot");
  EXPECT_STREQ(node->get_fully_qualified_name(), "/robot/gripper");
  // The logger name joins namespace and name with dots and drops the leading slash.
  EXPECT_STREQ(node->get_logger().get_name(), "robot.gripper");
  auto base = node->get_node_base_interface();
  // ~ expands to the node's fully qualified name, /robot/gripper.
  EXPECT_EQ(base->resolve_topic_or_service_name("~/ready", false), "/robot/gripper/ready");
  // A relative name is resolved in the namespace; an absolute one is left as it is.
  EXPECT_EQ(base->resolve_topic_or_service_name("state", false), "/robot/state");
  EXPECT_EQ(base->resolve_topic_or_service_name("/abs", false), "/abs");
  // The remap target talk is also relative, so it resolves to /robot/talk.
  EXPECT_EQ(base->resolve_topic_or_service_name("chatter", false), "/robot/talk");
  // A space is not allowed in a topic name, a hyphen is not allowed in a node name, and an empty
  // segment in "/bad//ns" is not allowed in a namespace.
  EXPECT_THROW(base->resolve_topic_or_service_name("bad name", false),
    rclcpp::exceptions::InvalidTopicNameError);
  EXPECT_THROW(std::make_shared<rclcpp::Node>("bad-name"), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(std::make_shared<rclcpp::Node>("ok", "/bad//ns"), rclcpp::exceptions::InvalidNamespaceError);
}

TEST_F(InitWithArguments, LogLevelsFromTheCommandLine)
{
  // A bare level sets the default for all loggers; "name:=level" sets one named logger.
  Init({"--ros-args", "--log-level", "warn", "--log-level", "chatty:=debug"});
  EXPECT_EQ(rcutils_logging_get_default_logger_level(), RCUTILS_LOG_SEVERITY_WARN);
  EXPECT_EQ(rclcpp::get_logger("chatty").get_effective_level(), rclcpp::Logger::Level::Debug);
  // chatty.child has no level of its own and takes chatty's debug.
  EXPECT_EQ(rclcpp::get_logger("chatty.child").get_effective_level(), rclcpp::Logger::Level::Debug);
  EXPECT_EQ(rclcpp::get_logger("quiet").get_effective_level(), rclcpp::Logger::Level::Warn);
  // The default level is reset to info so that warn does not carry into later tests.
  rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_INFO);
}

TEST_F(InitWithArguments, ParameterServicesReadAndWriteTheNodesParameters)
{
  using namespace std::chrono_literals;
  using namespace rcl_interfaces::srv;  // NOLINT
  Init({});
  auto node = std::make_shared<rclcpp::Node>("served", "/arm");
  node->declare_parameter("rate", int64_t{10});
  rcl_interfaces::msg::ParameterDescriptor read_only;
  read_only.read_only = true;
  node->declare_parameter("fixed", std::string("x"), read_only);
  // quiet offers no parameter services; this is checked at the end.
  auto quiet = std::make_shared<rclcpp::Node>("quiet", rclcpp::NodeOptions().start_parameter_services(false));
  // served spins both served nodes in a background thread, while caller is left out of it and spun
  // in this thread by spin_until_future_complete.
  rclcpp::executors::SingleThreadedExecutor served;
  served.add_node(node);
  served.add_node(quiet);
  std::thread spinner([&]() {served.spin();});

  auto caller = std::make_shared<rclcpp::Node>("caller");
  // Waits for the service, sends the request and spins caller for up to 5s until the response
  // arrives.
  auto call = [&](auto client, auto request) {
      EXPECT_TRUE(client->wait_for_service(5s));
      auto future = client->async_send_request(request);
      EXPECT_EQ(rclcpp::spin_until_future_complete(caller, future, 5s), rclcpp::FutureReturnCode::SUCCESS);
      return future.get();
    };
  auto parameter = [](const std::string & name, const rclcpp::ParameterValue & value) {
      return rclcpp::Parameter(name, value).to_parameter_msg();
    };

  auto set = std::make_shared<SetParameters::Request>();
  // Each parameter is judged on its own and the results follow request order: rate is accepted,
  // fixed is read-only and undeclared was never declared.
  set->parameters = {parameter("rate", rclcpp::ParameterValue(int64_t{20})),
    parameter("fixed", rclcpp::ParameterValue(std::string("y"))),
    parameter("undeclared", rclcpp::ParameterValue(int64_t{1}))};
  auto set_result = call(caller->create_client<SetParameters>("/arm/served/set_parameters"), set);
  ASSERT_EQ(set_result->results.size(), 3u);
  EXPECT_TRUE(set_result->results[0].successful);
  EXPECT_FALSE(set_result->results[1].successful);
  EXPECT_FALSE(set_result->results[2].successful);
  // The partial success still applies rate.
  EXPECT_EQ(node->get_parameter("rate").as_int(), 20);

  auto atomic = std::make_shared<SetParametersAtomically::Request>();
  // One undeclared name makes the atomic set refuse all of them, so rate stays 20.
  atomic->parameters = {parameter("rate", rclcpp::ParameterValue(int64_t{30})),
    parameter("undeclared", rclcpp::ParameterValue(int64_t{1}))};
  auto atomic_result = call(caller->create_client<SetParametersAtomically>(
      "/arm/served/set_parameters_atomically"), atomic);
  EXPECT_FALSE(atomic_result->result.successful);
  EXPECT_EQ(atomic_result->result.reason, "One or more parameters were not declared before setting");
  EXPECT_EQ(node->get_parameter("rate").as_int(), 20);

  auto get_client = caller->create_client<GetParameters>("/arm/served/get_parameters");
  auto get = std::make_shared<GetParameters::Request>();
  get->names = {"rate", "fixed"};
  auto values = call(get_client, get)->values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(rclcpp::ParameterValue(values[0]), rclcpp::ParameterValue(int64_t{20}));
  EXPECT_EQ(rclcpp::ParameterValue(values[1]), rclcpp::ParameterValue(std::string("x")));
  get->names = {"rate", "missing"};
  // One unknown name makes the whole reply empty rather than partial.
  EXPECT_TRUE(call(get_client, get)->values.empty());

  auto types = std::make_shared<GetParameterTypes::Request>();
  types->names = {"rate", "fixed"};
  // Types come back in the order of the requested names.
  EXPECT_EQ(call(caller->create_client<GetParameterTypes>("/arm/served/get_parameter_types"), types)->types,
    (std::vector<uint8_t>{rcl_interfaces::msg::ParameterType::PARAMETER_INTEGER,
      rcl_interfaces::msg::ParameterType::PARAMETER_STRING}));

  auto describe = std::make_shared<DescribeParameters::Request>();
  describe->names = {"fixed"};
  auto descriptors = call(caller->create_client<DescribeParameters>("/arm/served/describe_parameters"),
      describe)->descriptors;
  ASSERT_EQ(descriptors.size(), 1u);
  EXPECT_TRUE(descriptors[0].read_only);

  auto list = std::make_shared<ListParameters::Request>();
  auto names = call(caller->create_client<ListParameters>("/arm/served/list_parameters"), list)->result.names;
  // The list also holds use_sim_time, which the node declared itself.
  for (const char * expected : {"rate", "fixed", "use_sim_time"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }

  // Without parameter services nothing answers (bounded negative check).
  EXPECT_FALSE(caller->create_client<GetParameters>("/quiet/get_parameters")->wait_for_service(300ms));
  // cancel makes served.spin return, so the join does not block.
  served.cancel();
  spinner.join();
}

TEST(Init, UnknownRosArgumentsAndDoubleInitAreRefused)
{
  const char * bad[] = {"prog", "--ros-args", "--bogus"};
  // An unknown flag after --ros-args makes init throw.
  EXPECT_THROW(rclcpp::init(3, bad), rclcpp::exceptions::UnknownROSArgsError);
  const char * good[] = {"prog", "keep", "--ros-args", "-p", "a:=1", "--", "also"};
  // "--" ends the ROS arguments, so prog, keep and also are returned and "--ros-args -p a:=1 --"
  // is removed.
  auto rest = rclcpp::init_and_remove_ros_arguments(7, good);
  EXPECT_EQ(rest, (std::vector<std::string>{"prog", "keep", "also"}));
  // The call above already initialised the default context, so this init throws and the context
  // stays ok.
  EXPECT_THROW(rclcpp::init(7, good), rclcpp::ContextAlreadyInitialized);
  EXPECT_TRUE(rclcpp::ok());
  // The first shutdown returns true; the second finds the context already down and returns false.
  EXPECT_TRUE(rclcpp::shutdown());
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_FALSE(rclcpp::shutdown());
  // A node cannot be created on a context that has been shut down.
  EXPECT_THROW(std::make_shared<rclcpp::Node>("late"), std::runtime_error);
}

}  // namespace
