// Percent-decoding, shared by the route table's path segments and the log's form fields.
#pragma once

#include <string>
#include <string_view>

namespace site {

// Returns |text| with each "%" and two hex digits turned into that byte; any other "%" stays.
// Form fields also read "+" as a blank; paths keep it.
inline std::string percentDecode(std::string_view text, bool plusIsBlank) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(plusIsBlank && c == '+' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace site
