/*
 * Turns the simulated robot's "state" report lines into SimReport values and finds the last
 * complete one in a report file. ParseSimReport splits a line into key=value words, requires mode,
 * q, tcp and do, and rejects a malformed line as a whole rather than returning a partial report.
 * The helpers in the anonymous namespace do the strict number parsing. LastSimReport rereads the
 * file from its start on each call and keeps the last line that parses.
 */
#include "zelvar_system_tests/sim_report.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace zelvar_system_tests
{

namespace
{

// Only text that strtod consumes entirely, without a range error and with a finite result, is
// accepted: "0.5" passes, while "0.5x", "nan" and "1e999" fail.
bool ParseNumber(const std::string & text, double & value)
{
  if (text.empty()) {
    return false;
  }
  char * end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

bool ParseNumbers(const std::string & text, std::vector<double> & values)
{
  values.clear();
  std::stringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    double value = 0.0;
    if (!ParseNumber(entry, value)) {
      return false;
    }
    values.push_back(value);
  }
  // getline silently drops a trailing comma, so it is rejected here: "1,2," yields two entries but
  // fails. "1,,2" fails on its empty middle entry, and empty text yields no entries and fails.
  return !values.empty() && text.back() != ',';
}

}  // namespace

std::optional<SimReport> ParseSimReport(const std::string & line)
{
  std::stringstream words(line);
  std::string word;
  if (!(words >> word) || word != "state") {
    return std::nullopt;
  }
  std::map<std::string, std::string> fields;
  while (words >> word) {
    const auto equals = word.find('=');
    // A word without '=' or a key given twice invalidates the whole line.
    if (equals == std::string::npos || !fields.emplace(word.substr(0, equals), word.substr(equals + 1)).second) {
      return std::nullopt;
    }
  }
  for (const char * key : {"mode", "q", "tcp", "do"}) {
    if (fields.count(key) == 0) {
      return std::nullopt;
    }
  }
  SimReport report;
  double mode = 0.0;
  std::vector<double> tcp;
  // mode must be integral ("6" or "6.0", not "6.5"), and do must have exactly 18 characters, each
  // of which is checked below.
  if (!ParseNumber(fields["mode"], mode) || mode != std::floor(mode) || !ParseNumbers(fields["q"], report.q) ||
    !ParseNumbers(fields["tcp"], tcp) || tcp.size() != 3 || fields["do"].size() != report.digital_outputs.size())
  {
    return std::nullopt;
  }
  report.mode = static_cast<int>(mode);
  for (std::size_t i = 0; i < 3; ++i) {
    report.tcp[i] = tcp[i];
  }
  for (std::size_t i = 0; i < report.digital_outputs.size(); ++i) {
    const char level = fields["do"][i];
    if (level != '0' && level != '1') {
      return std::nullopt;
    }
    report.digital_outputs[i] = level == '1';
  }
  if (fields.count("gripper") != 0) {
    double width = 0.0;
    if (!ParseNumber(fields["gripper"], width)) {
      return std::nullopt;
    }
    report.gripper_width = width;
  }
  // "-" stands for no running primitive and leaves the string empty.
  if (fields.count("primitive") != 0 && fields["primitive"] != "-") {
    report.primitive = fields["primitive"];
  }
  return report;
}

std::optional<SimReport> LastSimReport(const std::string & path)
{
  // A file that cannot be opened ends the loop at once and yields nullopt.
  std::ifstream in(path);
  std::optional<SimReport> last;
  std::string line;
  // A line still being written has no end of line yet: only whole lines count.
  while (std::getline(in, line)) {
    if (in.eof()) {
      break;
    }
    if (auto report = ParseSimReport(line)) {
      last = std::move(report);
    }
  }
  return last;
}

}  // namespace zelvar_system_tests
