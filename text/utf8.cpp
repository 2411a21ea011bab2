#include "text/utf8.hpp"

namespace site {

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) {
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

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::u32string decodeUtf8Lossy(std::string_view utf8) {
  // The lead byte keeps 7, 5, 4 or 3 bits of the code point by the sequence's length.
  static constexpr unsigned char leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = utf8SequenceLength(utf8, i);
    if (length == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = p[i] & leadBits[length];
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

}  // namespace site
