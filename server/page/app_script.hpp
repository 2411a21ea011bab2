// The application script: the terminal's bundle and page script as the page carries them.
#pragma once

#include "server/page/html.hpp"

namespace site {

// Returns the application script: the bundle's text, then the page script's.
HtmlFragment appScriptContent();

}  // namespace site
