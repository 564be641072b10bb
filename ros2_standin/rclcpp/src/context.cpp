// Contexts, init and shutdown, and the signal handling that shuts the contexts down on SIGINT and SIGTERM.
#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/utilities.hpp"
#include "rcutils/logging.h"
#include "rcutils/logging_macros.h"
#include "dds_participant.hpp"

namespace rclcpp
{

namespace
{

// Never destroyed: the detached signal thread may still read them while the process runs its exit handlers.
std::mutex & g_contexts_mutex = *new std::mutex;
std::vector<std::weak_ptr<Context>> & g_contexts = *new std::vector<std::weak_ptr<Context>>;

size_t domain_id_from_environment()
{
  const char * env = std::getenv("ROS_DOMAIN_ID");
  if (env == nullptr || *env == '\0') {
    return 0;
  }
  char * end = nullptr;
  unsigned long value = std::strtoul(env, &end, 10);
  if (*end != '\0' || value > 232) {
    throw rclcpp::exceptions::RCLError(1, std::string("ROS_DOMAIN_ID is not a valid domain id: '") + env + "'",
            "failed to initialize rcl");
  }
  return static_cast<size_t>(value);
}

// Logging is set up by the first context that initialises with it and torn down by the last of them to shut
// down, as rcl does: the output handler while set up is rclcpp's own, which replaces whatever was installed
// before init (a capture installed earlier no longer sees anything). Recursive: the handler logs nothing itself,
// but a warning below is logged while the mutex is held.
std::recursive_mutex & logging_mutex()
{
  static std::recursive_mutex mutex;
  return mutex;
}

size_t g_logging_users = 0;  // guarded by logging_mutex()

void rclcpp_logging_output_handler(const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * format, va_list * args)
{
  std::lock_guard<std::recursive_mutex> guard(logging_mutex());
  rcutils_logging_console_output_handler(location, severity, name, timestamp, format, args);
}

bool configure_logging(const detail::Arguments & parsed)
{
  std::lock_guard<std::recursive_mutex> guard(logging_mutex());
  if (g_logging_users == 0) {
    rcutils_ret_t ret = rcutils_logging_initialize();
    (void)ret;
    if (parsed.default_log_level) {
      rcutils_logging_set_default_logger_level(*parsed.default_log_level);
    }
    for (const auto & level : parsed.logger_levels) {
      ret = rcutils_logging_set_logger_level(level.first.c_str(), level.second);
      (void)ret;
    }
    rcutils_logging_set_output_handler(rclcpp_logging_output_handler);
  } else {
    RCUTILS_LOG_WARN_NAMED("rclcpp", "logging was initialized more than once");
  }
  ++g_logging_users;
  return true;
}

void release_logging()
{
  std::lock_guard<std::recursive_mutex> guard(logging_mutex());
  if (g_logging_users > 0 && --g_logging_users == 0) {
    rcutils_logging_set_output_handler(rcutils_logging_console_output_handler);
  }
}

}  // namespace

Context::Context() = default;

Context::~Context()
{
  if (is_valid()) {
    shutdown("context destructor was called while still not shutdown");
  }
}

void Context::init(int argc, char const * const * argv, const rclcpp::InitOptions & init_options)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  detail::Arguments parsed = detail::parse_arguments(args);
  if (!parsed.unknown_ros_arguments.empty()) {
    throw rclcpp::exceptions::UnknownROSArgsError(std::move(parsed.unknown_ros_arguments));
  }
  size_t domain_id = init_options.get_domain_id() == InitOptions::kDefaultDomainId ?
    domain_id_from_environment() : init_options.get_domain_id();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (valid_) {
      throw rclcpp::ContextAlreadyInitialized();
    }
    if (init_options.auto_initialize_logging()) {
      logging_configured_ = configure_logging(parsed);
    }
    arguments_ = std::move(parsed);
    init_options_ = init_options;
    domain_id_ = domain_id;
    shutdown_reason_.clear();
    participant_.reset();
    valid_ = true;
    initialized_once_ = true;
  }
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  g_contexts.erase(std::remove_if(g_contexts.begin(), g_contexts.end(),
    [](const std::weak_ptr<Context> & c) {return c.expired();}), g_contexts.end());
  g_contexts.push_back(weak_from_this());
}

bool Context::is_valid() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

const rclcpp::InitOptions & Context::get_init_options() const {return init_options_;}
rclcpp::InitOptions Context::get_init_options() {return init_options_;}
size_t Context::get_domain_id() const {return domain_id_;}

std::string Context::shutdown_reason() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

bool Context::shutdown(const std::string & reason)
{
  std::lock_guard<std::recursive_mutex> shutting_down(shutdown_mutex_);
  if (!is_valid()) {
    return false;
  }
  // Still valid here: executors keep spinning, so whoever owns what these callbacks use is still waiting on it.
  // As Humble's, one by one under the list's mutex: adding or removing a pre-shutdown callback meanwhile (from
  // any thread) waits until the last of them has returned.
  {
    std::lock_guard<std::mutex> lock(pre_shutdown_callbacks_mutex_);
    for (const auto & callback : pre_shutdown_callbacks_) {
      (*callback)();
    }
  }
  std::vector<std::shared_ptr<OnShutdownCallback>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) {
      return false;
    }
    valid_ = false;
    shutdown_reason_ = reason;
    callbacks = on_shutdown_callbacks_;
    // The participant goes with the last endpoint that still uses it, before the process ends.
    participant_.reset();
  }
  for (const auto & callback : callbacks) {
    (*callback)();
  }
  interrupt_all_sleep_for();
  wake_signal_->notify();
  if (logging_configured_.exchange(false)) {
    release_logging();
  }
  return true;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback)
{
  add_on_shutdown_callback(callback);
  return callback;
}

namespace
{

// The shutdown and pre-shutdown callback lists: a callback is held shared, its handle weakly.
using CallbackList = std::vector<std::shared_ptr<std::function<void()>>>;

std::shared_ptr<std::function<void()>> add_callback(CallbackList & list, std::function<void()> callback)
{
  auto shared = std::make_shared<std::function<void()>>(std::move(callback));
  list.push_back(shared);
  return shared;
}

bool remove_callback(CallbackList & list, const std::shared_ptr<std::function<void()>> & target)
{
  auto it = std::find(list.begin(), list.end(), target);
  if (!target || it == list.end()) {
    return false;
  }
  list.erase(it);
  return true;
}

std::vector<std::function<void()>> copy_callbacks(const CallbackList & list)
{
  std::vector<std::function<void()>> out;
  for (const auto & c : list) {
    out.push_back(*c);
  }
  return out;
}

}  // namespace

OnShutdownCallbackHandle Context::add_on_shutdown_callback(OnShutdownCallback callback)
{
  OnShutdownCallbackHandle handle;
  std::lock_guard<std::mutex> lock(mutex_);
  handle.callback = add_callback(on_shutdown_callbacks_, std::move(callback));
  return handle;
}

bool Context::remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle)
{
  auto target = callback_handle.callback.lock();
  std::lock_guard<std::mutex> lock(mutex_);
  return remove_callback(on_shutdown_callbacks_, target);
}

std::vector<Context::OnShutdownCallback> Context::get_on_shutdown_callbacks() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return copy_callbacks(on_shutdown_callbacks_);
}

PreShutdownCallbackHandle Context::add_pre_shutdown_callback(PreShutdownCallback callback)
{
  PreShutdownCallbackHandle handle;
  std::lock_guard<std::mutex> lock(pre_shutdown_callbacks_mutex_);
  handle.callback = add_callback(pre_shutdown_callbacks_, std::move(callback));
  return handle;
}

bool Context::remove_pre_shutdown_callback(const PreShutdownCallbackHandle & callback_handle)
{
  auto target = callback_handle.callback.lock();
  std::lock_guard<std::mutex> lock(pre_shutdown_callbacks_mutex_);
  return remove_callback(pre_shutdown_callbacks_, target);
}

std::vector<Context::PreShutdownCallback> Context::get_pre_shutdown_callbacks() const
{
  std::lock_guard<std::mutex> lock(pre_shutdown_callbacks_mutex_);
  return copy_callbacks(pre_shutdown_callbacks_);
}

// As Humble's: waits first and tests the context afterwards, so a sleep begun on a context already shut down runs
// its whole time (then returns false). Only a sleeper already waiting when shutdown() runs is woken early; the
// wake is notified without the sleepers' mutex, so one that is about to wait can miss it as well.
bool Context::sleep_for(const std::chrono::nanoseconds & nanoseconds)
{
  std::chrono::nanoseconds time_left = nanoseconds;
  do {
    std::unique_lock<std::mutex> lock(sleep_mutex_);
    const auto start = std::chrono::steady_clock::now();
    sleep_cv_.wait_for(lock, time_left);
    time_left -= std::chrono::steady_clock::now() - start;
  } while (time_left > std::chrono::nanoseconds::zero() && is_valid());
  return is_valid();
}

void Context::interrupt_all_sleep_for()
{
  sleep_cv_.notify_all();
}

const detail::Arguments & Context::get_global_arguments() const {return arguments_;}
detail::WakeSignal & Context::get_wake_signal() {return *wake_signal_;}

std::shared_ptr<detail::DdsParticipant> Context::get_dds_participant()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_) {
    throw rclcpp::exceptions::RCLError(1, "the context is shut down", "cannot create a DDS entity");
  }
  if (!participant_) {
    participant_ = std::make_shared<detail::DdsParticipant>(domain_id_, wake_signal_);
  }
  return participant_;
}

std::vector<Context::SharedPtr> get_contexts()
{
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  std::vector<Context::SharedPtr> out;
  for (const auto & weak : g_contexts) {
    if (auto c = weak.lock()) {
      out.push_back(c);
    }
  }
  return out;
}

namespace contexts
{
DefaultContext::SharedPtr get_global_default_context()
{
  // The middleware's singletons are made first, so that they outlive this context at exit.
  static const bool middleware_ready = (detail::DdsParticipant::initialize_middleware(), true);
  (void)middleware_ready;
  static DefaultContext::SharedPtr default_context = DefaultContext::make_shared();
  return default_context;
}
}  // namespace contexts

// ---- signal handling: the handler only posts a semaphore; a thread of its own does the shutting down ----

namespace
{

std::mutex g_signal_mutex;
sem_t g_signal_semaphore;
bool g_signal_thread_started = false;
bool g_signal_handlers_installed = false;
SignalHandlerOptions g_signal_options = SignalHandlerOptions::None;
struct sigaction g_old_sigint;
struct sigaction g_old_sigterm;

extern "C" void rclcpp_standin_signal_handler(int, siginfo_t *, void *)
{
  sem_post(&g_signal_semaphore);
}

// Lives until the process ends (detached), so that no exit path has to join it.
void signal_thread_main()
{
  for (;;) {
    while (sem_wait(&g_signal_semaphore) != 0) {}
    for (const auto & context : get_contexts()) {
      if (context->get_init_options().shutdown_on_signal) {
        context->shutdown("signal handler");
      }
    }
  }
}

}  // namespace

bool install_signal_handlers(SignalHandlerOptions signal_handler_options)
{
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  if (g_signal_handlers_installed || signal_handler_options == SignalHandlerOptions::None) {
    return false;
  }
  if (!g_signal_thread_started) {
    sem_init(&g_signal_semaphore, 0, 0);
    std::thread(signal_thread_main).detach();
    g_signal_thread_started = true;
  }
  // Installed as Humble installs its handler: with SA_SIGINFO and an empty mask.
  struct sigaction action {};
  action.sa_sigaction = rclcpp_standin_signal_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (signal_handler_options == SignalHandlerOptions::All ||
    signal_handler_options == SignalHandlerOptions::SigInt)
  {
    sigaction(SIGINT, &action, &g_old_sigint);
  }
  if (signal_handler_options == SignalHandlerOptions::All ||
    signal_handler_options == SignalHandlerOptions::SigTerm)
  {
    sigaction(SIGTERM, &action, &g_old_sigterm);
  }
  g_signal_options = signal_handler_options;
  g_signal_handlers_installed = true;
  return true;
}

bool signal_handlers_installed()
{
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  return g_signal_handlers_installed;
}

SignalHandlerOptions get_current_signal_handler_options()
{
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  return g_signal_options;
}

bool uninstall_signal_handlers()
{
  std::lock_guard<std::mutex> lock(g_signal_mutex);
  if (!g_signal_handlers_installed) {
    return false;
  }
  if (g_signal_options == SignalHandlerOptions::All || g_signal_options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &g_old_sigint, nullptr);
  }
  if (g_signal_options == SignalHandlerOptions::All || g_signal_options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &g_old_sigterm, nullptr);
  }
  g_signal_handlers_installed = false;
  g_signal_options = SignalHandlerOptions::None;
  return true;
}

// ---- utilities ----

void init(int argc, char const * const * argv, const InitOptions & init_options,
  SignalHandlerOptions signal_handler_options)
{
  contexts::get_global_default_context()->init(argc, argv, init_options);
  install_signal_handlers(signal_handler_options);
}

std::vector<std::string> remove_ros_arguments(int argc, char const * const * argv)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return detail::parse_arguments(args).non_ros_arguments;
}

std::vector<std::string> init_and_remove_ros_arguments(int argc, char const * const * argv,
  const InitOptions & init_options)
{
  init(argc, argv, init_options);
  return remove_ros_arguments(argc, argv);
}

static Context::SharedPtr or_default(Context::SharedPtr context)
{
  return context ? context : contexts::get_global_default_context();
}

bool ok(Context::SharedPtr context) {return or_default(context)->is_valid();}
bool is_initialized(Context::SharedPtr context) {return ok(context);}

bool shutdown(Context::SharedPtr context, const std::string & reason)
{
  auto default_context = contexts::get_global_default_context();
  context = or_default(context);
  bool ret = context->shutdown(reason);
  if (context == default_context) {
    uninstall_signal_handlers();
  }
  return ret;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context)
{
  or_default(context)->on_shutdown(callback);
}

bool sleep_for(const std::chrono::nanoseconds & nanoseconds, Context::SharedPtr context)
{
  return or_default(context)->sleep_for(nanoseconds);
}

}  // namespace rclcpp
