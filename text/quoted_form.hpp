// The double-quoted literal form of texts and byte strings, with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace site {

// Returns |bytes| as a quoted literal, each byte standing for the character of that code (0 to 255).
std::string quotedForm(std::string_view bytes);

// Returns |utf8| as a quoted literal, code point by code point; invalid bytes count as U+FFFD.
std::string quotedFormOfText(std::string_view utf8);

}  // namespace site
