// One control cycle of the hardware plug-in (read() + write()) at 7 joints against the simulated robot running in
// another process, in position, velocity and effort mode:
//   - cycles that send a joint command, beside a raw Fast DDS write of the same command record to the same robot
//     in the same run, each after the same 1 ms pause (p50/p99 on the caller's thread; goal: within 1.2 x of the
//     raw write);
//     (position mode sends at most every 70 ms: there the raw write comes halfway between two sends, so that both
//     follow the same stretch without a write; a write after a quiet stretch costs more than one right after
//     another);
//   - cycles that send nothing (goal: under 5 us);
//   - heap allocations per cycle in steady state (goal: 0);
//   - system calls of the cycles that send nothing (goal: 0), counted on a throwaway thread under a seccomp filter
//     that hands every call to a supervisor, which counts it and lets it go on;
// all with the request file of an earlier MoveL left in the MoveL folder, as it stays after the first request;
// and, separately, the cycles that hand a digital-output change or a mode switch to the plug-in's worker, and the
// cycles of a MoveL request (against an in-process simulated robot that runs primitives): their p99 and max.
// ZELVAR_BENCH_SAMPLES sets the cycles per mode (default 3000); the smoke test runs a few. Run it after sourcing the
// install space: it reads the example description installed with the package (found through the ament index).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hardware_interface/component_parser.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/state.hpp>

#include "bench_support.hpp"
#include "e2e_support.hpp"
#include "raw_command_writer.hpp"
#include "sim_arm.hpp"
#include "zelvar_hardware/zelvar_hardware_interface.hpp"
#include "zelvar_sim/sim_process.hpp"
#include "zelvar_test/private_network.hpp"

// ---- heap allocations of the calling thread (plain builds only; sanitizers keep their own allocator) ----
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVAR_COUNT_ALLOCATIONS 0
#else
#define ZELVAR_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
}  // namespace

#if ZELVAR_COUNT_ALLOCATIONS
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void * operator new(size_t size)
{
  if (t_counting) {++t_allocations;}
  if (void * p = std::malloc(size == 0 ? 1 : size)) {return p;}
  throw std::bad_alloc();
}
void * operator new[](size_t size) {return operator new(size);}
void operator delete(void * p) noexcept {std::free(p);}
void operator delete[](void * p) noexcept {std::free(p);}
void operator delete(void * p, size_t) noexcept {std::free(p);}
void operator delete[](void * p, size_t) noexcept {std::free(p);}
#endif

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using hardware_interface::return_type;

const std::string kSerial = "Tavin4-000123";
const std::string kMoveLSerial = "Tavin4-000124";

size_t Samples()
{
  const char * text = std::getenv("ZELVAR_BENCH_SAMPLES");
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<size_t>(n) : 3000;
}

double Percentile(std::vector<double> values, double p)
{
  if (values.empty()) {return 0.0;}
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

// The SDK robot, counting the joint commands it is given.
class CountingRobot : public zelvar_hardware::RobotHandle
{
public:
  explicit CountingRobot(std::unique_ptr<zelvar_hardware::RobotHandle> r)
  : r_(std::move(r)) {}
  bool connected() const override {return r_->connected();}
  uint64_t restarts() const override {return r_->restarts();}
  bool operational() const override {return r_->operational();}
  int operational_status() const override {return r_->operational_status();}
  bool fault() const override {return r_->fault();}
  bool busy() const override {return r_->busy();}
  zelvar::jmk::Mode mode() const override {return r_->mode();}
  const zelvar::jmk::RobotInfo & info() const override {return r_->info();}
  void states(zelvar::jmk::RobotStates & out) const override {r_->states(out);}
  bool try_states(zelvar::jmk::RobotStates & out) const override {return r_->try_states(out);}
  std::array<bool, zelvar::jmk::kIOPorts> digital_inputs() const override {return r_->digital_inputs();}
  void Enable() override {r_->Enable();}
  bool ClearFault(unsigned int t) override {return r_->ClearFault(t);}
  void SwitchMode(zelvar::jmk::Mode m) override {r_->SwitchMode(m);}
  void Stop() override {r_->Stop();}
  void LockExternalAxes(bool l) override {r_->LockExternalAxes(l);}
  void SendJointPosition(
    const std::vector<double> & p, const std::vector<double> & v, const std::vector<double> & mv,
    const std::vector<double> & ma) override
  {
    ++sends;
    const auto t0 = Clock::now();
    r_->SendJointPosition(p, v, mv, ma);
    sdk_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  void StreamJointTorque(const std::vector<double> & t, bool g, bool s, double f) override
  {
    ++sends;
    const auto t0 = Clock::now();
    r_->StreamJointTorque(t, g, s, f);
    sdk_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  void SetDigitalOutputs(const std::map<unsigned int, bool> & o) override {r_->SetDigitalOutputs(o);}
  void ExecutePrimitive(
    const std::string & n, const std::map<std::string, zelvar::jmk::ParamValue> & p, bool b) override
  {
    r_->ExecutePrimitive(n, p, b);
  }
  std::map<std::string, zelvar::jmk::ParamValue> primitive_states() const override {return r_->primitive_states();}

  inline static size_t sends = 0;
  inline static double sdk_us = 0;  // the SDK call of the last send

private:
  std::unique_ptr<zelvar_hardware::RobotHandle> r_;
};

std::string Description(const std::string & serial, const std::string & movel_dir)
{
  std::string text =
    std::regex_replace(zelvar_hardware_test::description_text(), std::regex("Tavin4-000123"), serial);
  return std::regex_replace(
    text, std::regex("</hardware>"),
    "<param name=\"network_interface\">lo</param><param name=\"movel_dir\">" + movel_dir + "</param></hardware>");
}

// A plug-in on the SDK robot of a serial number, initialised and active, with its interfaces.
struct Plugin
{
  Plugin(const std::string & serial, const std::string & movel_dir)
  : hw([](const std::string & sn, const std::vector<std::string> & wl) {
        return std::make_unique<CountingRobot>(zelvar_hardware::make_sdk_robot(sn, wl));
      },
      [] {return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();})
  {
    const auto infos = hardware_interface::parse_control_resources_from_urdf(Description(serial, movel_dir));
    if (hw.on_init(infos.at(0)) != zelvar_hardware::ZelvarHardwareInterface::CallbackReturn::SUCCESS ||
      hw.on_activate(rclcpp_lifecycle::State()) != zelvar_hardware::ZelvarHardwareInterface::CallbackReturn::SUCCESS)
    {
      throw std::runtime_error("the hardware interface did not start");
    }
    states = hw.export_state_interfaces();
    commands = hw.export_command_interfaces();
  }
  void Switch(const std::string & stop, const std::string & start)
  {
    Prepare(stop, start);
    Perform();
  }
  // The controller manager prepares on its service thread and performs on the control thread.
  void Prepare(const std::string & stop, const std::string & start)
  {
    start_keys.clear();
    stop_keys.clear();
    for (int d = 1; d <= 7; ++d) {
      const std::string joint = prefix + "joint" + std::to_string(d) + "/";
      if (!start.empty()) {start_keys.push_back(joint + start);}
      if (!stop.empty()) {stop_keys.push_back(joint + stop);}
    }
    hw.prepare_command_mode_switch(start_keys, stop_keys);
  }
  void Perform() {hw.perform_command_mode_switch(start_keys, stop_keys);}
  std::vector<std::string> start_keys, stop_keys;
  hardware_interface::CommandInterface & Command(int digit, const std::string & kind)
  {
    const std::string name = prefix + "joint" + std::to_string(digit) + "/" + kind;
    for (auto & c : commands) {
      if (c.get_name() == name) {return c;}
    }
    throw std::out_of_range(name);
  }
  double State(int digit)
  {
    const std::string name = prefix + "joint" + std::to_string(digit) + "/position";
    for (auto & s : states) {
      if (s.get_name() == name) {return s.get_value();}
    }
    throw std::out_of_range(name);
  }
  bool Cycle()
  {
    const auto t0 = Clock::now();
    const bool r = hw.read(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)) == return_type::OK;
    const auto t1 = Clock::now();
    const bool w = hw.write(rclcpp::Time(), rclcpp::Duration(0, 1'000'000)) == return_type::OK;
    read_us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    write_us = std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
    return r && w;
  }
  double read_us = 0;
  double write_us = 0;

  std::string prefix = kSerial + "_";
  zelvar_hardware::ZelvarHardwareInterface hw;
  std::vector<hardware_interface::StateInterface> states;
  std::vector<hardware_interface::CommandInterface> commands;
};

// ---- system calls of a stretch of code ----
// The code runs on a throwaway thread that installs a seccomp filter (filters stay with a thread for its life)
// answering every system call with a user notification; the supervisor on the calling thread receives each one,
// notes its number while the code says it is measuring, and lets the call go on unchanged. Works without
// privileges (no_new_privs of that thread only).
struct SyscallLog
{
  std::atomic<bool> measuring{false};
  std::atomic<size_t> count{0};   // calls noted while measuring
  std::array<std::atomic<int>, 4096> numbers{};  // the first ones, by order of arrival
  std::array<std::atomic<uint64_t>, 4096> futex_words{};  // of a futex call among them: the word it waits on
};

// Runs body on a throwaway thread under the filter; false (with the reason) when the filter cannot be installed.
bool RunUnderSyscallLog(SyscallLog & log, const std::function<void()> & body, std::string & error)
{
  std::atomic<int> listener{-1};  // the filter's notification descriptor, or -errno
  std::atomic<pid_t> tid{0};
  std::thread thread([&] {
      tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        listener.store(-errno);
        return;
      }
      sock_filter filter[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF)};
      sock_fprog program{1, filter};
      const long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
      if (fd < 0) {
        listener.store(-errno);
        return;
      }
      listener.store(static_cast<int>(fd));
      body();
    });
  while (listener.load() == -1) {
    std::this_thread::sleep_for(1ms);
  }
  const int fd = listener.load();
  if (fd < 0) {
    thread.join();
    error = std::strerror(-fd);
    return false;
  }
  const std::string task = "/proc/self/task/" + std::to_string(tid.load());
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 20);
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      seccomp_notif request;
      std::memset(&request, 0, sizeof(request));
      if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        continue;  // the call was interrupted meanwhile
      }
      if (log.measuring.load()) {
        const size_t k = log.count.fetch_add(1);
        if (k < log.numbers.size()) {
          // A futex call is told apart by its operation (a wait or a wake), as futex + 1000 * (1 + operation).
          log.numbers[k].store(request.data.nr == SYS_futex ?
            request.data.nr + 1000 * (1 + static_cast<int>(request.data.args[1] & 0x7f)) : request.data.nr);
          log.futex_words[k].store(request.data.nr == SYS_futex ? request.data.args[0] : 0);
        }
      }
      seccomp_notif_resp response;
      std::memset(&response, 0, sizeof(response));
      response.id = request.id;
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
    } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
      break;  // no thread uses the filter any more
    } else if (::access(task.c_str(), F_OK) != 0) {
      break;  // the thread has ended
    }
  }
  thread.join();
  ::close(fd);
  return true;
}

std::string SyscallName(int nr)
{
  static const std::map<int, const char *> names = {
#define ZELVAR_SYSCALL(name) {SYS_##name, #name},
#ifdef SYS_futex
    ZELVAR_SYSCALL(futex)
#endif
#ifdef SYS_clock_gettime
    ZELVAR_SYSCALL(clock_gettime)
#endif
#ifdef SYS_gettimeofday
    ZELVAR_SYSCALL(gettimeofday)
#endif
#ifdef SYS_clock_nanosleep
    ZELVAR_SYSCALL(clock_nanosleep)
#endif
#ifdef SYS_nanosleep
    ZELVAR_SYSCALL(nanosleep)
#endif
#ifdef SYS_read
    ZELVAR_SYSCALL(read)
#endif
#ifdef SYS_write
    ZELVAR_SYSCALL(write)
#endif
#ifdef SYS_writev
    ZELVAR_SYSCALL(writev)
#endif
#ifdef SYS_openat
    ZELVAR_SYSCALL(openat)
#endif
#ifdef SYS_close
    ZELVAR_SYSCALL(close)
#endif
#ifdef SYS_newfstatat
    ZELVAR_SYSCALL(newfstatat)
#endif
#ifdef SYS_fstat
    ZELVAR_SYSCALL(fstat)
#endif
#ifdef SYS_statx
    ZELVAR_SYSCALL(statx)
#endif
#ifdef SYS_lseek
    ZELVAR_SYSCALL(lseek)
#endif
#ifdef SYS_sendto
    ZELVAR_SYSCALL(sendto)
#endif
#ifdef SYS_sendmsg
    ZELVAR_SYSCALL(sendmsg)
#endif
#ifdef SYS_recvfrom
    ZELVAR_SYSCALL(recvfrom)
#endif
#ifdef SYS_mmap
    ZELVAR_SYSCALL(mmap)
#endif
#ifdef SYS_munmap
    ZELVAR_SYSCALL(munmap)
#endif
#ifdef SYS_mprotect
    ZELVAR_SYSCALL(mprotect)
#endif
#ifdef SYS_madvise
    ZELVAR_SYSCALL(madvise)
#endif
#ifdef SYS_brk
    ZELVAR_SYSCALL(brk)
#endif
#ifdef SYS_getpid
    ZELVAR_SYSCALL(getpid)
#endif
#ifdef SYS_gettid
    ZELVAR_SYSCALL(gettid)
#endif
#ifdef SYS_sched_yield
    ZELVAR_SYSCALL(sched_yield)
#endif
#ifdef SYS_ioctl
    ZELVAR_SYSCALL(ioctl)
#endif
#ifdef SYS_rt_sigprocmask
    ZELVAR_SYSCALL(rt_sigprocmask)
#endif
#ifdef SYS_getrandom
    ZELVAR_SYSCALL(getrandom)
#endif
#undef ZELVAR_SYSCALL
  };
  if (nr >= 1000) {
    const int op = nr / 1000 - 1;
    const char * ops[] = {"wait", "wake", "fd", "requeue", "cmp_requeue", "wake_op", "lock_pi", "unlock_pi",
      "trylock_pi", "wait_bitset", "wake_bitset"};
    return std::string("futex ") + (op >= 0 && op <= 10 ? ops[op] : std::to_string(op).c_str());
  }
  const auto it = names.find(nr);
  return it != names.end() ? it->second : "syscall " + std::to_string(nr);
}

// A futex word by its address, and by the symbol it lies in when it is a static of some library (a heap object,
// such as a lock of the SDK's subscribers, has none).
std::string FutexWordName(uint64_t word)
{
  char text[64];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(word));
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(word), &info) != 0 && info.dli_sname != nullptr) {
    return std::string(text) + " (" + info.dli_sname + ")";
  }
  return text;
}

struct Row
{
  std::string name;
  size_t send_cycles = 0, quiet_cycles = 0;
  double read_p50 = 0, write_p50 = 0, sdk_p50 = 0, send_p50 = 0, send_p99 = 0, raw_p50 = 0, raw_p99 = 0, quiet_p50 = 0, quiet_p99 = 0, allocs = 0;
};
std::vector<std::string> g_syscall_rows;
std::vector<Row> g_rows;
std::vector<std::string> g_movel_rows;
std::vector<std::string> g_handover_rows;

struct Env
{
  Env()
  : sim(Options()), movel_dir(WithHandledRequest(MakeDir())), plugin(kSerial, movel_dir)
  {
  }
  ~Env() {std::system(("rm -rf '" + movel_dir + "'").c_str());}
  static zelvar_sim::SimProcessOptions Options()
  {
    zelvar_sim::SimProcessOptions o;
    o.serial = kSerial;
    o.extra_args = {"--enabled"};
    o.interface_whitelist = {"127.0.0.1"};
    return o;
  }
  static std::string MakeDir()
  {
    char pattern[] = "/tmp/zelvar_hw_bench_XXXXXX";
    return ::mkdtemp(pattern);
  }
  // The request of an earlier MoveL, handled before the plug-in started: it stays, and every cycle looks at it.
  static std::string WithHandledRequest(const std::string & dir)
  {
    std::ofstream(dir + "/zelvar_movel_req") << "7 0.45 -0.10 0.30 1 0.05 ZFine 1\n";
    return dir;
  }
  zelvar_sim::SimProcess sim;
  std::string movel_dir;
  Plugin plugin;
};
std::unique_ptr<Env> g_env;

Env & GetEnv()
{
  if (!g_env) {g_env = std::make_unique<Env>();}
  return *g_env;
}

// Cycles at 1 kHz in one mode; commands follow a slow sine so that position mode keeps sending through its gate.
void RunMode(benchmark::State & state, const std::string & kind)
{
  auto & env = GetEnv();
  auto & p = env.plugin;
  static std::string current;
  p.Switch(current, kind);
  current = kind;
  for (int i = 0; i < 20; ++i) {  // joint states measured
    p.Cycle();
    std::this_thread::sleep_for(1ms);
  }
  std::vector<double> start(7);
  for (int d = 1; d <= 7; ++d) {start[d - 1] = p.State(d);}
  // The worker switches the robot's mode meanwhile: cycles from rest until the first command goes out.
  for (int d = 1; d <= 7; ++d) {
    p.Command(d, kind).set_value(kind == "position" ? start[d - 1] : 0.0);
  }
  const size_t before = CountingRobot::sends;
  for (int i = 0; i < 5000 && CountingRobot::sends == before; ++i) {
    if (kind == "position") {
      p.Command(1, kind).set_value(start[0] + 0.001 * (i % 2));  // a settled gate sends on a change only
    }
    p.Cycle();
    std::this_thread::sleep_for(1ms);
  }
  zelvar_hardware_bench::RawCommandWriter raw(kSerial);

  std::vector<double> send_us, quiet_us, raw_us, send_read_us, send_write_us, sdk_us;
  send_us.reserve(Samples());
  quiet_us.reserve(Samples());
  raw_us.reserve(Samples());
  size_t allocations = 0, counted = 0;
  // Cycles from a send to the raw write that follows it: position mode sends at most every 70 ms, and its raw write
  // comes halfway between two sends; the other modes send every cycle, and the raw write comes right after.
  const size_t raw_delay = kind == "position" ? 35 : 0;
  size_t since_send = 0;
  bool raw_due = false;
  auto set_commands = [&](size_t i) {
      const double s = std::sin(static_cast<double>(i) * 0.002);
      for (int d = 1; d <= 7; ++d) {
        p.Command(d, kind).set_value(kind == "position" ? start[d - 1] + 0.02 * s : kind == "velocity" ? 0.02 * s : 0.0);
      }
    };
  for (auto _ : state) {
    for (size_t i = 0; i < Samples(); ++i) {
      set_commands(i);
      const size_t sends = CountingRobot::sends;
      t_allocations = 0;
      t_counting = i >= 100;  // steady state
      const auto t0 = Clock::now();
      p.Cycle();
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      t_counting = false;
      if (i >= 100) {
        allocations += t_allocations;
        ++counted;
      }
      (CountingRobot::sends != sends ? send_us : quiet_us).push_back(us);
      if (CountingRobot::sends != sends) {
        send_read_us.push_back(p.read_us);
        send_write_us.push_back(p.write_us);
        sdk_us.push_back(CountingRobot::sdk_us);
        raw_due = true;
        since_send = 0;
      } else {
        ++since_send;
      }
      if (raw_due && since_send == raw_delay) {
        // The raw write gets a slot of its own after the same pause as the cycle, so that neither runs on what the
        // other has just brought into the caches.
        std::this_thread::sleep_for(1ms);
        raw_us.push_back(raw.write_us());
        raw_due = false;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  if (kind == "position") {
    // The cycles that send nothing, on a throwaway thread whose system calls are counted (the pause between two
    // cycles is not measured; a cycle that sent is left out).
    SyscallLog log;
    size_t idle = 0, left_out = 0;
    std::map<int, size_t> seen;
    std::map<uint64_t, size_t> futex_words;  // the lock words of the futex calls: which lock the cycle shared
    std::string error;
    const size_t batch = std::min<size_t>(Samples(), 1000);
    const bool ran = RunUnderSyscallLog(log, [&] {
          for (size_t i = 0; i < batch + 20; ++i) {
            set_commands(Samples() + i);
            const size_t sends = CountingRobot::sends;
            const size_t before = log.count.load();
            log.measuring.store(i >= 20);  // after a few cycles that settle the thread in
            p.Cycle();
            log.measuring.store(false);
            const size_t after = log.count.load();
            if (i < 20) {
              // not counted
            } else if (CountingRobot::sends != sends) {
              ++left_out;
            } else {
              ++idle;
              for (size_t k = before; k < after && k < log.numbers.size(); ++k) {
                ++seen[log.numbers[k].load()];
                if (const uint64_t word = log.futex_words[k].load()) {
                  ++futex_words[word];
                }
              }
              if (after > log.numbers.size()) {
                seen[-1] += after - std::max(before, log.numbers.size());
              }
            }
            std::this_thread::sleep_for(1ms);
          }
        }, error);
    char line[512];
    if (!ran) {
      std::snprintf(line, sizeof(line), "not measured: the seccomp filter was refused (%s)", error.c_str());
      state.counters["idle_syscalls"] = -1;
    } else {
      size_t calls = 0;
      std::string names;
      for (const auto & [nr, n] : seen) {
        calls += n;
        names += (names.empty() ? "" : ", ") + (nr < 0 ? std::string("others") : SyscallName(nr)) + " x" +
          std::to_string(n);
      }
      for (const auto & [word, n] : futex_words) {
        names += (futex_words.begin()->first == word ? "; futex words: " : ", ") + FutexWordName(word) + " x" +
          std::to_string(n);
      }
      std::snprintf(line, sizeof(line), "%-9s %6zu idle cycles (%zu that sent left out): %zu system calls%s%s",
        kind.c_str(), idle, left_out, calls, names.empty() ? "" : ": ", names.c_str());
      state.counters["idle_syscalls"] = static_cast<double>(calls);
    }
    g_syscall_rows.push_back(line);
  }
  Row row;
  row.name = kind;
  row.send_cycles = send_us.size();
  row.quiet_cycles = quiet_us.size();
  row.send_p50 = Percentile(send_us, 0.5);
  row.read_p50 = Percentile(send_read_us, 0.5);
  row.write_p50 = Percentile(send_write_us, 0.5);
  row.sdk_p50 = Percentile(sdk_us, 0.5);
  row.send_p99 = Percentile(send_us, 0.99);
  row.raw_p50 = Percentile(raw_us, 0.5);
  row.raw_p99 = Percentile(raw_us, 0.99);
  row.quiet_p50 = Percentile(quiet_us, 0.5);
  row.quiet_p99 = Percentile(quiet_us, 0.99);
  row.allocs = ZELVAR_COUNT_ALLOCATIONS ? static_cast<double>(allocations) / std::max<double>(1, counted) : -1;
  state.counters["send_p50_us"] = row.send_p50;
  state.counters["send_p99_us"] = row.send_p99;
  state.counters["raw_p50_us"] = row.raw_p50;
  state.counters["raw_p99_us"] = row.raw_p99;
  state.counters["quiet_p50_us"] = row.quiet_p50;
  state.counters["allocs_per_cycle"] = row.allocs;
  g_rows.push_back(row);
}

void BM_CyclePosition(benchmark::State & state) {RunMode(state, "position");}
void BM_CycleVelocity(benchmark::State & state) {RunMode(state, "velocity");}
void BM_CycleEffort(benchmark::State & state) {RunMode(state, "effort");}

// MoveL requests against an in-process simulated robot with primitives: every cycle from the request file to the
// result, by what the worker was doing meanwhile; the MoveL's remote calls run on the worker, so the cycle's p99 and
// max stay those of a plain cycle.
void BM_MoveLCycles(benchmark::State & state)
{
  zelvar_hardware_test::SimArm sim(kMoveLSerial, true);
  const std::string dir = Env::MakeDir();
  Plugin p(kMoveLSerial, dir);
  p.prefix = kMoveLSerial + "_";
  p.Switch("", "position");
  for (int i = 0; i < 20; ++i) {
    p.Cycle();
    std::this_thread::sleep_for(1ms);
  }
  for (int d = 1; d <= 7; ++d) {p.Command(d, "position").set_value(p.State(d));}
  std::map<std::string, std::vector<double>> kinds;
  int id = 100;
  int ok = 0;
  auto first_line = [&](const std::string & name) {
      std::ifstream in(dir + "/" + name);
      std::string line;
      std::getline(in, line);
      return line;
    };
  for (auto _ : state) {
    const auto tcp = sim.tcp_position();
    const std::string sid = std::to_string(++id);
    {
      std::ofstream req(dir + "/req.new");
      req << sid << " " << tcp[0] + 0.05 << " " << tcp[1] << " 0 1 0.05\n";  // 1 s of motion
    }
    std::rename((dir + "/req.new").c_str(), (dir + "/zelvar_movel_req").c_str());
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      const auto t0 = Clock::now();
      p.Cycle();
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      const bool done = first_line("zelvar_movel_done").rfind(sid + " ", 0) == 0;
      const bool acked = first_line("zelvar_movel_ack") == sid;
      kinds[!acked ? "before the MoveL" : !done ? "during the MoveL" : "MoveL ended"].push_back(us);
      if (done) {
        ok += first_line("zelvar_movel_done") == sid + " ok";
        // The cycles of the hold that follows.
        for (int i = 0; i < 200; ++i) {
          std::this_thread::sleep_for(1ms);
          const auto t1 = Clock::now();
          p.Cycle();
          kinds["MoveL ended"].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count());
        }
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  state.counters["results_ok"] = ok;
  for (const auto & [name, us] : kinds) {
    char line[256];
    std::snprintf(line, sizeof(line), "%-18s %6zu cycles  p50 %10.1f us  p99 %10.1f us  max %10.1f us", name.c_str(),
      us.size(), Percentile(us, 0.5), Percentile(us, 0.99), *std::max_element(us.begin(), us.end()));
    g_movel_rows.push_back(line);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Cycles that hand over a digital-output change or a mode switch (perform included), beside the plain cycles of the
// same run: the remote calls run on the worker.
void BM_HandOverCycles(benchmark::State & state)
{
  auto & env = GetEnv();
  // As the controller manager's control thread where it may: real-time priority, above the plug-in's thread.
  sched_param param{};
  param.sched_priority = 50;
  const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  state.counters["sched_fifo"] = realtime ? 1 : 0;
  auto & p = env.plugin;
  hardware_interface::CommandInterface * output = nullptr;
  for (auto & c : p.commands) {
    if (c.get_name() == p.prefix + "gpio/digital_output_5") {output = &c;}
  }
  std::vector<double> plain, outputs, switches, performs;
  const char * kinds[] = {"velocity", "position"};
  std::string current = "effort";
  p.Switch("effort", "");
  current = "";
  for (auto _ : state) {
    for (size_t i = 0; i < Samples(); ++i) {
      std::vector<double> * into = &plain;
      double perform_us = 0.0;
      if (i % 500 == 0) {
        const std::string next = kinds[(i / 500) % 2];
        p.Prepare(current, next);
        const auto t_perform = Clock::now();
        p.Perform();
        perform_us = std::chrono::duration<double, std::micro>(Clock::now() - t_perform).count();
        performs.push_back(perform_us);
        current = next;
        // What the controllers write in their next update (not timed).
        for (int d = 1; d <= 7; ++d) {
          p.Command(d, current).set_value(current == "position" ? p.State(d) : 0.0);
        }
        into = &switches;
      } else if (i % 100 == 50) {
        output->set_value((i / 100) % 2);
        into = &outputs;
      }
      const auto t0 = Clock::now();
      p.Cycle();
      into->push_back(perform_us + std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      std::this_thread::sleep_for(1ms);
    }
  }
  for (const auto & [name, us] : {std::pair<const char *, std::vector<double> *>{"plain cycle", &plain},
      {"output change", &outputs}, {"mode switch", &switches}, {"(its perform)", &performs}})
  {
    if (us->empty()) {continue;}
    char line[256];
    std::snprintf(line, sizeof(line), "%-18s %6zu cycles  p50 %10.1f us  p99 %10.1f us  max %10.1f us", name,
      us->size(), Percentile(*us, 0.5), Percentile(*us, 0.99), *std::max_element(us->begin(), us->end()));
    g_handover_rows.push_back(line);
  }
  p.Switch(current, "");
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

BENCHMARK(BM_CyclePosition)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleVelocity)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleEffort)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandOverCycles)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveLCycles)->Iterations(2)->Unit(benchmark::kMillisecond);

void PrintTable()
{
  std::printf("\nread() + write() per cycle, 7 joints, simulated robot in another process (us, caller's thread;\n"
    "send: cycles that sent a joint command, with the p50 of their read, write and the SDK call inside write;\n"
    "raw: a Fast DDS write of the same record, right after a send or, in position mode, halfway between two;\n"
    "idle: cycles without a send)\n");
  std::printf("%-9s %7s %9s %9s %9s %9s %9s %9s %9s %7s %7s %9s %9s %12s\n", "mode", "sends", "send p50", "(read",
    "write", "SDK call)",
    "send p99", "raw p50", "raw p99", "p50 x", "p99 x", "idle p50", "idle p99", "allocs/cycle");
  for (const auto & r : g_rows) {
    std::printf("%-9s %7zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %9.2f %9.2f %12.2f\n",
      r.name.c_str(), r.send_cycles, r.send_p50, r.read_p50, r.write_p50, r.sdk_p50, r.send_p99, r.raw_p50, r.raw_p99, r.raw_p50 > 0 ? r.send_p50 / r.raw_p50 : 0.0,
      r.raw_p99 > 0 ? r.send_p99 / r.raw_p99 : 0.0, r.quiet_p50, r.quiet_p99, r.allocs);
  }
  if (!g_syscall_rows.empty()) {
    std::printf("\nSystem calls in cycles that send nothing (read + write, seccomp supervisor; goal 0)\n");
    for (const auto & line : g_syscall_rows) {
      std::printf("%s\n", line.c_str());
    }
  }
  if (!g_handover_rows.empty()) {
    std::printf("\nCycles that hand a remote call to the worker (the perform call included for a switch)\n");
    for (const auto & line : g_handover_rows) {
      std::printf("%s\n", line.c_str());
    }
  }
  if (!g_movel_rows.empty()) {
    std::printf("\nMoveL request cycles (simulated robot in this process)\n");
    for (const auto & line : g_movel_rows) {
      std::printf("%s\n", line.c_str());
    }
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  zelvar_test::RequirePrivateNetwork();
  zelvar_hardware_bench::use_installed_description();
  // Over the loopback network, as between a robot and its client, before any participant exists.
  zelvar_hardware_test::disable_intra_process_delivery();
  rclcpp::init(argc, argv);
  rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_WARN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  g_env.reset();
  rclcpp::shutdown();
  return 0;
}
