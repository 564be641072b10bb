// Collects what the process logs through rcutils (the ROS logging macros), as "<severity> <logger>: <text>" lines,
// while an instance lives; everything is still printed as before.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rcutils/logging.h"

class LogCapture
{
public:
  LogCapture()
  {
    // Initialised first: a later implicit initialisation would put the default handler back.
    const rcutils_ret_t initialised = rcutils_logging_initialize();
    (void)initialised;
    std::lock_guard<std::mutex> lock(mutex());
    previous_ = rcutils_logging_get_output_handler();
    forward_to() = previous_;
    lines().clear();
    rcutils_logging_set_output_handler(&LogCapture::handle);
  }
  ~LogCapture()
  {
    std::lock_guard<std::mutex> lock(mutex());
    rcutils_logging_set_output_handler(previous_);
  }

  // Number of lines at the severity whose logger is name and whose text is text.
  size_t count(int severity, const std::string & name, const std::string & text) const
  {
    const std::string wanted = severity_word(severity) + " " + name + ": " + text;
    size_t n = 0;
    std::lock_guard<std::mutex> lock(mutex());
    for (const auto & line : lines()) {
      n += line == wanted ? 1 : 0;
    }
    return n;
  }
  // Number of lines at the severity whose text contains part (any logger).
  size_t count_containing(int severity, const std::string & part) const
  {
    size_t n = 0;
    std::lock_guard<std::mutex> lock(mutex());
    for (const auto & line : lines()) {
      if (line.rfind(severity_word(severity) + " ", 0) == 0 && line.find(part) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
  void clear()
  {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }

private:
  static std::string severity_word(int severity) {return std::to_string(severity);}

  static void handle(
    const rcutils_log_location_t * location, int severity, const char * name,
    rcutils_time_point_value_t timestamp, const char * format, va_list * args)
  {
    va_list copy;
    va_copy(copy, *args);
    char text[1024];
    vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    rcutils_logging_output_handler_t forward = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().push_back(severity_word(severity) + " " + (name ? name : "") + ": " + text);
      forward = forward_to();
    }
    if (forward) {
      forward(location, severity, name, timestamp, format, args);
    }
  }

  static std::mutex & mutex()
  {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> & lines()
  {
    static std::vector<std::string> l;
    return l;
  }
  static rcutils_logging_output_handler_t & forward_to()
  {
    static rcutils_logging_output_handler_t f = nullptr;
    return f;
  }

  rcutils_logging_output_handler_t previous_ = nullptr;
};
