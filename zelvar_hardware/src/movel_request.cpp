/*
 * Parses the white-space separated fields of a MoveL request, checks them against the configured
 * limits and builds the one-line acknowledgement and result texts. movel_refusal returns one of
 * the refusal texts below, or nullptr when the request may run.
 */
#include "zelvar_hardware/movel_request.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace zelvar_hardware
{

const char * const kZoneRefusal = "MoveL 微升降只接受过渡区 ZFine 和到位等级 1";
const char * const kNotFiniteRefusal = "MoveL 目标或速度不是有限数";
const char * const kVelocityRefusal = "MoveL 速度必须大于 0";
const char * const kOutsideLimitsRefusal = "MoveL 目标超出允许范围";

namespace
{

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Hands out the white-space separated tokens of a text.
class Tokens
{
public:
  explicit Tokens(std::string_view text)
  : text_(text) {}

  std::optional<std::string_view> next()
  {
    while (pos_ < text_.size() && is_space(text_[pos_])) {
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      return std::nullopt;
    }
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && !is_space(text_[pos_])) {
      ++pos_;
    }
    return text_.substr(begin, pos_ - begin);
  }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

template<typename T>
bool parse_number(std::optional<std::string_view> token, T & value)
{
  if (!token || token->empty()) {
    return false;
  }
  const char * begin = token->data();
  const char * end = begin + token->size();
  // A leading '+' reads as a sign, as a stream would take it.
  if (*begin == '+' && end - begin > 1 && begin[1] != '-') {
    ++begin;
  }
  const auto result = std::from_chars(begin, end, value);
  // The whole token must be read; for doubles 'inf' and 'nan' pass here, which is why
  // movel_refusal checks for finite values.
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

std::optional<MoveLFields> parse_movel_fields(std::string_view text)
{
  Tokens tokens(text);
  MoveLFields f;
  // Six fields must come first in this order: id, x, y, z, keep_z, vel; any missing or unreadable
  // one gives nothing, and tokens after the tolerance are ignored.
  if (!parse_number(tokens.next(), f.id) || !parse_number(tokens.next(), f.x) ||
    !parse_number(tokens.next(), f.y) || !parse_number(tokens.next(), f.z) ||
    !parse_number(tokens.next(), f.keep_z) || !parse_number(tokens.next(), f.vel))
  {
    return std::nullopt;
  }
  // Zone and tolerance are optional; a zone without a readable tolerance sets toler to -1, which
  // movel_refusal refuses.
  if (const auto zone = tokens.next()) {
    f.has_zone = true;
    f.zone = *zone;
    f.toler_read = parse_number(tokens.next(), f.toler);
    if (!f.toler_read) {
      f.toler = -1;
    }
  }
  return f;
}

std::optional<int64_t> parse_movel_id(std::string_view text)
{
  Tokens tokens(text);
  int64_t id = 0;
  if (!parse_number(tokens.next(), id)) {
    return std::nullopt;
  }
  return id;
}

const char * movel_refusal(const MoveLFields & f, const MoveLConfig & config)
{
  // Without a zone the request passes this check; with one it must be 'ZFine' with tolerance 1.
  if (f.has_zone && (!f.toler_read || f.zone != "ZFine" || f.toler != 1)) {
    return kZoneRefusal;
  }
  // Any nonzero keep_z leaves z out of both checks, e.g. keep_z 1 with z given as nan still
  // passes.
  const bool use_z = f.keep_z == 0;
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || (use_z && !std::isfinite(f.z)) || !std::isfinite(f.vel)) {
    return kNotFiniteRefusal;
  }
  // Written as !(vel > 0) so that zero and negative values fail.
  if (!(f.vel > 0.0)) {
    return kVelocityRefusal;
  }
  const double target[3] = {f.x, f.y, f.z};
  // Bounds are inclusive: a target equal to lower or upper passes.
  for (std::size_t axis = 0; axis < (use_z ? 3u : 2u); ++axis) {
    if (target[axis] < config.lower[axis] || target[axis] > config.upper[axis]) {
      return kOutsideLimitsRefusal;
    }
  }
  return nullptr;
}

std::string movel_ack_line(int64_t id)
{
  return std::to_string(id) + "\n";
}

std::string movel_result_line(int64_t id, bool ok, const std::string & reason)
{
  std::string line = std::to_string(id);
  if (ok) {
    line += " ok";
  } else {
    line += " fail ";
    // Line breaks become spaces so the result stays one line, e.g. id 7 with reason 'a\nb' gives
    // '7 fail a b' and a newline.
    for (char c : reason) {
      line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
  }
  line += "\n";
  return line;
}

}  // namespace zelvar_hardware
