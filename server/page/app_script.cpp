/*
 * Copies both scripts into ordinary text nodes, which writeHtml escapes unless scriptElement wraps
 * them.
 */
#include "server/page/app_script.hpp"

#include "client/app_scripts.hpp"

namespace site {

HtmlFragment appScriptContent() {
  HtmlFragment content = textNode(std::string(appBundle));
  content += textNode(std::string(bootstrapScript));
  return content;
}

}  // namespace site
