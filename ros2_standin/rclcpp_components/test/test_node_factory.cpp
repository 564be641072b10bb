// Component registration and loading: the factory classes a component library registers, nodes created through
// them inside this process (sharing its ROS context), and the generated node-main programs run as processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "class_loader/class_loader.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_components/node_factory.hpp"
#include "std_msgs/msg/string.hpp"

namespace
{

using namespace std::chrono_literals;

std::string Env(const char * name)
{
  const char * value = std::getenv(name);
  return value ? value : "";
}

// A child process with its output in a file; killed at the end of the test if still running.
class Child
{
public:
  Child(const std::string & program, const std::vector<std::string> & args, const std::string & library_path)
  {
    log_ = "/tmp/test_node_factory_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".log";
    // Everything the child needs is made before fork: between fork and exec, a child of this threaded process
    // may only make async-signal-safe calls (another thread may hold the allocator's lock).
    // The node-main program keeps its class loader to the end on purpose: no leak report about it.
    std::string asan = Env("ASAN_OPTIONS");
    asan += std::string(asan.empty() ? "" : ":") + "detect_leaks=0";
    // The component's folder in front of what the test environment has.
    std::vector<std::string> env{"ASAN_OPTIONS=" + asan, "LD_LIBRARY_PATH=" + library_path + ":" +
      Env("LD_LIBRARY_PATH")};
    for (char ** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("LD_LIBRARY_PATH=", 0) != 0) {
        env.push_back(entry);
      }
    }
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto & a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto & e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const char * log_path = log_.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~Child()
  {
    if (!done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(log_.c_str());
  }

  void Signal(int signal_number) {::kill(pid_, signal_number);}

  // Exit status (128 + signal when killed by one); -1 when still running after the bound.
  int Wait(std::chrono::milliseconds bound)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string Output() const
  {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  bool done_ = false;
  std::string log_;
};

class NodeFactoryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    executor_.emplace();
    listener_ = std::make_shared<rclcpp::Node>("listener");
    executor_->add_node(listener_);
  }
  void TearDown() override
  {
    executor_->remove_node(listener_);
    subscriptions_.clear();
    listener_.reset();
    executor_.reset();
    rclcpp::shutdown();
  }

  void Listen(const std::string & topic)
  {
    subscriptions_.push_back(listener_->create_subscription<std_msgs::msg::String>(topic,
      rclcpp::QoS(rclcpp::KeepLast(1)).reliable().transient_local(),
      [this](const std_msgs::msg::String & m) {greetings_.push_back(m.data);}));
  }

  bool SpinUntil(const std::function<bool()> & condition, std::chrono::milliseconds bound)
  {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      executor_->spin_once(20ms);
    }
    return condition();
  }

  static std::string Library() {return Env("TEST_COMPONENT_DIR") + "/libtest_component.so";}
  static std::string Program(const std::string & name) {return Env("TEST_NODE_DIR") + "/" + name;}

  // Made after init: an executor cannot be made on a context that was shut down (the test before).
  std::optional<rclcpp::executors::SingleThreadedExecutor> executor_;
  rclcpp::Node::SharedPtr listener_;
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions_;
  std::vector<std::string> greetings_;
};

TEST_F(NodeFactoryTest, LoadedLibraryRegistersFactoriesWhoseNodesShareThisProcessContext)
{
  // Kept loaded to the end, as the node-main program does.
  static auto * loader = new class_loader::ClassLoader(Library());
  auto classes = loader->getAvailableClasses<rclcpp_components::NodeFactory>();
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(classes, (std::vector<std::string>{"rclcpp_components::NodeFactoryTemplate<test_components::Faulty>",
    "rclcpp_components::NodeFactoryTemplate<test_components::Talker>"}));

  Listen("/talker/greeting");
  std::weak_ptr<void> weak_node;
  {
    auto factory = loader->createInstance<rclcpp_components::NodeFactory>(
      "rclcpp_components::NodeFactoryTemplate<test_components::Talker>");
    auto wrapper = factory->create_node_instance(rclcpp::NodeOptions());
    weak_node = wrapper.get_node_instance();
    auto base = wrapper.get_node_base_interface();
    EXPECT_STREQ(base->get_fully_qualified_name(), "/talker");
    EXPECT_EQ(base->get_context(), rclcpp::contexts::get_global_default_context());
    ASSERT_TRUE(SpinUntil([&] {return !greetings_.empty();}, 5s));
    EXPECT_EQ(greetings_[0], "hello from /talker");
  }
  EXPECT_TRUE(weak_node.expired());  // the wrapper owned the node

  auto faulty = loader->createInstance<rclcpp_components::NodeFactory>(
    "rclcpp_components::NodeFactoryTemplate<test_components::Faulty>");
  EXPECT_THROW(faulty->create_node_instance(rclcpp::NodeOptions()), std::runtime_error);
}

TEST_F(NodeFactoryTest, NodeMainProgramLoadsTheLibraryAndEndsWithZeroOnSigint)
{
  Listen("/renamed/greeting");
  Child child(Program("test_talker_node"), {"extra", "--ros-args", "-r", "__node:=renamed", "--log-level", "debug"},
    Env("TEST_COMPONENT_DIR"));
  ASSERT_TRUE(SpinUntil([&] {return !greetings_.empty();}, 10s)) << child.Output();
  // The node gets the command line without its ROS arguments (the program's path first).
  EXPECT_EQ(greetings_[0], "hello from /renamed " + Program("test_talker_node") + " extra");
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(10s), 0) << child.Output();
  const std::string output = child.Output();
  EXPECT_NE(output.find("Load library libtest_component.so"), std::string::npos) << output;
  EXPECT_NE(output.find("Instantiate class rclcpp_components::NodeFactoryTemplate<test_components::Talker>"),
    std::string::npos) << output;
}

TEST_F(NodeFactoryTest, NodeMainProgramFailures)
{
  // A class the library does not register: nothing is created, the program spins until it is stopped.
  Child unregistered(Program("test_unregistered_node"), {}, Env("TEST_COMPONENT_DIR"));
  EXPECT_EQ(unregistered.Wait(1500ms), -1);
  unregistered.Signal(SIGINT);
  EXPECT_EQ(unregistered.Wait(10s), 0) << unregistered.Output();

  // A constructor that throws, a library that cannot be found: the program ends, not with 0.
  Child faulty(Program("test_faulty_node"), {}, Env("TEST_COMPONENT_DIR"));
  int faulty_status = faulty.Wait(10s);
  EXPECT_NE(faulty_status, 0);
  EXPECT_NE(faulty_status, -1);
  EXPECT_NE(faulty.Output().find("faulty component refuses to start"), std::string::npos) << faulty.Output();

  Child missing(Program("test_talker_node"), {}, "/nonexistent");  // the component's folder left out
  int missing_status = missing.Wait(10s);
  EXPECT_NE(missing_status, 0);
  EXPECT_NE(missing_status, -1);
}

}  // namespace
