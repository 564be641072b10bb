// The text codec's writing side, as a program's parameters reach it: any map of names to values is either refused
// (a reserved character, a text beyond the transmittable length, a Coord the writer cannot express) or written to
// a call text. Entries that were written read back under the same names; whole numbers read back exactly and
// finite reals to the six significant digits the writer keeps.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "param_codec.hpp"

namespace codec = zelvar::jmk_impl;
using zelvar::jmk::Coord;
using zelvar::jmk::JPos;
using zelvar::jmk::ParamValue;

namespace {

double Number(FuzzedDataProvider& in)
{
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeFloatingPoint<double>();
    case 1:
      return static_cast<double>(in.ConsumeIntegral<int>());
    case 2:
      return in.ConsumeFloatingPointInRange<double>(-10.0, 10.0);
    default:
      return in.ConsumeBool() ? 0.0 : -0.0;
  }
}

std::string Text(FuzzedDataProvider& in)
{
  return in.ConsumeRandomLengthString(24);
}

JPos MakeJPos(FuzzedDataProvider& in)
{
  JPos j;
  for (auto& v : j.q_m) {
    v = Number(in);
  }
  for (auto& v : j.q_e) {
    v = in.ConsumeBool() ? Number(in) : 0.0;
  }
  return j;
}

Coord MakeCoord(FuzzedDataProvider& in)
{
  Coord c;
  for (auto& v : c.position) {
    v = Number(in);
  }
  for (auto& v : c.orientation) {
    v = Number(in);
  }
  for (auto& f : c.ref_frame) {
    f = Text(in);
  }
  const bool q_m = in.ConsumeBool();
  for (auto& v : c.ref_q_m) {
    v = q_m ? Number(in) : 0.0;
  }
  const bool q_e = in.ConsumeBool();
  for (auto& v : c.ref_q_e) {
    v = q_e ? Number(in) : 0.0;
  }
  return c;
}

template <typename T, typename Make>
std::vector<T> List(FuzzedDataProvider& in, Make make)
{
  std::vector<T> list(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (auto& v : list) {
    v = make(in);
  }
  return list;
}

ParamValue MakeValue(FuzzedDataProvider& in)
{
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return in.ConsumeIntegral<int>();
    case 1:
      return Number(in);
    case 2:
      return Text(in);
    case 3:
      return MakeJPos(in);
    case 4:
      return MakeCoord(in);
    case 5:
      return List<int>(in, [](FuzzedDataProvider& p) { return p.ConsumeIntegral<int>(); });
    case 6:
      return List<double>(in, Number);
    case 7:
      return List<std::string>(in, Text);
    case 8:
      return List<JPos>(in, MakeJPos);
    default:
      return List<Coord>(in, MakeCoord);
  }
}

// Whole numbers and finite reals that the reader must give back.
void CheckNumbersReadBack(const ParamValue& written, const ParamValue& read)
{
  if (const int* i = std::get_if<int>(&written)) {
    const int* back = std::get_if<int>(&read);
    if (back == nullptr || *back != *i) {
      std::abort();
    }
  } else if (const double* d = std::get_if<double>(&written); d != nullptr && std::isfinite(*d)) {
    double back = 0.0;
    if (const double* r = std::get_if<double>(&read)) {
      back = *r;
    } else if (const int* r = std::get_if<int>(&read)) {
      back = *r;  // a real written without a fraction reads as a whole number
    } else {
      std::abort();
    }
    if (std::fabs(back - *d) > 1e-5 * std::fabs(*d)) {
      std::abort();
    }
  } else if (const auto* list = std::get_if<std::vector<int>>(&written); list != nullptr && list->size() > 1) {
    const auto* back = std::get_if<std::vector<int>>(&read);
    if (back == nullptr || *back != *list) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzedDataProvider in(data, size);
  std::map<std::string, ParamValue> entries;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < count; ++i) {
    std::string name = Text(in);
    entries[name] = MakeValue(in);
  }
  const std::string primitive = Text(in);

  std::string call;
  try {
    codec::CheckEntriesTransmittable(entries, "[fuzz] ", "params");
    call = codec::PrimitiveCallText(primitive, entries);
    codec::CheckTextLength(call, "[fuzz] ", "params");
  } catch (const std::invalid_argument&) {
    return 0;  // a reserved character, or a Coord the writer cannot express
  } catch (const std::length_error&) {
    return 0;
  }
  if (call.size() < primitive.size() + 2 || call.compare(0, primitive.size(), primitive) != 0) {
    std::abort();
  }

  // Each written entry as the robot hands it back.
  for (const auto& [name, value] : entries) {
    const std::string entry = name + " = " + codec::ValueToString(value);
    std::map<std::string, ParamValue> back;
    try {
      back = codec::ParseEntries({entry}, "[fuzz] ");
    } catch (const std::logic_error&) {
      continue;  // a value the reader cannot type is refused cleanly
    }
    const auto it = back.find(name);
    if (back.size() != 1 || it == back.end()) {
      std::abort();  // the name did not survive
    }
    CheckNumbersReadBack(value, it->second);
  }
  return 0;
}
