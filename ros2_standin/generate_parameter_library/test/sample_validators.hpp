// A validator of the user's own, called by the generated code by its qualified name.
#pragma once

#include <cctype>
#include <string>

#include <fmt/core.h>
#include <rclcpp/parameter.hpp>
#include <tl_expected/expected.hpp>

namespace sample_validators
{

inline tl::expected<void, std::string> starts_with_letter(rclcpp::Parameter const & parameter)
{
  auto const & text = parameter.as_string();
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) {
    return tl::make_unexpected(fmt::format("'{}' must start with a letter", parameter.get_name()));
  }
  return {};
}

}  // namespace sample_validators
