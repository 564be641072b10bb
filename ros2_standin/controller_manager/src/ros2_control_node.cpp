// The controller manager's program: the manager node on an executor, and a thread that runs
// read -> update -> write at the manager's update rate.

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "controller_manager/controller_manager.hpp"
#include "rclcpp/executors/multi_threaded_executor.hpp"
#include "rclcpp/rclcpp.hpp"

namespace
{

// Default SCHED_FIFO priority for the update thread when the thread_priority parameter is not set.
constexpr int kSchedPriority = 50;

// Returns true only when /sys/kernel/realtime opens and its first integer is 1; a missing file,
// unreadable content or any other value gives false. The result becomes the default for
// lock_memory.
bool has_realtime_kernel()
{
  std::ifstream realtime_file("/sys/kernel/realtime", std::ios::in);
  int flag = 0;
  return realtime_file.is_open() && (realtime_file >> flag) && flag == 1;
}

// Applies SCHED_FIFO with the given priority to the calling thread, so it must be called from
// inside the thread it should affect. The sched_param is zeroed first so that no field other than
// the priority is left undefined.
bool configure_sched_fifo(int priority)
{
  struct sched_param schedp;
  std::memset(&schedp, 0, sizeof(schedp));
  schedp.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &schedp) == 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);

  std::shared_ptr<rclcpp::Executor> executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>();
  // Not guarded, as in Humble: hardware that fails at start-up (robot_description given as a parameter) ends the
  // program here.
  auto cm = std::make_shared<controller_manager::ControllerManager>(executor, "controller_manager");

  const bool use_sim_time = cm->get_parameter_or("use_sim_time", false);
  const bool lock_memory = cm->get_parameter_or<bool>("lock_memory", has_realtime_kernel());
  // MCL_CURRENT | MCL_FUTURE locks both present and future pages. A failure only logs a warning,
  // and the program continues without locked memory.
  if (lock_memory && mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    RCLCPP_WARN(cm->get_logger(), "Unable to lock the memory : '%s'", std::strerror(errno));
  }
  RCLCPP_INFO(cm->get_logger(), "update rate is %d Hz", cm->get_update_rate());
  const int thread_priority = cm->get_parameter_or<int>("thread_priority", kSchedPriority);
  RCLCPP_INFO(cm->get_logger(), "Spawning %s RT thread with scheduler priority: %d", cm->get_name(),
    thread_priority);

  std::thread cm_thread([cm, thread_priority, use_sim_time]() {
      if (!configure_sched_fifo(thread_priority)) {
        RCLCPP_WARN(cm->get_logger(), "Could not enable FIFO RT scheduling policy: with error number <%i>(%s).",
          errno, std::strerror(errno));
      } else {
        RCLCPP_INFO(cm->get_logger(), "Successful set up FIFO RT scheduling policy with priority %i.",
          thread_priority);
      }

      // Cycle length in nanoseconds from the update rate in Hz. For example, 100 Hz gives
      // 1'000'000'000 / 100 = 10'000'000 ns; integer division truncates, so 3 Hz gives 333'333'333
      // ns.
      const auto period = std::chrono::nanoseconds(1'000'000'000 / cm->get_update_rate());
      const auto cm_now = std::chrono::nanoseconds(cm->now().nanoseconds());
      // The schedule advances from an absolute start by a fixed period, so time spent in read,
      // update and write does not build up as drift.
      std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> next_iteration_time{cm_now};
      rclcpp::Time previous_time = cm->now();

      while (rclcpp::ok()) {
        const auto current_time = cm->now();
        // measured_period is the actual gap between the starts of two cycles, and it is passed on
        // to read, update and write.
        const auto measured_period = current_time - previous_time;
        previous_time = current_time;

        cm->read(cm->now(), measured_period);
        cm->update(cm->now(), measured_period);
        cm->write(cm->now(), measured_period);

        next_iteration_time += period;
        // With simulated time the thread sleeps on the node's clock, relative to this cycle's
        // start, so it follows the simulation. Otherwise it sleeps until the absolute wall-clock
        // schedule.
        if (use_sim_time) {
          cm->get_clock()->sleep_until(current_time + period);
        } else {
          std::this_thread::sleep_until(next_iteration_time);
        }
      }
    });

  executor->add_node(cm);
  // spin blocks until the context is shut down. rclcpp::ok then turns false, the update loop ends
  // and join can return.
  executor->spin();
  cm_thread.join();
  rclcpp::shutdown();
  return 0;
}
