/*
 * Builds the notice from ordinary text nodes, so the apostrophe in "won't" is escaped only when
 * the page is written.
 */
#include "server/page/notice.hpp"

namespace site {

HtmlFragment torNotice() {
  HtmlFragment notice = textNode(
      "You are using Tor. I won't serve Javascript to Tor, because you should have it disabled. "
      "Go disable it now and leave :3");
  notice += textNode(
      " (psst. The onionsite lets you use javascript. You can get it from the Onion-Location "
      "header)");
  return notice;
}

}  // namespace site
