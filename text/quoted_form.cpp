#include "text/quoted_form.hpp"

#include <array>

#include "text/utf8.hpp"

namespace site {
namespace {

constexpr std::array<std::string_view, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",  "b",   "t",   "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

template <typename Char>
void appendQuoted(std::string& out, const Char* chars, std::size_t count) {
  out.push_back('"');
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t c = static_cast<char32_t>(chars[i]);
    const bool hasNext = i + 1 < count;
    const char32_t next = hasNext ? static_cast<char32_t>(chars[i + 1]) : 0;
    if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out.push_back('\\');
      out += controlNames[c];
      // "\SO" followed by "H" would read back as "\SOH".
      if (c == 0x0E && hasNext && next == U'H') out += "\\&";
    } else if (c == 0x7F) {
      out += "\\DEL";
    } else {
      out.push_back('\\');
      out += std::to_string(static_cast<std::uint32_t>(c));
      // A digit straight after a decimal escape would read back as part of it.
      if (hasNext && next >= U'0' && next <= U'9') out += "\\&";
    }
  }
  out.push_back('"');
}

}  // namespace

std::string quotedForm(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  appendQuoted(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

std::string quotedFormOfText(std::string_view utf8) {
  const std::u32string text = decodeUtf8Lossy(utf8);
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text.data(), text.size());
  return out;
}

}  // namespace site
