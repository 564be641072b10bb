// Text form of primitive parameters, primitive states and global variables, as the robot server exchanges them:
// one value text per ParamValue, entries "name = value" joined with ", ", and the call text of a primitive.
// Everything here is pure: it reads only its arguments.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "zelvar/jmk/data.hpp"

namespace zelvar {
namespace jmk_impl {

// Elements of one Coord text that reads back: 3 position, 3 orientation, 2 frame names, 7 + 6 joint references.
constexpr size_t kElementsPerCoord = 21;
// Longest text of a primitive call or a variable assignment that the request carries whole.
constexpr size_t kMaxCallTextLength = 10000;

// ---- writing ----
std::string ValueToString(int value);
// As a default-configured output string stream writes it (%g, 6 significant digits).
std::string ValueToString(double value);
std::string ValueToString(const std::string& value);
std::string ValueToString(const zelvar::jmk::JPos& value);
// 8, 15 or 21 elements depending on which joint references are given. Throws std::invalid_argument when ref_q_e
// has values while ref_q_m is empty.
std::string ValueToString(const zelvar::jmk::Coord& value);
std::string ValueToString(const std::vector<int>& value);
std::string ValueToString(const std::vector<double>& value);
std::string ValueToString(const std::vector<std::string>& value);
std::string ValueToString(const std::vector<zelvar::jmk::JPos>& value);
std::string ValueToString(const std::vector<zelvar::jmk::Coord>& value);
std::string ValueToString(const zelvar::jmk::ParamValue& value);

// ---- reading ----
// Decides the type from the text itself: int, double, text, Coord, or a list of int, double, text, JPos or Coord.
// Reads back every form the writer produces: a Coord in its 8-, 15- and 21-element forms, lists of Coords or JPos
// separated by " : " (a single JPos comes back as a list of numbers). An integer beyond the int range reads as a
// double. Throws std::invalid_argument ("[zelvar::jmk::Robot::StringToVariant] ...") for numbers mixed with texts
// in none of these forms.
zelvar::jmk::ParamValue StringToVariant(const std::string& text);
// StringToVariant, except that a value text it cannot read is kept as a text (without surrounding blanks).
zelvar::jmk::ParamValue ReadValue(const std::string& value_text);

// ---- entries ----
// "name = value" for every entry in key order, joined with ", "; empty for an empty map.
std::string EntriesText(const std::map<std::string, zelvar::jmk::ParamValue>& entries);
// name + "(" + EntriesText + ")".
std::string PrimitiveCallText(const std::string& name, const std::map<std::string, zelvar::jmk::ParamValue>& params);

// Characters that structure a call or assignment text ("," "=" "(" ")" and NUL). A name or a text value holding
// one of them would change or cut what the robot runs.
bool HasReservedCharacter(const std::string& text);
// Whether any text inside the value (a text, the texts of a list, the frame names of a Coord) holds a reserved
// character.
bool HasReservedCharacter(const zelvar::jmk::ParamValue& value);

// Refuses (std::invalid_argument, "<method>Input map [<map_name>] contains ...") a map whose names or text values
// hold a reserved character.
void CheckEntriesTransmittable(const std::map<std::string, zelvar::jmk::ParamValue>& entries, const char* method,
                               const char* map_name);
// Refuses (std::length_error, "<method>Input map [<map_name>] is too long to transmit (requires N/10000 bytes of
// bandwidth)") a text longer than kMaxCallTextLength.
void CheckTextLength(const std::string& text, const char* method, const char* map_name);

// One received entry "name = value": the name is the text before the first "=" without the one blank in front of
// it, the value the text after it, read by StringToVariant. False (nothing written) for an entry without "=".
bool SplitEntry(const std::string& entry, std::string& name, std::string& value_text);
// Converts received entries in list order with ReadValue; a repeated name keeps its first value. Throws
// std::invalid_argument "<method>Received entry [..] is not of the form name = value" for an entry without "=".
// method is the bracketed prefix of the calling operation.
std::map<std::string, zelvar::jmk::ParamValue> ParseEntries(const std::vector<std::string>& entries,
                                                           const char* method);

}  // namespace jmk_impl
}  // namespace zelvar
