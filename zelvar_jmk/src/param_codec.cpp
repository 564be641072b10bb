/*
 * Converts parameter values to and from the robot's text form and builds and checks entry texts.
 * Writing formats numbers in the classic locale, a JPos as its joint numbers, a Coord in 8, 15 or
 * 21 elements depending on which references are nonzero, and joins lists with " " or " : ".
 * Reading splits the text on whitespace, classifies each token as int, real or text, and picks a
 * scalar or list type from the counts of each kind. Mixed numbers and texts go to ReadMixture,
 * which tries JPos groups and then Coord forms. The entry helpers join "name = value" pairs,
 * refuse reserved characters and overlong texts, and split received entries, keeping an unreadable
 * value as plain text.
 */
#include "param_codec.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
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

// `first` is shared across calls so that several ranges written in a row are separated by single
// blanks with none in front: a JPos writes q_m and then q_e as one run.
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

// The separator goes only between elements, so an empty vector gives "" and {1, 2, 3} with " "
// gives "1 2 3".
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
  int int_value = 0;
  double real_value = 0.0;  // of a real token; an int token's value widened
};

// Decimal digits, the first of which may be preceded by "-".
bool IsDigitRun(const std::string& token)
{
  // Index of the first character that must be a digit, past an optional leading minus.
  const size_t first = (!token.empty() && token[0] == '-') ? 1 : 0;
  if (first == token.size()) {
    return false;  // "" or "-" alone
  }
  for (size_t i = first; i < token.size(); ++i) {
    // The cast keeps a negative char value out of std::isdigit, whose behaviour is undefined for
    // it.
    if (!std::isdigit(static_cast<unsigned char>(token[i]))) {
      return false;
    }
  }
  return true;
}

// The whole token is consumed by a formatted stream extraction of a double, which gives its value. A value beyond
// the double range fails the extraction.
bool ReadReal(const std::string& token, double& value)
{
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  in >> value;
  // Requiring eof rejects a token with anything left after the number, e.g. "1.5x" extracts 1.5
  // but fails here and stays a text.
  return !in.fail() && in.eof();
}

// An int: a digit run within the int range. A digit run beyond it is a real (the robot's integers need not fit an
// int), any other number a real, everything else a text.
Token Classify(std::string text)
{
  Token t{TokenKind::kText, std::move(text)};
  if (IsDigitRun(t.text)) {
    // errno is reset so that only this strtoll call's ERANGE is seen. "3000000000" fits a long
    // long but not an int and falls through to become a real; a digit run that overflows strtoll
    // sets ERANGE and does the same.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.text.c_str(), &end, 10);
    if (errno == 0 && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
      t.kind = TokenKind::kInt;
      t.int_value = static_cast<int>(v);
      t.real_value = static_cast<double>(v);
      return t;
    }
  }
  // Reached by out-of-range digit runs and by forms such as "1.5" or "-2e3"; a token that fails
  // here stays a text whose real_value is 0.
  if (ReadReal(t.text, t.real_value)) {
    t.kind = TokenKind::kReal;
  }
  return t;
}

bool IsNumber(const Token& t) { return t.kind != TokenKind::kText; }

// Elements of the Coord forms the writer produces: no joint references, arm references only, both.
constexpr size_t kCoordNoRefs = 8;
constexpr size_t kCoordArmRefs = 15;
constexpr size_t kJPosElements = zelvar::jmk::kSerialJointDoF + zelvar::jmk::kMaxExtAxes;

// One Coord from `count` tokens from `start` on, in one of the three forms; false when the tokens are not one.
// References that the form leaves out are zero, as the writer leaves them out only when they are.
bool ReadCoord(const std::vector<Token>& tokens, size_t start, size_t count, Coord& c)
{
  // Form sizes: 3 position, 3 orientation and 2 frame names make 8; adding 7 arm references makes
  // 15; adding 6 more makes 21.
  if (count != kCoordNoRefs && count != kCoordArmRefs && count != kElementsPerCoord) {
    return false;
  }
  // Resets the Coord so that references the form leaves out read back as zero.
  c = Coord();
  size_t i = start;
  // Each use of this lambda advances the shared index `i`, so the fields are read in order, one
  // after another.
  const auto numbers = [&](auto& values, size_t n) {
    for (size_t k = 0; k < n; ++k, ++i) {
      if (!IsNumber(tokens[i])) {
        return false;
      }
      values[k] = tokens[i].real_value;
    }
    return true;
  };
  if (!numbers(c.position, c.position.size()) || !numbers(c.orientation, c.orientation.size())) {
    return false;
  }
  // Frame names must be text tokens: a numeric name such as "1" makes the group fail the Coord
  // form.
  for (std::string& frame : c.ref_frame) {
    if (IsNumber(tokens[i])) {
      return false;
    }
    frame = tokens[i++].text;
  }
  if (count >= kCoordArmRefs && !numbers(c.ref_q_m, c.ref_q_m.size())) {
    return false;
  }
  // An 8- or 15-element group ends here without reading ref_q_e.
  return count < kElementsPerCoord || numbers(c.ref_q_e, c.ref_q_e.size());
}

bool ReadJPos(const std::vector<Token>& tokens, size_t start, size_t count, JPos& j)
{
  // Only exactly kJPosElements numbers form a JPos; the leading q_m.size() tokens fill q_m and the
  // rest fill q_e.
  if (count != kJPosElements) {
    return false;
  }
  for (size_t k = 0; k < count; ++k) {
    const Token& t = tokens[start + k];
    if (!IsNumber(t)) {
      return false;
    }
    (k < j.q_m.size() ? j.q_m[k] : j.q_e[k - j.q_m.size()]) = t.real_value;
  }
  return true;
}

[[noreturn]] void UnknownMixture(const std::string& text)
{
  throw std::invalid_argument("[zelvar::jmk::Robot::StringToVariant] Value text [" + text +
                              "] mixes numbers and texts in no form of a Coord or a list");
}

// Numbers mixed with texts: a Coord, several Coords of 21 elements in a row, or the elements of a list of Coords or
// of JPos, separated by ":" tokens.
ParamValue ReadMixture(const std::vector<Token>& tokens, const std::string& text)
{
  std::vector<std::pair<size_t, size_t>> groups;  // (start, count) between ":" tokens
  size_t start = 0;
  // The loop runs one past the end so that the last group closes at the end of the text: [a, :, b]
  // gives (0,1) and (2,1). Adjacent ":" tokens give an empty group, which fits neither form and
  // throws.
  for (size_t i = 0; i <= tokens.size(); ++i) {
    if (i == tokens.size() || tokens[i].text == ":") {
      groups.emplace_back(start, i - start);
      start = i + 1;
    }
  }
  // A list of JPos reaches this function because its ":" separators count as text tokens. JPos is
  // tried first; an all-number group can never be a Coord, which needs text frame names.
  if (groups.size() > 1) {
    std::vector<JPos> jpos_list(groups.size());
    bool all_jpos = true;
    for (size_t g = 0; g < groups.size() && all_jpos; ++g) {
      all_jpos = ReadJPos(tokens, groups[g].first, groups[g].second, jpos_list[g]);
    }
    if (all_jpos) {
      return jpos_list;
    }
    std::vector<Coord> coords(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      if (!ReadCoord(tokens, groups[g].first, groups[g].second, coords[g])) {
        UnknownMixture(text);
      }
    }
    return coords;
  }
  Coord one;
  // Fewer than 21 tokens can only be the 8- or 15-element Coord form.
  if (tokens.size() < kElementsPerCoord && ReadCoord(tokens, 0, tokens.size(), one)) {
    return one;
  }
  // From 21 tokens on, the text must be whole 21-element Coords placed back to back without
  // separators.
  if (tokens.size() % kElementsPerCoord != 0) {
    UnknownMixture(text);
  }
  std::vector<Coord> coords(tokens.size() / kElementsPerCoord);
  for (size_t k = 0; k < coords.size(); ++k) {
    if (!ReadCoord(tokens, k * kElementsPerCoord, kElementsPerCoord, coords[k])) {
      UnknownMixture(text);
    }
  }
  // Exactly 21 tokens give a single Coord, not a list.
  if (coords.size() == 1) {
    return coords[0];
  }
  return coords;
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

// Has no text token, so it reads back as a list of doubles, not as a JPos.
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
  // A reference set of all zeros is left out and refilled with zeros on reading. No form carries
  // ref_q_e without ref_q_m, hence the throw.
  const bool q_m_empty = AllZero(value.ref_q_m);
  const bool q_e_empty = AllZero(value.ref_q_e);
  if (q_m_empty && !q_e_empty) {
    throw std::invalid_argument("[zelvar::jmk::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has values");
  }
  std::ostringstream out = NumberWriter();
  bool first = true;
  WriteNumbers(out, value.position, first);
  WriteNumbers(out, value.orientation, first);
  // To read back as a Coord, each frame name must be a single token that is not a number.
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
// The " : " separators produce the ":" tokens that ReadMixture splits groups on.
std::string ValueToString(const std::vector<JPos>& value) { return JoinList(value, " : "); }
std::string ValueToString(const std::vector<Coord>& value) { return JoinList(value, " : "); }

std::string ValueToString(const ParamValue& value)
{
  // std::visit calls the overload that matches the held alternative.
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
    std::string word;
    while (in >> word) {
      tokens.push_back(Classify(std::move(word)));
      ints += tokens.back().kind == TokenKind::kInt;
      reals += tokens.back().kind == TokenKind::kReal;
      texts += tokens.back().kind == TokenKind::kText;
    }
  }

  // Empty or all-blank text gives an empty text list, not an empty string.
  if (tokens.empty()) {
    return std::vector<std::string>{};
  }
  // Texts only: one gives a string, several give a list, e.g. "a b" gives {"a", "b"}.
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
  // Numbers only. "1" gives int 1 while "1.0" gives double 1.0; any real makes the whole list
  // doubles, e.g. "1 2.5" gives {1.0, 2.5}.
  if (texts == 0) {
    if (reals == 0) {
      if (ints == 1) {
        return tokens[0].int_value;
      }
      std::vector<int> list;
      for (const Token& t : tokens) {
        list.push_back(t.int_value);
      }
      return list;
    }
    if (ints == 0 && reals == 1) {
      return tokens[0].real_value;
    }
    std::vector<double> list;
    for (const Token& t : tokens) {
      list.push_back(t.real_value);
    }
    return list;
  }
  return ReadMixture(tokens, text);
}

std::string EntriesText(const std::map<std::string, ParamValue>& entries)
{
  std::string text;
  bool first = true;
  // std::map iteration gives key order; a Coord value can make ValueToString throw here.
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
        // Only alternatives that carry texts are searched; ints, doubles and JPos cannot hold a
        // reserved character.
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
  // Per entry, the name is checked before the value, so the first offending entry in key order
  // decides the message.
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
  // The limit is inclusive: a text of exactly kMaxCallTextLength bytes passes.
  if (text.size() > kMaxCallTextLength) {
    throw std::length_error(std::string(method) + "Input map [" + map_name + "] is too long to transmit (requires " +
                            std::to_string(text.size()) + "/" + std::to_string(kMaxCallTextLength) +
                            " bytes of bandwidth)");
  }
}

bool SplitEntry(const std::string& entry, std::string& name, std::string& value_text)
{
  // Only the first "=" splits, so the value may contain further "=" characters.
  const size_t eq = entry.find('=');
  if (eq == std::string::npos) {
    return false;
  }
  name = entry.substr(0, eq);
  // One blank is removed: "speed = 5" gives name "speed" and value " 5", which reads as int 5; "a
  // = 1" keeps the name "a ".
  if (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  value_text = entry.substr(eq + 1);
  return true;
}

ParamValue ReadValue(const std::string& value_text)
{
  try {
    return StringToVariant(value_text);
  } catch (const std::logic_error&) {
    // Kept as received, without the blanks around it, rather than failing the whole read.
    const size_t first = value_text.find_first_not_of(" \t\n\r\f\v");
    const size_t last = value_text.find_last_not_of(" \t\n\r\f\v");
    return first == std::string::npos ? std::string() : value_text.substr(first, last - first + 1);
  }
}

std::map<std::string, ParamValue> ParseEntries(const std::vector<std::string>& entries, const char* method)
{
  std::map<std::string, ParamValue> result;
  std::string name;
  std::string value_text;
  // `name` and `value_text` are reused; SplitEntry overwrites both whenever it succeeds.
  for (const std::string& entry : entries) {
    if (!SplitEntry(entry, name, value_text)) {
      throw std::invalid_argument(std::string(method) + "Received entry [" + entry +
                                  "] is not of the form name = value");
    }
    result.emplace(name, ReadValue(value_text));
  }
  return result;
}

}  // namespace jmk_impl
}  // namespace zelvar
