// The ROS command line, parsed as rcl parses it.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging.h"

namespace rclcpp
{
namespace detail
{

namespace
{

std::string trim(const std::string & s)
{
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) {
    return "";
  }
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

enum class ScalarKind { Bool, Integer, Double, String };

struct Scalar
{
  ScalarKind kind;
  bool b = false;
  int64_t i = 0;
  double d = 0.0;
  std::string s;
};

bool is_quoted(const std::string & t)
{
  return t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''));
}

// One YAML scalar typed as rcl's parameter parser types plain scalars.
Scalar parse_scalar(const std::string & raw)
{
  Scalar out;
  std::string text = trim(raw);
  if (is_quoted(text)) {
    out.kind = ScalarKind::String;
    out.s = text.substr(1, text.size() - 2);
    return out;
  }
  static const char * const kTrue[] = {"Y", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const char * const kFalse[] = {"N", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off",
    "OFF"};
  for (const char * t : kTrue) {
    if (text == t) {
      out.kind = ScalarKind::Bool;
      out.b = true;
      return out;
    }
  }
  for (const char * f : kFalse) {
    if (text == f) {
      out.kind = ScalarKind::Bool;
      out.b = false;
      return out;
    }
  }
  if (!text.empty()) {
    char * end = nullptr;
    errno = 0;
    long long iv = std::strtoll(text.c_str(), &end, 0);
    if (errno == 0 && end != nullptr && *end == '\0') {
      out.kind = ScalarKind::Integer;
      out.i = static_cast<int64_t>(iv);
      return out;
    }
    static const char * const kSpecial[] = {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf",
      "+.INF", "-.inf", "-.Inf", "-.INF"};
    bool special = false;
    for (const char * sp : kSpecial) {
      special = special || text == sp;
    }
    errno = 0;
    double dv;
    std::string word;  // outlives the parse: `end` points into it
    if (special) {
      word = text.substr(text.find('.') + 1);
      dv = std::strtod(word.c_str(), &end);
      if (text[0] == '-') {
        dv = -dv;
      }
    } else {
      dv = std::strtod(text.c_str(), &end);
    }
    if (errno == 0 && end != nullptr && *end == '\0') {
      out.kind = ScalarKind::Double;
      out.d = dv;
      return out;
    }
  }
  out.kind = ScalarKind::String;
  out.s = text;
  return out;
}

// Splits "a, 'b, c', d" at the commas outside quotes.
std::vector<std::string> split_flow_sequence(const std::string & body)
{
  std::vector<std::string> items;
  std::string current;
  char quote = 0;
  for (char c : body) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      }
      current += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      current += c;
    } else if (c == ',') {
      items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (quote != 0) {
    throw std::invalid_argument("unterminated quote in sequence");
  }
  items.push_back(current);
  return items;
}

int parse_severity(const std::string & text)
{
  int severity = 0;
  rcutils_allocator_t allocator = rcutils_get_default_allocator();
  if (rcutils_logging_severity_level_from_string(text.c_str(), allocator, &severity) != RCUTILS_RET_OK) {
    throw std::invalid_argument("invalid log level: " + text);
  }
  return severity;
}

[[noreturn]] void invalid_ros_args(const std::string & message)
{
  throw rclcpp::exceptions::RCLInvalidROSArgsError(11, message, "failed to initialize rcl");
}

// Splits "node:name:=value" or "name:=value" into (node, name, value).
bool split_rule(const std::string & rule, std::string & node, std::string & name, std::string & value)
{
  size_t assign = rule.find(":=");
  if (assign == std::string::npos) {
    return false;
  }
  std::string left = rule.substr(0, assign);
  value = rule.substr(assign + 2);
  size_t colon = left.rfind(':');
  if (colon != std::string::npos) {
    node = left.substr(0, colon);
    name = left.substr(colon + 1);
  } else {
    node.clear();
    name = left;
  }
  return !name.empty();
}

}  // namespace

rclcpp::ParameterValue parse_parameter_value(const std::string & text)
{
  std::string t = trim(text);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    std::string body = trim(t.substr(1, t.size() - 2));
    if (body.empty()) {
      throw std::invalid_argument("empty sequences are not supported as parameter values");
    }
    std::vector<Scalar> items;
    for (const auto & item : split_flow_sequence(body)) {
      items.push_back(parse_scalar(item));
    }
    ScalarKind kind = items.front().kind;
    for (const auto & item : items) {
      if (item.kind != kind) {
        throw std::invalid_argument("sequence should be of same type: '" + t + "'");
      }
    }
    switch (kind) {
      case ScalarKind::Bool: {
          std::vector<bool> v;
          for (const auto & item : items) {v.push_back(item.b);}
          return rclcpp::ParameterValue(v);
        }
      case ScalarKind::Integer: {
          std::vector<int64_t> v;
          for (const auto & item : items) {v.push_back(item.i);}
          return rclcpp::ParameterValue(v);
        }
      case ScalarKind::Double: {
          std::vector<double> v;
          for (const auto & item : items) {v.push_back(item.d);}
          return rclcpp::ParameterValue(v);
        }
      case ScalarKind::String: {
          std::vector<std::string> v;
          for (const auto & item : items) {v.push_back(item.s);}
          return rclcpp::ParameterValue(v);
        }
    }
  }
  Scalar s = parse_scalar(t);
  switch (s.kind) {
    case ScalarKind::Bool: return rclcpp::ParameterValue(s.b);
    case ScalarKind::Integer: return rclcpp::ParameterValue(s.i);
    case ScalarKind::Double: return rclcpp::ParameterValue(s.d);
    case ScalarKind::String: break;
  }
  return rclcpp::ParameterValue(s.s);
}

Arguments parse_arguments(const std::vector<std::string> & args)
{
  Arguments out;
  bool in_ros_args = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & arg = args[i];
    if (arg == "--ros-args") {
      in_ros_args = true;
      continue;
    }
    if (!in_ros_args) {
      out.non_ros_arguments.push_back(arg);
      continue;
    }
    if (arg == "--") {
      in_ros_args = false;
      continue;
    }
    auto next = [&](const char * what) -> const std::string & {
        if (i + 1 >= args.size()) {
          invalid_ros_args(std::string("Couldn't parse trailing ") + what + " flag. No " + what +
            " rule found.");
        }
        return args[++i];
      };
    if (arg == "-p" || arg == "--param") {
      const std::string & rule = next(arg.c_str());
      ParameterOverrideRule p;
      std::string value;
      if (!split_rule(rule, p.node, p.name, value)) {
        invalid_ros_args("Couldn't parse parameter override rule: '" + arg + " " + rule +
          "'. Expected format: 'name:=value'");
      }
      try {
        p.value = parse_parameter_value(value);
      } catch (const std::invalid_argument & e) {
        invalid_ros_args("Couldn't parse parameter override rule: '" + arg + " " + rule + "': " + e.what());
      }
      out.parameters.push_back(std::move(p));
    } else if (arg == "-r" || arg == "--remap") {
      const std::string & rule = next(arg.c_str());
      RemapRule r;
      std::string name;
      if (!split_rule(rule, r.node, name, r.to) || r.to.empty()) {
        invalid_ros_args("Couldn't parse remap rule: '" + arg + " " + rule + "'");
      }
      if (name == "__node" || name == "__name") {
        r.kind = RemapRule::Kind::NodeName;
      } else if (name == "__ns") {
        r.kind = RemapRule::Kind::Namespace;
      } else {
        r.kind = RemapRule::Kind::Name;
        r.from = name;
      }
      out.remaps.push_back(std::move(r));
    } else if (arg == "--log-level") {
      const std::string & rule = next("log level");
      size_t assign = rule.find(":=");
      try {
        if (assign == std::string::npos) {
          out.default_log_level = parse_severity(rule);
        } else {
          out.logger_levels.emplace_back(rule.substr(0, assign), parse_severity(rule.substr(assign + 2)));
        }
      } catch (const std::invalid_argument & e) {
        invalid_ros_args(std::string("Couldn't parse log level rule: '") + rule + "': " + e.what());
      }
    } else if (arg == "-e" || arg == "--enclave" || arg == "--log-config-file" ||
      arg == "--log-file-name")
    {
      next(arg.c_str());  // accepted; nothing here depends on them
    } else if (arg == "--enable-rosout-logs" || arg == "--disable-rosout-logs" ||
      arg == "--enable-stdout-logs" || arg == "--disable-stdout-logs" ||
      arg == "--enable-external-lib-logs" || arg == "--disable-external-lib-logs")
    {
      // accepted; console output is always on and there is no /rosout here
    } else if (arg == "--params-file") {
      invalid_ros_args("--params-file is not supported by this rclcpp; give parameters with -p name:=value");
    } else {
      out.unknown_ros_arguments.push_back(arg);
    }
  }
  return out;
}

std::map<std::string, rclcpp::ParameterValue> parameter_overrides_for(
  const Arguments & args, const std::string & node_name, const std::string & node_fqn)
{
  std::map<std::string, rclcpp::ParameterValue> out;
  for (const auto & rule : args.parameters) {
    bool applies = rule.node.empty() || rule.node == "/**" || rule.node == node_name || rule.node == node_fqn;
    if (applies) {
      out[rule.name] = rule.value;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace rclcpp
