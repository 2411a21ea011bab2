#include "server/page/html.hpp"

#include <gtest/gtest.h>

#include "server/page/notice.hpp"

namespace site {
namespace {

const std::string shellHead =
    "<!DOCTYPE HTML>\n<html><head><title>TESTING Scotty+Elm</title><meta charset=\"utf-8\"><style>body{margin:0px;}"
    "</style></head><body id=\"body\"><noscript>You don&#39;t have Javascript enabled! This site doesn&#39;t work "
    "without it.</noscript>";

TEST(PageShell, EmptyContentIsTheFixedDocument) {
  // The length is stated apart from the literal, so an edit that adds a byte both there and in
  // pageShell still fails.
  EXPECT_EQ(236u, shellHead.size());
  EXPECT_EQ(shellHead + "</body></html>", pageShell({}));
}

TEST(PageShell, ScriptContentIsRawAndJoined) {
  HtmlFragment content = textNode("var a = 1 < 2 && '\"';");
  content += textNode("b();");
  EXPECT_EQ(shellHead + "<script>var a = 1 < 2 && '\"';b();</script></body></html>", pageShell(scriptElement(content)));
}

TEST(PageShell, TextsAreEscapedOutsideScripts) {
  HtmlFragment content = textNode("<b> &'\"");
  content += textNode("caf\xc3\xa9");
  EXPECT_EQ(shellHead + "&lt;b&gt; &amp;&#39;&quot;caf\xc3\xa9</body></html>", pageShell(content));
}

TEST(EscapeHtml, FiveCharactersOnly) {
  EXPECT_EQ("&lt;&gt;&amp;&quot;&#39;\n\x01 \xc3\xa9", escapeHtml("<>&\"'\n\x01 \xc3\xa9"));
}

// Script text goes out raw, so a text node holding "</" is left out whole, while its neighbour
// "A;" stays. "a < / b" is kept because a space parts the two characters.
TEST(ScriptElement, RawTextHoldingEndTagOpenIsDropped) {
  const std::pair<std::string, bool> cases[] = {
      {"</", false},          {"a</script>", false}, {"x</", false},  {"</x", false},
      {"a < / b", true},      {"/<", true},          {"&\"'", true},  {"", true},
  };
  for (const auto& [text, kept] : cases) {
    SCOPED_TRACE(text);
    HtmlFragment content = textNode("A;");
    content += textNode(text);
    std::string out;
    writeHtml(out, scriptElement(content));
    EXPECT_EQ(kept ? "<script>A;" + text + "</script>" : "<script>A;</script>", out);
  }
}

TEST(TorNotice, TwoEscapedTexts) {
  const HtmlFragment notice = torNotice();
  ASSERT_EQ(2u, notice.nodes.size());
  std::string written;
  writeHtml(written, notice);
  EXPECT_EQ(
      "You are using Tor. I won&#39;t serve Javascript to Tor, because you should have it disabled. "
      "Go disable it now and leave :3 (psst. The onionsite lets you use javascript. You can get it "
      "from the Onion-Location header)",
      written);
  EXPECT_EQ(123u + 93u, written.size());
}

}  // namespace
}  // namespace site
