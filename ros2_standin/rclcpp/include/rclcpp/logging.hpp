// The ROS 2 logging macros: printf-style formats, written through rcutils under the logger's name (so its levels,
// its output format and RCUTILS_CONSOLE_OUTPUT_FORMAT apply). THROTTLE durations are in milliseconds of the given
// clock; ONCE logs the first call only; SKIPFIRST skips it; EXPRESSION logs while the expression is true;
// STREAM variants take a stream expression.
#ifndef RCLCPP__LOGGING_HPP_
#define RCLCPP__LOGGING_HPP_

#include <sstream>
#include <type_traits>

#include "rclcpp/logger.hpp"
#include "rcutils/logging_macros.h"

// Defined as 1, so code can test with #if whether the RCLCPP_* logging macros are available.
#define RCLCPP_LOGGING_ENABLED 1

// Compile-time check that the first argument is an rclcpp::Logger. References and const/volatile
// are stripped first, so a const Logger & passes, while a plain name string fails with this
// message. decltype does not evaluate logger, so at run time only the later get_name() call
// evaluates it.
#define RCLCPP_LOG_CHECK_LOGGER_(logger) \
  static_assert( \
    ::std::is_same<typename std::remove_cv_t<typename std::remove_reference_t<decltype(logger)>>, \
    typename ::rclcpp::Logger>::value, \
    "First argument to logging macros must be an rclcpp::Logger")

// Builds the time source that the rcutils THROTTLE macros call: it writes clock.now() as
// nanoseconds into *time_point. The init-capture binds c by reference, so clock must be an lvalue,
// such as *node->get_clock(). An exception from now() is caught, a fixed line goes to stderr and
// RCUTILS_RET_ERROR is returned, so the exception does not leave the logging call.
#define RCLCPP_LOG_THROTTLE_TIME_FN_(clock) \
  [&c = clock](rcutils_time_point_value_t * time_point) -> rcutils_ret_t { \
    try { \
      *time_point = c.now().nanoseconds(); \
    } catch (...) { \
      RCUTILS_SAFE_FWRITE_TO_STDERR( \
        "[rclcpp|logging.hpp] could not get current time stamp\n"); \
      return RCUTILS_RET_ERROR; \
    } \
    return RCUTILS_RET_OK; \
  }

// Each macro is wrapped in do { ... } while (0), so it forms one statement and can follow an
// unbraced if that has an else. Only the logger's name reaches rcutils, which uses that name's
// level to decide whether to print.
#define RCLCPP_DEBUG(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_DEBUG_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// The once-only flag belongs to this expansion of the rcutils macro, so each call site logs once
// on its own, not once per logger.
#define RCLCPP_DEBUG_ONCE(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_DEBUG_ONCE_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// The arguments are reordered for rcutils, which takes the condition before the logger name.
#define RCLCPP_DEBUG_EXPRESSION(logger, expression, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_DEBUG_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); } while (0)
// function is called with no arguments, and the message is written only when it returns true.
#define RCLCPP_DEBUG_FUNCTION(logger, function, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_DEBUG_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); } while (0)
// As with ONCE, the skipped first call is counted separately for each call site.
#define RCLCPP_DEBUG_SKIPFIRST(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_DEBUG_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// get_time_point exists only inside this do block, so several THROTTLE macros in one function
// don't clash. duration is passed on unchanged; with 1000, at most one message per second of the
// clock's time gets through.
#define RCLCPP_DEBUG_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_DEBUG_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
// Both filters apply: the first call is dropped, and later calls are throttled by duration.
#define RCLCPP_DEBUG_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_DEBUG_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
// The streamed text becomes the argument of a "%s" format, so a '%' in it is printed as it is and
// not read as a directive. The stringstream is filled before rcutils checks the level, so
// stream_arg is evaluated and formatted even when debug output is off.
#define RCLCPP_DEBUG_STREAM(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
// The stream is built on every call, including the later calls whose output ONCE drops.
#define RCLCPP_DEBUG_STREAM_ONCE(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_ONCE_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
// The time source is built first, then the text; every call formats stream_arg, and only the calls
// the throttle lets through are written.
#define RCLCPP_DEBUG_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_DEBUG_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), "%s", \
      rclcpp_stream_ss_.str().c_str()); } while (0)

// Same wrapping as the DEBUG group; only the rcutils severity differs. For example, a logger whose
// level is Warn drops this message.
#define RCLCPP_INFO(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_INFO_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_INFO_ONCE(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_INFO_ONCE_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// For example, RCLCPP_INFO_EXPRESSION(logger, count > 10, "%d", count) logs only on calls where
// count is above 10.
#define RCLCPP_INFO_EXPRESSION(logger, expression, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_INFO_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_INFO_FUNCTION(logger, function, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_INFO_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_INFO_SKIPFIRST(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_INFO_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// clock is captured by reference, so a temporary returned by a call can't be passed as the clock.
#define RCLCPP_INFO_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_INFO_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_INFO_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_INFO_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
// Because the format is fixed to "%s", stream_arg is not a printf format: write it as a << chain
// such as "x=" << x.
#define RCLCPP_INFO_STREAM(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
#define RCLCPP_INFO_STREAM_ONCE(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_ONCE_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
// As in DEBUG, the text is formatted before the throttle decides, so an expensive stream_arg costs
// time on each call.
#define RCLCPP_INFO_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_INFO_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), "%s", \
      rclcpp_stream_ss_.str().c_str()); } while (0)

// WARN passes a logger whose level is Warn or lower, and is dropped when the level is Error or
// Fatal.
#define RCLCPP_WARN(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_WARN_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_WARN_ONCE(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_WARN_ONCE_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// expression is handed to rcutils unchanged, so it is written in the caller's scope and may use
// its variables.
#define RCLCPP_WARN_EXPRESSION(logger, expression, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_WARN_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_WARN_FUNCTION(logger, function, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_WARN_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_WARN_SKIPFIRST(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_WARN_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// The lambda reads the clock at each call; with a clock that throws, the time lookup returns an
// error and the stderr line is written.
#define RCLCPP_WARN_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_WARN_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_WARN_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_WARN_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
// rclcpp_stream_ss_ lives only inside the do block, so a variable of the same name outside it is
// hidden within stream_arg.
#define RCLCPP_WARN_STREAM(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
#define RCLCPP_WARN_STREAM_ONCE(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_ONCE_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
// Only the name string and the formatted text reach rcutils; the Logger object itself is not
// passed on.
#define RCLCPP_WARN_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_WARN_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), "%s", \
      rclcpp_stream_ss_.str().c_str()); } while (0)

// ERROR is written for loggers whose level is Error or lower.
#define RCLCPP_ERROR(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_ERROR_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_ERROR_ONCE(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_ERROR_ONCE_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_ERROR_EXPRESSION(logger, expression, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_ERROR_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_ERROR_FUNCTION(logger, function, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_ERROR_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); } while (0)
// The first call at each ERROR_SKIPFIRST site is dropped, and all later calls pass through the
// level check as usual.
#define RCLCPP_ERROR_SKIPFIRST(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_ERROR_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
// duration uses the given clock's time, so with a simulated clock the throttle follows simulated
// time.
#define RCLCPP_ERROR_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_ERROR_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_ERROR_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_ERROR_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
// The text is copied out with str() and its c_str() is used within the same full expression, so
// the pointer stays valid while rcutils formats it.
#define RCLCPP_ERROR_STREAM(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
#define RCLCPP_ERROR_STREAM_ONCE(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_ONCE_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
#define RCLCPP_ERROR_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_ERROR_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), "%s", \
      rclcpp_stream_ss_.str().c_str()); } while (0)

// FATAL is the highest severity, so it is written unless the logger's level is above Fatal.
#define RCLCPP_FATAL(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_FATAL_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_FATAL_ONCE(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_FATAL_ONCE_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_FATAL_EXPRESSION(logger, expression, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_FATAL_EXPRESSION_NAMED(expression, (logger).get_name(), __VA_ARGS__); } while (0)
// Like the other FUNCTION variants, function is called only from inside the rcutils macro, once
// per use.
#define RCLCPP_FATAL_FUNCTION(logger, function, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_FATAL_FUNCTION_NAMED(function, (logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_FATAL_SKIPFIRST(logger, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    RCUTILS_LOG_FATAL_SKIPFIRST_NAMED((logger).get_name(), __VA_ARGS__); } while (0)
#define RCLCPP_FATAL_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_FATAL_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
// Skipping and throttling both run in the rcutils macro; only the time source is built here.
#define RCLCPP_FATAL_SKIPFIRST_THROTTLE(logger, clock, duration, ...) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    RCUTILS_LOG_FATAL_SKIPFIRST_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), __VA_ARGS__); } while (0)
// As with the other STREAM variants, the text is built before the level check, even when nothing
// is written.
#define RCLCPP_FATAL_STREAM(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
#define RCLCPP_FATAL_STREAM_ONCE(logger, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_ONCE_NAMED((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); } while (0)
// This is the last throttled variant; it differs from the ERROR one only in the FATAL severity
// macro it forwards to.
#define RCLCPP_FATAL_STREAM_THROTTLE(logger, clock, duration, stream_arg) \
  do { RCLCPP_LOG_CHECK_LOGGER_(logger); \
    auto get_time_point = RCLCPP_LOG_THROTTLE_TIME_FN_(clock); \
    std::stringstream rclcpp_stream_ss_; rclcpp_stream_ss_ << stream_arg; \
    RCUTILS_LOG_FATAL_THROTTLE_NAMED(get_time_point, duration, (logger).get_name(), "%s", \
      rclcpp_stream_ss_.str().c_str()); } while (0)

#endif  // RCLCPP__LOGGING_HPP_
