// The double-quoted literal form of texts and byte strings, with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace site {

// Returns |bytes| as a quoted literal, each byte standing for the character of that code (0 to 255).
std::string quotedForm(std::string_view bytes);

// Returns |utf8| as a quoted literal, code point by code point; invalid bytes count as U+FFFD.
std::string quotedFormOfText(std::string_view utf8);

// Appends the quoted form of |codePoints| to |out|.
void appendQuotedForm(std::string& out, const char32_t* codePoints, std::size_t count);

// Decodes |utf8|, replacing each byte that starts no valid sequence by U+FFFD.
std::u32string decodeUtf8Lossy(std::string_view utf8);

}  // namespace site
