#include "screening/download.hpp"

#include <gtest/gtest.h>

#include "screening/https_client.hpp"

namespace site {
namespace {

// URLs that fail before any connection is tried, so these need no network.
TEST(FetchUrl, RefusesWhatIsNoHttpsUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"not a url", R"(InvalidUrlException "not a url" "Invalid URL")"},
      {"https:///list", R"(InvalidUrlException "https:///list" "Invalid URL")"},
      {"ftp://list.test/list", R"(InvalidUrlException "ftp://list.test/list" "Not an https URL")"},
      {"http://list.test/list", R"(InvalidUrlException "http://list.test/list" "Not an https URL")"},
      {"https://list.test:0/list", R"(InvalidUrlException "https://list.test:0/list" "Invalid port")"},
  };
  HttpsClient client = newTlsManager();
  for (const auto& [url, text] : cases) {
    SCOPED_TRACE(url);
    try {
      fetchUrl(client, url);
      ADD_FAILURE() << "no failure";
    } catch (const HttpException& e) {
      EXPECT_EQ(text, std::string(e.what()));
    }
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  lines.push_back(text.substr(start));
  return lines;
}

// The text keeps its sixteen lines; a line over 8,192 bytes is cut there, never inside a UTF-8
// sequence, and ends with an ellipsis.
TEST(FailureText, CutsEachLongLine) {
  const std::string x8190(8190, 'x');
  const std::string listLine = R"(  path                 = "/list")";
  const struct {
    const char* label;
    std::string path;
    std::string cause;
    std::string pathLine;
    std::string lastLine;
  } cases[] = {
      {"short lines stay whole", "/list", "OverlongHeaders", listLine, " OverlongHeaders"},
      {"8,192 bytes stay whole", "/list", "y" + x8190, listLine, " y" + x8190},
      {"8,193 bytes are cut", "/list", "yz" + x8190, listLine, " yz" + x8190.substr(1) + "…"},
      {"a long path is cut in its line", "/" + std::string(9000, 'p'), "OverlongHeaders",
       "  path                 = \"/" + std::string(8192 - 27, 'p') + "…", " OverlongHeaders"},
      {"no cut inside a character", "/list", x8190 + "é!", listLine, " " + x8190 + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ClientRequest request;
    request.host = "list.test";
    request.path = c.path;
    const auto lines = linesOf(failureText(request, c.cause));
    ASSERT_EQ(16u, lines.size());
    EXPECT_EQ("HttpExceptionRequest Request {", lines[0]);
    EXPECT_EQ(c.pathLine, lines[5]);
    EXPECT_EQ("}", lines[14]);
    EXPECT_EQ(c.lastLine, lines[15]);
  }
}

}  // namespace
}  // namespace site
