// UTF-8 as the site reads it: well-formed sequences only, no overlong forms, no surrogates,
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace site {

// Returns the length of the well-formed UTF-8 sequence that starts at |bytes|[at], or 0 when none does.
// Inline: the request log asks it for every byte it writes.
inline std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char b = p[at];
  if (b < 0x80) return 1;
  std::size_t length = 0;
  // The narrowed second-byte ranges rule out overlong forms, surrogates and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) length = 2;
  else if (b == 0xE0) length = 3, low = 0xA0;
  else if (b >= 0xE1 && b <= 0xEF) length = 3, high = b == 0xED ? 0x9F : 0xBF;
  else if (b == 0xF0) length = 4, low = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) length = 4;
  else if (b == 0xF4) length = 4, high = 0x8F;
  else return 0;
  if (at + length > bytes.size() || p[at + 1] < low || p[at + 1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((p[at + k] & 0xC0) != 0x80) return 0;
  return length;
}

// Returns whether |bytes| are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// Decodes |utf8|, replacing each byte that starts no valid sequence by U+FFFD.
std::u32string decodeUtf8Lossy(std::string_view utf8);

}  // namespace site
