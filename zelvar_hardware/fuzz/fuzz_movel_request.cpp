// The MoveL request as any program able to write the request file may write it: the line is either read into
// fields or refused, never read out of its bounds; a read request is taken or refused with one of the known
// reasons (targets inside the box, velocity above zero and finite when taken); the result line written back is one
// line whatever the reason holds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zelvar_hardware/movel_request.hpp"

namespace zh = zelvar_hardware;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  // A copy of exactly `size` bytes, so that a read past the end is caught.
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string_view view(text);

  const auto id = zh::parse_movel_id(view);
  const auto fields = zh::parse_movel_fields(view);
  if (fields && (!id || *id != fields->id)) {
    std::abort();  // the fields' id is the first token too
  }
  if (!fields) {
    return 0;
  }
  if (fields->has_zone) {
    // The zone is a token of the text itself.
    const char * begin = fields->zone.data();
    if (fields->zone.empty() || begin < text.data() || begin + fields->zone.size() > text.data() + text.size()) {
      std::abort();
    }
  }

  zh::MoveLConfig config;
  const char * reason = zh::movel_refusal(*fields, config);
  if (reason == nullptr) {
    if (!(fields->vel > 0.0) || !std::isfinite(fields->vel) || fields->x < config.lower[0] ||
      fields->x > config.upper[0] || fields->y < config.lower[1] || fields->y > config.upper[1])
    {
      std::abort();
    }
  } else if (reason != zh::kZoneRefusal && reason != zh::kNotFiniteRefusal && reason != zh::kVelocityRefusal &&
    reason != zh::kOutsideLimitsRefusal)
  {
    std::abort();
  }

  // A reason taken from the request's own text still gives one line.
  const std::string line = zh::movel_result_line(fields->id, false, text);
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 || line.find('\r') != std::string::npos) {
    std::abort();
  }
  if (zh::movel_ack_line(fields->id) != std::to_string(fields->id) + "\n") {
    std::abort();
  }
  return 0;
}
