// The page content: the terminal's script element, or the notice for visitors who come over Tor.
#pragma once

#include "screening/client_address.hpp"
#include "server/page/html.hpp"

namespace site {

// Returns the two text nodes that stand in place of the application for a listed visitor.
HtmlFragment torNotice();

// Returns the notice when the client address of |values| is listed, else the application script.
HtmlFragment pageContent(const AddressHeaderValues& values, ExitListText& exitListText);

}  // namespace site
