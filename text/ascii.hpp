// ASCII letter case, digits and blanks, as protocols read them: bytes above 0x7F are never
// letters, whatever the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace site {

// Returns whether |c| is one of the ten decimal digits.
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns |c| with an ASCII capital made small; every other byte as it is.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Returns whether |a| and |b| are equal once ASCII letters are folded to one case.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Returns |text| with its ASCII capitals made small.
inline std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// The blanks of HTTP's optional whitespace, which trimming takes off unless told otherwise.
inline constexpr std::string_view spaceAndTab = " \t";

// Returns |text| without the bytes of |blanks| at its start.
constexpr std::string_view trimStart(std::string_view text, std::string_view blanks = spaceAndTab) {
  const std::size_t first = text.find_first_not_of(blanks);
  return text.substr(first == std::string_view::npos ? text.size() : first);
}

// Returns |text| without the bytes of |blanks| at its end.
constexpr std::string_view trimEnd(std::string_view text, std::string_view blanks = spaceAndTab) {
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// Returns |text| without the bytes of |blanks| at either end.
constexpr std::string_view trim(std::string_view text, std::string_view blanks = spaceAndTab) {
  return trimEnd(trimStart(text, blanks), blanks);
}

}  // namespace site
