#include "param_codec.hpp"

#include <cctype>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zelvar {
namespace jmk_impl {

using zelvar::jmk::Coord;
using zelvar::jmk::JPos;
using zelvar::jmk::ParamValue;

namespace {

// Number texts never follow the program's global locale: a decimal comma or digit grouping would change the
// structure of the call text the robot parses.
std::ostringstream NumberWriter()
{
  std::ostringstream out;
  out.imbue(std::locale::classic());
  return out;
}

template <typename Range>
void WriteNumbers(std::ostringstream& out, const Range& values, bool& first)
{
  for (double v : values) {
    if (!first) {
      out << ' ';
    }
    out << v;
    first = false;
  }
}

// Every element compares equal to 0.0: -0.0 counts as zero, NaN as a value.
template <typename Range>
bool AllZero(const Range& values)
{
  for (double v : values) {
    if (!(v == 0.0)) {
      return false;
    }
  }
  return true;
}

template <typename T>
std::string JoinList(const std::vector<T>& values, const char* separator)
{
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      text += separator;
    }
    text += ValueToString(values[i]);
  }
  return text;
}

enum class TokenKind { kInt, kReal, kText };

struct Token
{
  TokenKind kind;
  std::string text;
};

bool LooksLikeInt(const std::string& token)
{
  for (size_t i = 0; i < token.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (!(std::isdigit(c) || (i == 0 && c == '-'))) {
      return false;
    }
  }
  return true;
}

// The whole token is consumed by a formatted stream extraction of a double.
bool LooksLikeReal(const std::string& token)
{
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  return !in.fail() && in.eof();
}

TokenKind Classify(const std::string& token)
{
  if (LooksLikeInt(token)) {
    return TokenKind::kInt;
  }
  if (LooksLikeReal(token)) {
    return TokenKind::kReal;
  }
  return TokenKind::kText;
}

// A number place of a Coord: an integer token counts as its double value.
double NumberAt(const std::vector<Token>& tokens, size_t i)
{
  const Token& t = tokens[i];
  if (t.kind == TokenKind::kText) {
    throw std::out_of_range("map::at");
  }
  return t.kind == TokenKind::kInt ? static_cast<double>(std::stoi(t.text)) : std::stod(t.text);
}

const std::string& TextAt(const std::vector<Token>& tokens, size_t i)
{
  const Token& t = tokens[i];
  if (t.kind != TokenKind::kText) {
    throw std::out_of_range("map::at");
  }
  return t.text;
}

Coord CoordAt(const std::vector<Token>& tokens, size_t start)
{
  Coord c;
  size_t i = start;
  for (double& v : c.position) {
    v = NumberAt(tokens, i++);
  }
  for (double& v : c.orientation) {
    v = NumberAt(tokens, i++);
  }
  for (std::string& frame : c.ref_frame) {
    frame = TextAt(tokens, i++);
  }
  for (double& v : c.ref_q_m) {
    v = NumberAt(tokens, i++);
  }
  for (double& v : c.ref_q_e) {
    v = NumberAt(tokens, i++);
  }
  return c;
}

}  // namespace

std::string ValueToString(int value) { return std::to_string(value); }

std::string ValueToString(double value)
{
  std::ostringstream out = NumberWriter();
  out << value;
  return out.str();
}

std::string ValueToString(const std::string& value) { return value; }

std::string ValueToString(const JPos& value)
{
  std::ostringstream out = NumberWriter();
  bool first = true;
  WriteNumbers(out, value.q_m, first);
  WriteNumbers(out, value.q_e, first);
  return out.str();
}

std::string ValueToString(const Coord& value)
{
  const bool q_m_empty = AllZero(value.ref_q_m);
  const bool q_e_empty = AllZero(value.ref_q_e);
  if (q_m_empty && !q_e_empty) {
    throw std::invalid_argument("[zelvar::jmk::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has values");
  }
  std::ostringstream out = NumberWriter();
  bool first = true;
  WriteNumbers(out, value.position, first);
  WriteNumbers(out, value.orientation, first);
  out << ' ' << value.ref_frame[0] << ' ' << value.ref_frame[1];
  if (!q_m_empty) {
    WriteNumbers(out, value.ref_q_m, first);
    if (!q_e_empty) {
      WriteNumbers(out, value.ref_q_e, first);
    }
  }
  return out.str();
}

std::string ValueToString(const std::vector<int>& value) { return JoinList(value, " "); }
std::string ValueToString(const std::vector<double>& value) { return JoinList(value, " "); }
std::string ValueToString(const std::vector<std::string>& value) { return JoinList(value, " "); }
std::string ValueToString(const std::vector<JPos>& value) { return JoinList(value, " : "); }
std::string ValueToString(const std::vector<Coord>& value) { return JoinList(value, " : "); }

std::string ValueToString(const ParamValue& value)
{
  return std::visit([](const auto& v) { return ValueToString(v); }, value);
}

ParamValue StringToVariant(const std::string& text)
{
  std::vector<Token> tokens;
  size_t ints = 0;
  size_t reals = 0;
  size_t texts = 0;
  {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string token;
    while (in >> token) {
      const TokenKind kind = Classify(token);
      ints += kind == TokenKind::kInt;
      reals += kind == TokenKind::kReal;
      texts += kind == TokenKind::kText;
      tokens.push_back(Token{kind, std::move(token)});
    }
  }

  if (tokens.empty()) {
    return std::vector<std::string>{};
  }
  if (ints == 0 && reals == 0) {
    if (texts == 1) {
      return tokens[0].text;
    }
    std::vector<std::string> list;
    for (const Token& t : tokens) {
      list.push_back(t.text);
    }
    return list;
  }
  if (texts == 0) {
    if (reals == 0) {
      if (ints == 1) {
        return std::stoi(tokens[0].text);
      }
      std::vector<int> list;
      for (const Token& t : tokens) {
        list.push_back(std::stoi(t.text));
      }
      return list;
    }
    if (ints == 0 && reals == 1) {
      return std::stod(tokens[0].text);
    }
    std::vector<double> list;
    for (const Token& t : tokens) {
      list.push_back(t.kind == TokenKind::kInt ? static_cast<double>(std::stoi(t.text)) : std::stod(t.text));
    }
    return list;
  }

  // Texts mixed with numbers: runs of 21 tokens, one Coord each.
  if (tokens.size() % kElementsPerCoord != 0) {
    throw std::logic_error("[zelvar::jmk::Robot::ValuesToCoord] Number of elements is not a mutiple of kElementsPerCoord");
  }
  std::vector<Coord> coords;
  for (size_t start = 0; start < tokens.size(); start += kElementsPerCoord) {
    coords.push_back(CoordAt(tokens, start));
  }
  if (coords.size() == 1) {
    return coords[0];
  }
  return coords;
}

std::string EntriesText(const std::map<std::string, ParamValue>& entries)
{
  std::string text;
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) {
      text += ", ";
    }
    first = false;
    text += name;
    text += " = ";
    text += ValueToString(value);
  }
  return text;
}

std::string PrimitiveCallText(const std::string& name, const std::map<std::string, ParamValue>& params)
{
  return name + "(" + EntriesText(params) + ")";
}

bool HasReservedCharacter(const std::string& text)
{
  for (char c : text) {
    if (c == ',' || c == '=' || c == '(' || c == ')' || c == '\0') {
      return true;
    }
  }
  return false;
}

bool HasReservedCharacter(const ParamValue& value)
{
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return HasReservedCharacter(v);
        } else if constexpr (std::is_same_v<T, Coord>) {
          return HasReservedCharacter(v.ref_frame[0]) || HasReservedCharacter(v.ref_frame[1]);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (const std::string& s : v) {
            if (HasReservedCharacter(s)) {
              return true;
            }
          }
          return false;
        } else if constexpr (std::is_same_v<T, std::vector<Coord>>) {
          for (const Coord& c : v) {
            if (HasReservedCharacter(c.ref_frame[0]) || HasReservedCharacter(c.ref_frame[1])) {
              return true;
            }
          }
          return false;
        } else {
          return false;
        }
      },
      value);
}

void CheckEntriesTransmittable(const std::map<std::string, ParamValue>& entries, const char* method,
                               const char* map_name)
{
  for (const auto& [name, value] : entries) {
    if (HasReservedCharacter(name)) {
      throw std::invalid_argument(std::string(method) + "Input map [" + map_name +
                                  "] contains a name with a reserved character (one of , = ( ) or NUL)");
    }
    if (HasReservedCharacter(value)) {
      throw std::invalid_argument(std::string(method) + "Input map [" + map_name + "] contains a value of [" + name +
                                  "] with a reserved character (one of , = ( ) or NUL)");
    }
  }
}

void CheckTextLength(const std::string& text, const char* method, const char* map_name)
{
  if (text.size() > kMaxCallTextLength) {
    throw std::length_error(std::string(method) + "Input map [" + map_name + "] is too long to transmit (requires " +
                            std::to_string(text.size()) + "/" + std::to_string(kMaxCallTextLength) +
                            " bytes of bandwidth)");
  }
}

bool SplitEntry(const std::string& entry, std::string& name, std::string& value_text)
{
  const size_t eq = entry.find('=');
  if (eq == std::string::npos) {
    return false;
  }
  name = entry.substr(0, eq);
  if (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  value_text = entry.substr(eq + 1);
  return true;
}

std::map<std::string, ParamValue> ParseEntries(const std::vector<std::string>& entries, const char* method)
{
  std::map<std::string, ParamValue> result;
  std::string name;
  std::string value_text;
  for (const std::string& entry : entries) {
    if (!SplitEntry(entry, name, value_text)) {
      throw std::invalid_argument(std::string(method) + "Received entry [" + entry +
                                  "] is not of the form name = value");
    }
    ParamValue value = StringToVariant(value_text);
    result.emplace(name, std::move(value));
  }
  return result;
}

}  // namespace jmk_impl
}  // namespace zelvar
