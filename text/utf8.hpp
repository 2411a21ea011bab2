// UTF-8 as the site reads it: well-formed sequences only, no overlong forms, no surrogates,
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace site {

// Returns the length of the well-formed UTF-8 sequence that starts at |bytes|[at], or 0 when none does.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at);

// Returns whether |bytes| are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// Decodes |utf8|, replacing each byte that starts no valid sequence by U+FFFD.
std::u32string decodeUtf8Lossy(std::string_view utf8);

}  // namespace site
