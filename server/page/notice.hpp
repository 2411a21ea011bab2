// The notice that visitors who come over Tor get in place of the terminal.
#pragma once

#include "server/page/html.hpp"

namespace site {

// Returns the two text nodes that stand in place of the application for a listed visitor.
HtmlFragment torNotice();

}  // namespace site
