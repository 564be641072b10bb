/*
 * Turns the spawner's command-line words into a SpawnerArguments record, or into a finished result
 * that carries usage text, an exit code and a message. parse_spawner_arguments walks the words
 * once. Plain words become controller names. Each option is first reduced to its long name, then
 * sent either to a boolean flag or to a setter that writes a text, a float or an appended file
 * into the record. Help and errors return at once, at their first occurrence. Deprecation notices
 * are only collected as warnings and parsing goes on.
 */
#include "spawner_arguments.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace controller_manager
{

namespace
{

// Program name used both in the usage line and as the prefix of each error message, as in
// "spawner: error: ...".
constexpr const char * kProgram = "spawner";

// Accepts the text only when strtod consumes all of it: "2.5" sets 2.5 and succeeds, "2.5s" stops
// at 's' and fails, and "" fails before strtod is called. strtod writes value even when the result
// is false.
bool parse_float(const std::string & text, double & value)
{
  if (text.empty()) {
    return false;
  }
  char * end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0';
}

}  // namespace

// Returns the fixed usage block that -h prints and that fail() puts in front of every error;
// controller_names comes last as the one required positional.
std::string spawner_usage()
{
  return std::string("usage: ") + kProgram +
         " [-h] [-c CONTROLLER_MANAGER] [-p PARAM_FILE] [-n NAMESPACE] [--load-only] [--stopped]\n"
         "               [--inactive] [-t CONTROLLER_TYPE] [-u] [--controller-manager-timeout "
         "CONTROLLER_MANAGER_TIMEOUT]\n"
         "               [--switch-timeout SWITCH_TIMEOUT] [--service-call-timeout SERVICE_CALL_TIMEOUT]\n"
         "               [--activate-as-group]\n"
         "               controller_names [controller_names ...]\n";
}

// Errors come back inside the result rather than as exceptions. On success finished stays false
// and exit_code 0, and arguments holds the parsed values on top of the defaults of
// SpawnerArguments.
SpawnerArgumentsResult parse_spawner_arguments(const std::vector<std::string> & args)
{
  SpawnerArgumentsResult result;
  SpawnerArguments & a = result.arguments;

  // Marks the result finished with exit code 2 and the message usage + "spawner: error: <text>".
  // It returns a copy so each caller can simply write "return fail(...)".
  auto fail = [&result](const std::string & text) {
      result.finished = true;
      result.exit_code = 2;
      result.message = spawner_usage() + kProgram + ": error: " + text + "\n";
      return result;
    };

  using Setter = std::function<bool(const std::string &)>;
  // Each setter writes through a reference into a, which lives inside result, so these map entries
  // are usable only during this call. A text or float option given twice keeps the last value;
  // --param-file appends instead, so "-p x.yaml -p y.yaml" yields two files.
  auto text_setter = [](std::string & field) {return Setter([&field](const std::string & v) {field = v; return true;});};
  auto float_setter = [](double & field) {return Setter([&field](const std::string & v) {return parse_float(v, field);});};
  const std::map<std::string, Setter> valued = {
    {"--controller-manager", text_setter(a.controller_manager)},
    {"--param-file", Setter([&a](const std::string & v) {a.param_files.push_back(v); return true;})},
    {"--namespace", text_setter(a.namespace_)},
    {"--controller-type", text_setter(a.controller_type)},
    {"--controller-manager-timeout", float_setter(a.controller_manager_timeout)},
    {"--switch-timeout", float_setter(a.switch_timeout)},
    {"--service-call-timeout", float_setter(a.service_call_timeout)},
  };
  // Options that take no value; seeing one sets its field to true.
  const std::map<std::string, bool *> flags = {
    {"--load-only", &a.load_only}, {"--inactive", &a.inactive}, {"--unload-on-kill", &a.unload_on_kill},
    {"--activate-as-group", &a.activate_as_group},
  };
  // Short letters are turned into long names before any lookup, so "-c cm" and
  // "--controller-manager cm" take the same path. Only these five letters exist: -h is handled
  // earlier and any other letter is rejected.
  const std::map<char, std::string> short_names = {
    {'c', "--controller-manager"}, {'p', "--param-file"}, {'n', "--namespace"}, {'t', "--controller-type"},
    {'u', "--unload-on-kill"},
  };

  // Set by a bare "--"; after it every word, even "-h", is a controller name.
  bool only_positionals = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & arg = args[i];
    // A word that is empty, one character long, or not starting with '-' is a controller name. So
    // "arm" and "-" are positional, while "-x" goes on as an option.
    if (only_positionals || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      a.controller_names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_positionals = true;
      continue;
    }
    // Help wins over anything else on the line, including later errors and missing controller
    // names, and ends with exit code 0 and the usage alone.
    if (arg == "-h" || arg == "--help") {
      result.finished = true;
      result.exit_code = 0;
      result.message = spawner_usage();
      return result;
    }
    std::string name;
    std::string value;
    bool has_value = false;
    // Long form: the name is everything before the first '='. So "--switch-timeout=3" gives name
    // "--switch-timeout" and value "3", and "--namespace=" gives an empty value that still counts
    // as given.
    if (arg[1] == '-') {
      auto eq = arg.find('=');
      name = arg.substr(0, eq);
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        has_value = true;
      }
    } else {
      // Short form: only arg[1] picks the option and the rest of the word is an attached value. So
      // "-p/tmp/a.yaml" reads "/tmp/a.yaml", and "-uX" becomes "--unload-on-kill" with value "X".
      auto it = short_names.find(arg[1]);
      if (it == short_names.end()) {
        return fail("unrecognized arguments: " + arg);
      }
      name = it->second;
      if (arg.size() > 2) {
        value = arg.substr(2);
        has_value = true;
      }
    }
    // Checked before the flag map: --stopped acts as an alias that sets inactive and adds a
    // warning.
    if (name == "--stopped") {
      result.warnings.push_back("The '--stopped' flag is deprecated, use '--inactive' instead!");
      a.inactive = true;
      continue;
    }
    auto flag = flags.find(name);
    if (flag != flags.end()) {
      // A flag given a value, as in "--load-only=yes" or "-uX", is an error, not silently ignored.
      if (has_value) {
        return fail("argument " + name + ": ignored explicit argument '" + value + "'");
      }
      *flag->second = true;
      continue;
    }
    auto setter = valued.find(name);
    if (setter == valued.end()) {
      return fail("unrecognized arguments: " + arg);
    }
    // Without an attached value the next word is taken, unless there is none or it looks like an
    // option. So "--switch-timeout -1" fails with "expected one argument", while
    // "--switch-timeout=-1" sets -1; a lone "-" is accepted as a value.
    if (!has_value) {
      if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
        return fail("argument " + name + ": expected one argument");
      }
      value = args[++i];
    }
    // Only the float setters can return false, so this message is reached only for the three
    // timeout options.
    if (!setter->second(value)) {
      return fail("argument " + name + ": invalid float value: '" + value + "'");
    }
  }
  // Checked after the loop, so names may come before, between or after options.
  if (a.controller_names.empty()) {
    return fail("the following arguments are required: controller_names");
  }
  // The warning depends only on the final value being non-empty; "--namespace=" produces none.
  if (!a.namespace_.empty()) {
    result.warnings.push_back(
      "The '--namespace' argument is deprecated and will be removed in future releases. Use the ROS 2 standard "
      "setting for namespace!");
  }
  return result;
}

}  // namespace controller_manager
