/*
 * Runs fetchUrl over malformed, non-HTTPS and zero-port URLs with one shared client and compares
 * the full what() text of the exception, so the reason and the quoted URL are both pinned.
 */
#include "screening/https_client.hpp"

#include <gtest/gtest.h>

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
      // The comparison sits in the handler, so a call that returns normally must be failed here by
      // hand.
      ADD_FAILURE() << "no failure";
    } catch (const HttpException& e) {
      EXPECT_EQ(text, std::string(e.what()));
    }
  }
}

}  // namespace
}  // namespace site
