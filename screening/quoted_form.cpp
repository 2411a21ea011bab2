/*
 * Turns byte strings and UTF-8 text into double-quoted literals made up only of printable ASCII.
 * Both routes end in one template: bytes go in directly, while text is first decoded to code
 * points, so a two-byte character gives one escape, not two. Decoding never rejects its input; a
 * bad byte becomes U+FFFD and is written as \65533.
 */
#include "screening/quoted_form.hpp"

#include <array>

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
      // U+00E9 followed by "1" comes out as \233\&1, because \2331 would name another character.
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
  // Unsigned bytes keep 0x80 and above at 128 to 255; a signed char would widen to a huge code
  // point.
  appendQuoted(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

void appendQuotedForm(std::string& out, const char32_t* codePoints, std::size_t count) {
  appendQuoted(out, codePoints, count);
}

std::u32string decodeUtf8Lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
    // The length test comes first, so a sequence cut off by the end of the input is never read
    // past it.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so E2 82 41 gives two U+FFFD and then keeps the "A".
      ++i;
    }
  }
  return out;
}

std::string quotedFormOfText(std::string_view utf8) {
  const std::u32string text = decodeUtf8Lossy(utf8);
  std::string out;
  out.reserve(text.size() + 2);
  appendQuotedForm(out, text.data(), text.size());
  return out;
}

}  // namespace site
