// The ROS command line, parsed as rcl parses it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <regex>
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

// Strips only spaces and tabs, not newlines, from both ends; input of only blanks gives an empty
// string.
std::string trim(const std::string & s)
{
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) {
    return "";
  }
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Needs at least two characters and the same quote kind at both ends, so a lone quote or 'a" does
// not count as quoted.
bool is_quoted(const std::string & t)
{
  return t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''));
}

// Splits "a, 'b, c', d" at the commas outside quotes.
std::vector<std::string> split_flow_sequence(const std::string & body)
{
  std::vector<std::string> items;
  std::string current;
  // Holds the open quote character while inside quotes and zero outside; quote characters stay in
  // the items and there are no escapes.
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
      // Items keep their surrounding spaces, so a, b gives a and a space followed by b; callers
      // trim them.
      items.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (quote != 0) {
    throw std::invalid_argument("unterminated quote in sequence");
  }
  // The last item is always added, so input ending in a comma yields a final empty item.
  items.push_back(current);
  return items;
}

int parse_severity(const std::string & text)
{
  int severity = 0;
  rcutils_allocator_t allocator = rcutils_get_default_allocator();
  // Unknown level names make rcutils fail and become std::invalid_argument, which the callers turn
  // into a ROS-arguments error.
  if (rcutils_logging_severity_level_from_string(text.c_str(), allocator, &severity) != RCUTILS_RET_OK) {
    throw std::invalid_argument("invalid log level: " + text);
  }
  return severity;
}

[[noreturn]] void invalid_ros_args(const std::string & message)
{
  // Every parse failure in this file reaches the caller as this exception, with the message
  // describing the bad rule.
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
  // Splits at the first := and then at the last colon before it, so a:b:c:=1 gives node a:b, name
  // c and value 1.
  size_t colon = left.rfind(':');
  if (colon != std::string::npos) {
    node = left.substr(0, colon);
    name = left.substr(colon + 1);
  } else {
    node.clear();
    name = left;
  }
  // False for an empty name, as in :=1 or n::=1, after the outputs have already been written; an
  // empty value is allowed.
  return !name.empty();
}

}  // namespace

// Keeps one section per node selector in first-seen order, and within it one entry per name in
// first-seen order; a later rule for the same name replaces the value.
void ParameterOverrides::set(const std::string & node, const std::string & name, rclcpp::ParameterValue value)
{
  auto section = std::find_if(sections.begin(), sections.end(), [&](const Section & s) {return s.node == node;});
  if (section == sections.end()) {
    sections.push_back(Section{node, {}});
    section = std::prev(sections.end());
  }
  auto & parameters = section->parameters;
  auto it = std::find_if(parameters.begin(), parameters.end(),
      [&](const std::pair<std::string, rclcpp::ParameterValue> & p) {return p.first == name;});
  // A new name is stored even when its value is not set; parameter_overrides_for later throws on
  // such an entry.
  if (it == parameters.end()) {
    parameters.emplace_back(name, std::move(value));
  } else if (value.get_type() != rclcpp::ParameterType::PARAMETER_NOT_SET) {
    // An empty list sets nothing: a value an earlier rule gave stands.
    it->second = std::move(value);
  }
}

// Quoted text is always a string; plain text is tried as bool, then integer, then double, and
// otherwise stays a string.
rclcpp::ParameterValue typed_scalar(const YamlScalar & scalar)
{
  const std::string & text = scalar.text;
  if (!scalar.plain) {
    return rclcpp::ParameterValue(text);
  }
  // Only these exact spellings count as booleans; TRue, for example, falls through and ends up a
  // string.
  static const char * const kTrue[] = {"Y", "y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const char * const kFalse[] = {"N", "n", "no", "No", "NO", "false", "False", "FALSE", "off", "Off",
    "OFF"};
  for (const char * t : kTrue) {
    if (text == t) {
      return rclcpp::ParameterValue(true);
    }
  }
  for (const char * f : kFalse) {
    if (text == f) {
      return rclcpp::ParameterValue(false);
    }
  }
  if (!text.empty()) {
    char * end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so 0x10 gives 16 and 010 gives 8.
    // errno rejects out-of-range values, and end must reach the terminator, so 1.5 stops at the
    // dot and goes on to the double parse.
    long long iv = std::strtoll(text.c_str(), &end, 0);
    if (errno == 0 && end != nullptr && *end == '\0') {
      return rclcpp::ParameterValue(static_cast<int64_t>(iv));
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
      // Drops everything up to the dot, so .inf, +.Inf and -.INF all reach strtod as an inf word
      // and .nan as a nan word; the sign is put back below.
      word = text.substr(text.find('.') + 1);
      dv = std::strtod(word.c_str(), &end);
      if (text[0] == '-') {
        dv = -dv;
      }
    } else {
      // strtod also takes forms such as 1e3 and hex floats.
      dv = std::strtod(text.c_str(), &end);
    }
    if (errno == 0 && end != nullptr && *end == '\0') {
      return rclcpp::ParameterValue(dv);
    }
  }
  // Empty text and anything unparsed, such as 1.2.3, stay strings.
  return rclcpp::ParameterValue(text);
}

rclcpp::ParameterValue typed_sequence(const std::vector<YamlScalar> & items)
{
  // An empty list yields a value with no type, which ParameterOverrides::set treats as setting
  // nothing.
  if (items.empty()) {
    return rclcpp::ParameterValue();
  }
  std::vector<rclcpp::ParameterValue> values;
  for (const auto & item : items) {
    values.push_back(typed_scalar(item));
    // All items must share the first item's type, so [1, 2.5] throws because 1 is an integer and
    // 2.5 a double.
    if (values.back().get_type() != values.front().get_type()) {
      throw std::invalid_argument("Sequence should be of same type. Value type '" +
              rclcpp::to_string(values.back().get_type()) + "' do not belong at '" + item.text + "'");
    }
  }
  switch (values.front().get_type()) {
    case rclcpp::ParameterType::PARAMETER_BOOL: {
        std::vector<bool> v;
        for (const auto & value : values) {v.push_back(value.get<bool>());}
        return rclcpp::ParameterValue(v);
      }
    case rclcpp::ParameterType::PARAMETER_INTEGER: {
        std::vector<int64_t> v;
        for (const auto & value : values) {v.push_back(value.get<int64_t>());}
        return rclcpp::ParameterValue(v);
      }
    case rclcpp::ParameterType::PARAMETER_DOUBLE: {
        std::vector<double> v;
        for (const auto & value : values) {v.push_back(value.get<double>());}
        return rclcpp::ParameterValue(v);
      }
    // Only strings reach here, since typed_scalar yields bool, integer, double or string.
    default: {
        std::vector<std::string> v;
        for (const auto & value : values) {v.push_back(value.get<std::string>());}
        return rclcpp::ParameterValue(v);
      }
  }
}

rclcpp::ParameterValue parse_parameter_value(const std::string & text)
{
  // Accepts a scalar or a single flow list whose brackets enclose the whole trimmed text.
  std::string t = trim(text);
  auto scalar_of = [](const std::string & raw) {
      std::string item = trim(raw);
      if (is_quoted(item)) {
        return YamlScalar{item.substr(1, item.size() - 2), false};
      }
      return YamlScalar{item, true};
    };
  // Lists do not nest: in [[1]] the single item [1] is plain text that ends up a string.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    std::string body = trim(t.substr(1, t.size() - 2));
    std::vector<YamlScalar> items;
    // [] and a bracket pair holding only blanks give no items and thus an unset value.
    if (!body.empty()) {
      for (const auto & item : split_flow_sequence(body)) {
        items.push_back(scalar_of(item));
      }
    }
    return typed_sequence(items);
  }
  return typed_scalar(scalar_of(t));
}

Arguments parse_arguments(const std::vector<std::string> & args)
{
  Arguments out;
  // Arguments outside a --ros-args span are kept as non-ROS arguments. Several spans may appear,
  // and a span may run to the end without a closing --.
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
    // Consumes the following argument as the flag's value, advancing i past it, or fails when the
    // flag is last.
    auto next = [&](const char * what) -> const std::string & {
        if (i + 1 >= args.size()) {
          invalid_ros_args(std::string("Couldn't parse trailing ") + what + " flag. No " + what +
            " rule found.");
        }
        return args[++i];
      };
    if (arg == "-p" || arg == "--param") {
      const std::string & rule = next(arg.c_str());
      std::string node;
      std::string name;
      std::string value;
      if (!split_rule(rule, node, name, value)) {
        invalid_ros_args("Couldn't parse parameter override rule: '" + arg + " " + rule +
          "'. Expected format: 'name:=value'");
      }
      try {
        out.parameters.set(node.empty() ? "/**" : node, name, parse_parameter_value(value));
      } catch (const std::invalid_argument & e) {
        invalid_ros_args("Couldn't parse parameter override rule: '" + arg + " " + rule + "': " + e.what());
      }
    } else if (arg == "-r" || arg == "--remap") {
      const std::string & rule = next(arg.c_str());
      RemapRule r;
      std::string name;
      // A remap needs a non-empty target as well as a name.
      if (!split_rule(rule, r.node, name, r.to) || r.to.empty()) {
        invalid_ros_args("Couldn't parse remap rule: '" + arg + " " + rule + "'");
      }
      // Special names rename the node or set its namespace; only ordinary names record a source
      // name in from.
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
      // A bare level such as info sets the default level; a rule like my_logger:=debug sets one
      // logger, split at the first :=.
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
      if (i + 1 >= args.size()) {
        invalid_ros_args("Couldn't parse trailing --params-file flag. No file path provided.");
      }
      const std::string & file = args[++i];
      try {
        // The file's values go into the same overrides as the -p rules; the path is recorded only
        // once parsing succeeded.
        parse_parameter_file(file, out.parameters);
      } catch (const std::invalid_argument & e) {
        invalid_ros_args("Couldn't parse params file: '--params-file " + file + "'. Error: " + e.what());
      }
      out.parameter_files.push_back(file);
    } else {
      // Unrecognised arguments inside a span are collected rather than rejected here.
      out.unknown_ros_arguments.push_back(arg);
    }
  }
  return out;
}

bool node_selector_matches(const std::string & selector, const std::string & node_fqn)
{
  // Adds a leading slash when missing, so a selector of my_node is matched as /my_node.
  std::string name = selector.empty() || selector.front() != '/' ? "/" + selector : selector;
  // "/*" becomes one name level; "/**" thereby becomes any number of them.
  std::string pattern;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '/' && i + 1 < name.size() && name[i + 1] == '*') {
      pattern += "(/\\w+)";
      ++i;
    } else if (c == '*') {
      // A * not after a slash stays a regex quantifier on the previous character, so /ab* matches
      // /a and /abbb.
      pattern += '*';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/') {
      pattern += c;
    } else {
      // Any other character is escaped and matched literally.
      pattern += '\\';
      pattern += c;
    }
  }
  try {
    // regex_match needs the whole name to match, so /a does not match /a/b; a selector that yields
    // an invalid regex matches no node.
    return std::regex_match(node_fqn, std::regex(pattern));
  } catch (const std::regex_error &) {
    return false;
  }
}

// Collects one node's overrides from every matching section in section order, so a later matching
// section replaces same-named values from an earlier one.
std::map<std::string, rclcpp::ParameterValue> parameter_overrides_for(
  const Arguments & args, const std::string & node_fqn)
{
  std::map<std::string, rclcpp::ParameterValue> out;
  for (const auto & section : args.parameters.sections) {
    if (!node_selector_matches(section.node, node_fqn)) {
      continue;
    }
    for (const auto & parameter : section.parameters) {
      // An entry whose value was never set, such as one given only as [], is an error for any node
      // it applies to.
      if (parameter.second.get_type() == rclcpp::ParameterType::PARAMETER_NOT_SET) {
        throw rclcpp::exceptions::InvalidParameterValueException("No parameter value set");
      }
      out[parameter.first] = parameter.second;
    }
  }
  return out;
}

}  // namespace detail
}  // namespace rclcpp
