// Console log helpers: one coloured, time-stamped line per message on standard output, levels warning and error
// only, with a "{}" placeholder formatter. Independent of the SDK's spdlog logger.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace zelvar {
namespace base {

namespace fmt {
namespace detail {

template <typename T>
std::string _ToText(const T& value)
{
  using D = std::decay_t<T>;
  if constexpr (std::is_integral_v<D>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    char buf[512];
    std::snprintf(buf, sizeof(buf), "%.6f", static_cast<double>(value));
    return buf;
  } else if constexpr (std::is_convertible_v<const T&, std::string>) {
    return std::string(value);
  } else {
    std::ostringstream os;
    os << value;
    return os.str();
  }
}

inline void _Expand(const std::string& fmt, std::string::size_type pos, std::string& out)
{
  // No arguments left: further placeholders vanish.
  while (true) {
    const auto found = fmt.find("{}", pos);
    if (found == std::string::npos) {
      out.append(fmt, pos, std::string::npos);
      return;
    }
    out.append(fmt, pos, found - pos);
    pos = found + 2;
  }
}

template <typename First, typename... Rest>
void _Expand(const std::string& fmt, std::string::size_type pos, std::string& out, const First& first,
             const Rest&... rest)
{
  const auto found = fmt.find("{}", pos);
  if (found == std::string::npos) {
    // Arguments beyond the last placeholder are dropped.
    out.append(fmt, pos, std::string::npos);
    return;
  }
  out.append(fmt, pos, found - pos);
  out += _ToText(first);
  _Expand(fmt, found + 2, out, rest...);
}

}  // namespace detail

// Fills each "{}" of fmt with the next argument's text (integers in decimal, doubles fixed with six decimals,
// texts unchanged). Placeholders without an argument disappear; surplus arguments are dropped.
template <typename... Args>
std::string _Format(const std::string& fmt, const Args&... args)
{
  std::string out;
  out.reserve(fmt.size() + 16 * sizeof...(Args));
  detail::_Expand(fmt, 0, out, args...);
  return out;
}

}  // namespace fmt

namespace log {
namespace helper {

static const std::string k_green = "\x1b[1;32m";
static const std::string k_yellow = "\x1b[1;33m";
static const std::string k_red = "\x1b[1;31m";
static const std::string k_cyan = "\x1b[1;36m";
static const std::string k_white = "\x1b[1;37m";
static const std::string k_redBg = "\x1b[41m";
static const std::string k_reset = "\x1b[0m";

// "[YYYY-MM-DD HH:MM:SS.mmm] " in local time. Milliseconds are zero-padded so that stamps sort as text, and the
// reentrant local-time conversion keeps concurrent callers apart.
inline std::string _CurrentTimeStamp()
{
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::time_t secs = static_cast<std::time_t>(ns / 1000000000LL);
  std::tm local{};
  localtime_r(&secs, &local);
  char date[80];
  char time[80];
  std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
  std::strftime(time, sizeof(time), "%H:%M:%S", &local);
  char ms[8];
  std::snprintf(ms, sizeof(ms), "%03d", static_cast<int>((ns / 1000000LL) % 1000));
  return std::string("[") + date + " " + time + "." + ms + "] ";
}

inline void _PrintLine(const std::string& colour, const char* level, const std::string& message)
{
  // The whole line goes out in one write, so lines of concurrent threads do not interleave.
  std::string line = _CurrentTimeStamp();
  line += "[";
  line += colour;
  line += level;
  line += k_reset;
  line += "] ";
  line += message;
  line += '\n';
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

}  // namespace helper

template <typename... Args>
void warn(const std::string& format, const Args&... args)
{
  helper::_PrintLine(helper::k_yellow, "warning", base::fmt::_Format(format, args...));
}

template <typename... Args>
void error(const std::string& format, const Args&... args)
{
  helper::_PrintLine(helper::k_red, "error", base::fmt::_Format(format, args...));
}

}  // namespace log
}  // namespace base
}  // namespace zelvar
