// The browser terminal's two texts, built from client/src and compiled into the server.
#pragma once

#include <string_view>

namespace site {

extern const std::string_view appBundle;
extern const std::string_view bootstrapScript;

}  // namespace site
