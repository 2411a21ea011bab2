// Decimal header values (lengths), read the same way wherever the server reads one.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "text/ascii.hpp"

namespace site {

// Returns the value of |text| when it is a run of decimal digits and nothing else; a value too
// large to hold reads as the largest one, which is above every threshold the server uses.
inline std::optional<std::uint64_t> decimalValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
  }
  return value;
}

}  // namespace site
