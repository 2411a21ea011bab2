/*
 * Checks the text form of an exit list download and the cookie handling around it. One group
 * builds a ClientRequest or ExitListResponse and compares its description, written in the notation
 * of Haskell's show. The response text embeds the request description, so the constant for the
 * plain request serves both. The rest covers cookie dates and a jar that takes in received cookies
 * and yields the Cookie header; times are passed in, so results do not depend on the clock.
 */
#include "screening/exit_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "screening/cookie_jar.hpp"

namespace site {
namespace {

using namespace std::chrono;

// Sets just host and path; the other values in directDescription, such as port 443 and 10
// redirects, come from the defaults of ClientRequest.
ClientRequest listRequest() {
  ClientRequest r;
  r.host = "check.torproject.org";
  r.path = "/torbulkexitlist";
  return r;
}

constexpr std::string_view directDescription =
    "Request {\n"
    "  host                 = \"check.torproject.org\"\n"
    "  port                 = 443\n"
    "  secure               = True\n"
    "  requestHeaders       = []\n"
    "  path                 = \"/torbulkexitlist\"\n"
    "  queryString          = \"\"\n"
    "  method               = \"GET\"\n"
    "  proxy                = Nothing\n"
    "  rawBody              = False\n"
    "  redirectCount        = 10\n"
    "  responseTimeout      = ResponseTimeoutDefault\n"
    "  requestVersion       = HTTP/1.1\n"
    "  proxySecureMode      = ProxySecureWithConnect\n"
    "}\n";

// Returns line n without its newline. Counting starts at 1 and n must not exceed the number of
// lines: for n = 2 the loop skips past one newline, and the second line is cut out from there.
std::string line(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(RequestDescription, DirectExitListRequest) {
  EXPECT_EQ(directDescription, requestDescription(listRequest()));
}

TEST(RequestDescription, FieldsThatVary) {
  struct Case {
    const char* name;
    void (*change)(ClientRequest&);
    int line;
    const char* expected;
  };
  // The line numbers follow directDescription, with host on 2 and the time-out on 12. Negative
  // numbers get parentheses. Bytes above ASCII are written in decimal, and \& separates them from
  // a following digit, since \1691 would read as one number; the C++ literal is split before the 1
  // for a similar reason.
  const Case cases[] = {
      {"proxy", [](ClientRequest& r) { r.proxy = Proxy{"127.0.0.1", 3128}; }, 9,
       R"(  proxy                = Just (Proxy {proxyHost = "127.0.0.1", proxyPort = 3128}))"},
      {"authorization redacted in any case",
       [](ClientRequest& r) { r.requestHeaders = {{"authorization", "Bearer secret"}, {"Cookie", "a=b"}}; }, 5,
       R"(  requestHeaders       = [("authorization","<REDACTED>"),("Cookie","a=b")])"},
      {"negative micro time-out",
       [](ClientRequest& r) { r.responseTimeout = {ResponseTimeout::Kind::micro, -5}; }, 12,
       "  responseTimeout      = ResponseTimeoutMicro (-5)"},
      {"micro time-out", [](ClientRequest& r) { r.responseTimeout = {ResponseTimeout::Kind::micro, 7}; },
       12, "  responseTimeout      = ResponseTimeoutMicro 7"},
      {"no time-out", [](ClientRequest& r) { r.responseTimeout = {ResponseTimeout::Kind::none, 0}; }, 12,
       "  responseTimeout      = ResponseTimeoutNone"},
      {"non-ASCII host bytes", [](ClientRequest& r) { r.host = "h\xc3\xa9" "1"; }, 2,
       R"(  host                 = "h\195\169\&1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRequest r = listRequest();
    c.change(r);
    const std::string text = requestDescription(r);
    EXPECT_EQ(c.expected, line(text, c.line));
    EXPECT_EQ(15, std::count(text.begin(), text.end(), '\n'));
    // Two spaces of indent and a name column 21 wide put the equals sign at index 23 on each field
    // line.
    for (int n = 2; n <= 14; ++n) EXPECT_EQ("= ", line(text, n).substr(23, 2)) << "line " << n;
  }
}

ExitListResponse answer(int code, std::string reason, std::string body) {
  ExitListResponse r;
  r.statusCode = code;
  r.statusMessage = std::move(reason);
  // Reads the size before the body is moved away below.
  r.headers = {{"Content-Type", "text/plain"}, {"Content-Length", std::to_string(body.size())}};
  r.body = std::move(body);
  r.request = listRequest();
  return r;
}

TEST(ExitListText, WholeText) {
  // The request description goes in raw, with its final newline, so the comma before
  // responseEarlyHints opens a new line. The newline inside the body is escaped.
  const std::string expected =
      "Response {responseStatus = Status {statusCode = 200, statusMessage = \"OK\"}, "
      "responseVersion = HTTP/1.1, "
      "responseHeaders = [(\"Content-Type\",\"text/plain\"),(\"Content-Length\",\"9\")], "
      "responseBody = \"1.2.3.4\\n9\", responseCookieJar = CJ {expose = []}, "
      "responseClose' = ResponseClose, responseOriginalRequest = " +
      std::string(directDescription) + ", responseEarlyHints = []}";
  EXPECT_EQ(expected, exitListText(answer(200, "OK", "1.2.3.4\n9")));
}

TEST(ExitListText, Bodies) {
  // Byte 14 is written \SO, and \& must follow when the next character is H, because \SOH names a
  // different control character. In the same way byte 255 before a 7 becomes \255\&7.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(responseBody = "", )"},
      {"10.0.0.1\r\n23.1.2.3", R"(responseBody = "10.0.0.1\r\n23.1.2.3", )"},
      {"1.2.3.4", R"(responseBody = "1.2.3.4", )"},
      {"\xc3\xa9\xff" "7\x0eH\t\x1b'", R"(responseBody = "\195\169\255\&7\SO\&H\t\ESC'", )"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    const std::string text = exitListText(answer(200, "OK", body));
    EXPECT_NE(std::string::npos, text.find(expected));
    EXPECT_EQ(15, std::count(text.begin(), text.end(), '\n'));
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return c == '\n' || (c >= 0x20 && c <= 0x7e); }));
  }
}

TEST(ExitListText, ErrorAnswerAndNeighbouringLines) {
  const std::string text = exitListText(answer(404, "Not Found", "10.0.0.1\n23.1.2.3\n"));
  EXPECT_NE(std::string::npos, text.find(R"(Status {statusCode = 404, statusMessage = "Not Found"})"));
  EXPECT_EQ(std::string::npos, text.find("10.0.0.123"));
}

TEST(ExitListText, CookiesAndEarlyHints) {
  ExitListResponse r = answer(200, "OK", "x");
  Cookie c;
  c.name = "id";
  c.value = "a\"b";
  c.expiryTime = UtcTime{sys_days{year{2027} / 1 / 2} + hours{3} + minutes{4} + seconds{5}};
  c.domain = "check.torproject.org";
  c.path = "/";
  c.creationTime = UtcTime{sys_days{year{2026} / 12 / 21} + hours{17} + microseconds{500000}};
  // Half a second plus 120 microseconds prints as .50012: trailing zeros are dropped, and a whole
  // second such as the expiry time has no fraction at all.
  c.lastAccessTime = c.creationTime + microseconds{120};
  c.persistent = true;
  c.httpOnly = true;
  r.cookieJar = {c};
  r.earlyHints = {{"Link", "</s.css>; rel=preload"}};
  const std::string text = exitListText(r);
  EXPECT_NE(std::string::npos,
            text.find("responseCookieJar = CJ {expose = [Cookie {cookie_name = \"id\", "
                      "cookie_value = \"a\\\"b\", cookie_expiry_time = 2027-01-02 03:04:05 UTC, "
                      "cookie_domain = \"check.torproject.org\", cookie_path = \"/\", "
                      "cookie_creation_time = 2026-12-21 17:00:00.5 UTC, "
                      "cookie_last_access_time = 2026-12-21 17:00:00.50012 UTC, "
                      "cookie_persistent = True, cookie_host_only = True, "
                      "cookie_secure_only = False, cookie_http_only = True}]}"));
  EXPECT_TRUE(text.ends_with("}\n, responseEarlyHints = [(\"Link\",\"</s.css>; rel=preload\")]}"));
}

TEST(ExitListText, BuiltOnceForConcurrentReaders) {
  ExitListText deferred(answer(200, "OK", "1.2.3.4\n"));
  // Holds addresses, so that the comparison below shows one shared string and not eight equal
  // ones.
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> readers;
  for (auto& s : seen) readers.emplace_back([&] { s = &deferred.get(); });
  for (auto& t : readers) t.join();
  for (const auto* s : seen) EXPECT_EQ(seen[0], s);
  EXPECT_NE(std::string::npos, seen[0]->find("1.2.3.4\\n"));
}

TEST(CookieDate, Forms) {
  const UtcTime expected{sys_days{year{2027} / 6 / 9} + hours{10} + minutes{18} + seconds{14}};
  // The three accepted forms are the usual HTTP ones, and the two-digit year 27 means 2027. A day
  // or hour out of range, such as 31 June, gives nothing and does not roll over to 1 July.
  const std::pair<const char*, std::optional<UtcTime>> cases[] = {
      {"Wed, 09 Jun 2027 10:18:14 GMT", expected},
      {"Wednesday, 09-Jun-27 10:18:14 GMT", expected},
      {"Wed Jun  9 10:18:14 2027", expected},
      {"Wed, 31 Jun 2027 10:18:14 GMT", std::nullopt},
      {"Wed, 09 Jun 2027 25:18:14 GMT", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& [text, time] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(time, parseCookieDate(text));
  }
}

TEST(CookieJar, KeepsAndSendsWhatApplies) {
  const UtcTime now{sys_days{year{2026} / 12 / 21} + hours{17}};
  ClientRequest r = listRequest();
  CookieJar jar;
  jar.receive("a=1; Path=/", r, now);
  jar.receive("b=2; Domain=torproject.org; Max-Age=60; Secure; HttpOnly", r, now);
  jar.receive("c=3; Domain=example.com", r, now);      // another site's domain: refused
  jar.receive("d=4; Path=/other", r, now);             // a path the request is not under
  jar.receive("e=5; Expires=Thu, 01 Jan 1970 00:00:00 GMT", r, now);  // already expired
  // Has no equals sign, so it is not kept.
  jar.receive("novalue", r, now);

  const auto kept = jar.cookies(now);
  // a, b and d remain; d is stored although this request would not send it. A wrong count must
  // stop the test, since the elements are indexed next.
  ASSERT_EQ(3u, kept.size());
  EXPECT_EQ("check.torproject.org", kept[0].domain);
  EXPECT_TRUE(kept[0].hostOnly);
  EXPECT_FALSE(kept[0].persistent);
  EXPECT_EQ("torproject.org", kept[1].domain);
  EXPECT_FALSE(kept[1].hostOnly);
  EXPECT_TRUE(kept[1].persistent && kept[1].secureOnly && kept[1].httpOnly);
  EXPECT_EQ(now + seconds{60}, kept[1].expiryTime);
  EXPECT_EQ("/other", kept[2].path);

  EXPECT_EQ("a=1; b=2", jar.cookieHeader(r, now + seconds{1}));
  EXPECT_EQ("a=1", jar.cookieHeader(r, now + seconds{61}));  // b has expired by then
  r.host = "other.test";
  EXPECT_EQ(std::nullopt, jar.cookieHeader(r, now));
  r = listRequest();
  r.path = "/other/list";
  // b is back because the time is again now: asking for the header at 61 seconds did not remove it
  // from the jar.
  EXPECT_EQ("d=4; a=1; b=2", jar.cookieHeader(r, now));  // the longer path first

  // Same name, domain and path as the first a, so it replaces the value.
  jar.receive("a=9; Path=/", listRequest(), now + seconds{5});
  const auto replaced = jar.cookies(now + seconds{5});
  const auto a = std::find_if(replaced.begin(), replaced.end(), [](const Cookie& c) { return c.name == "a"; });
  ASSERT_NE(replaced.end(), a);
  EXPECT_EQ("9", a->value);
  EXPECT_EQ(now, a->creationTime);  // a replaced cookie keeps its creation time
}

}  // namespace
}  // namespace site
