// Any robot description: its <ros2_control> blocks are read, or it is refused with std::runtime_error (a number
// that does not read as one: std::invalid_argument). No other exception, no crash, no read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "hardware_interface/component_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  const std::string urdf(reinterpret_cast<const char *>(data), size);
  try {
    const auto blocks = hardware_interface::parse_control_resources_from_urdf(urdf);
    if (blocks.empty()) {
      std::abort();  // a description without a block is refused
    }
    for (const auto & block : blocks) {
      for (const auto & gpio : block.gpios) {
        for (const auto & interface : gpio.command_interfaces) {
          if (interface.size < 1) {
            std::abort();
          }
        }
        for (const auto & interface : gpio.state_interfaces) {
          if (interface.size < 1) {
            std::abort();
          }
        }
      }
    }
  } catch (const std::runtime_error &) {
  } catch (const std::invalid_argument &) {
  }
  return 0;
}
