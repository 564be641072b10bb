// The MoveL request line and the acknowledgement and result lines written back.
//
// A request is white-space separated: id x y z keep_z vel [zone toler], e.g. "42 0.45 -0.10 0.30 1 0.05 ZFine 1".
// Every field is one token read whole; what follows the last field is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelvar_hardware/hardware_config.hpp"

namespace zelvar_hardware
{

struct MoveLFields
{
  int64_t id = -1;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  int keep_z = 0;
  double vel = 0.0;
  bool has_zone = false;
  std::string_view zone;   // into the parsed text; empty without a zone
  bool toler_read = false; // field 8 present and an integer
  int toler = -1;
};

// Fields 1 to 6 are required: empty when one is missing or is not a number of its kind.
std::optional<MoveLFields> parse_movel_fields(std::string_view text);

// The first token read as an integer (the id of the request in the file), if it is one.
std::optional<int64_t> parse_movel_id(std::string_view text);

// Why a parsed request is refused, or nullptr when it is taken: the zone and level rule first, then targets and
// velocity that are not finite, a velocity not above zero and a target outside the box of the configuration (z
// only when it is used, keep_z 0).
const char * movel_refusal(const MoveLFields & fields, const MoveLConfig & config);

// Refusal reasons.
extern const char * const kZoneRefusal;
extern const char * const kNotFiniteRefusal;
extern const char * const kVelocityRefusal;
extern const char * const kOutsideLimitsRefusal;

// "<id>\n" and "<id> ok\n" / "<id> fail <reason>\n", line feeds and carriage returns of the reason turned into
// spaces.
std::string movel_ack_line(int64_t id);
std::string movel_result_line(int64_t id, bool ok, const std::string & reason);

}  // namespace zelvar_hardware
