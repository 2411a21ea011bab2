/*
 * Checks how an address text is picked from the request headers and then looked for in the exit
 * list's text. The tests go from the choice and escaping of a header value, through the substring
 * search alone, to isListed, which joins the two. They pin plain substring matching, not
 * comparison of parsed addresses, so stricter matching would fail here.
 */
#include "screening/client_address.hpp"

#include <gtest/gtest.h>

namespace site {
namespace {

Request withHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  Request r;
  r.method = "GET";
  r.path.push_back('/');  // assigning "/" trips a false -Wrestrict in GCC 12
  // Headers are appended in the order given, repeats included, which the repeated-header case
  // depends on.
  for (const auto& [n, v] : headers) r.headers.pushBack(n, v);
  return r;
}

TEST(ClientAddress, PrecedenceAndEscaping) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* address;
  };
  // Expected values are in quoted form without the outer quotes. The bytes C3 A9 are U+00E9,
  // decimal 233, and \& keeps the following digit 1 from reading as part of that number; an
  // invalid byte becomes U+FFFD, decimal 65533.
  const Case cases[] = {
      {"none of the nine", {{"Host", "x"}}, "NO_IP"},
      {"CLIENT_IP outranks the rest", {{"X-Forwarded-For", "2.2.2.2"}, {"CLIENT_IP", "1.1.1.1"}}, "1.1.1.1"},
      {"underscore outranks hyphen", {{"x-forwarded-for", "3.3.3.3"}, {"X_FORWARDED_FOR", "2.2.2.2"}}, "2.2.2.2"},
      {"lowest only when alone", {{"REMOTE_ADDR", "9.9.9.9"}, {"Via", "1.1 proxy"}}, "1.1 proxy"},
      {"Forwarded before Via", {{"Via", "v"}, {"Forwarded", "for=1.2.3.4"}}, "for=1.2.3.4"},
      {"X_CLUSTER_CLIENT_IP before FORWARDED_FOR", {{"FORWARDED_FOR", "b"}, {"X_CLUSTER_CLIENT_IP", "a"}}, "a"},
      {"letter case of the name", {{"client_ip", "4.4.4.4"}}, "4.4.4.4"},
      {"a hyphen is not an underscore", {{"Client-IP", "4.4.4.4"}}, "NO_IP"},
      {"empty value is present", {{"CLIENT_IP", ""}, {"X-Forwarded-For", "1.2.3.4"}}, ""},
      {"first of a repeated header", {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "2.2.2.2"}}, "1.1.1.1"},
      {"commas, blanks and ports kept", {{"X-Forwarded-For", "1.2.3.4:80, [::1]"}}, "1.2.3.4:80, [::1]"},
      {"quote and backslash escaped", {{"CLIENT_IP", "a\"b\\c"}}, R"(a\"b\\c)"},
      {"invalid UTF-8 replaced", {{"CLIENT_IP", "1.2\xff"}}, R"(1.2\65533)"},
      {"non-ASCII by code point", {{"CLIENT_IP", "\xc3\xa9" "1"}}, R"(\233\&1)"},
      {"control character", {{"CLIENT_IP", "a\tb"}}, R"(a\tb)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.address, clientAddress(addressHeaderValues(withHeaders(c.headers))));
  }
}

TEST(IsTorClient, SubstringOfTheWholeText) {
  // In a raw string each \n stays a backslash and an n, so the addresses are not on lines of their
  // own.
  const std::string text = R"(Response {responseStatus = Status {statusCode = 200}, responseBody = "11.2.3.45\n10.0.0.1\n2001:db8::1\n"})";
  const std::pair<const char*, bool> cases[] = {
      {"11.2.3.45", true},   {"1.2.3.4", true},     {"", true},
      {"HTTP", false},       {"200", true},         {"statusCode", true},
      {"10.0.0.123", false}, {"2001:DB8::1", false}, {"11.2.3.45:443", false},
  };
  for (const auto& [address, listed] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(listed, isTorClient(address, text));
  }
}

// The search works on blocks of positions; every place a needle can stand, block edges and the
// last bytes of the text included, must give what a plain search gives.
TEST(IsTorClient, AgreesWithPlainSearchEverywhere) {
  // The text starts 0\n37.74.111\n148, with each \n as two characters, so needles cross digits,
  // dots and backslashes.
  std::string text;
  for (int i = 0; text.size() < 150; ++i) {
    text += std::to_string(i * 37 % 256);
    text += i % 3 ? "." : "\\n";
  }
  for (std::size_t size = 0; size <= text.size(); size += 7) {
    const std::string_view hay(text.data(), size);
    for (std::size_t at = 0; at < size; ++at) {
      for (std::size_t n = 1; n <= 13 && at + n <= size; n += 3) {
        std::string needle(hay.substr(at, n));
        ASSERT_TRUE(isTorClient(needle, hay)) << needle << " in " << hay;
        // The text holds no x, so the changed needle is a near miss that differs only in its last
        // byte.
        needle.back() = needle.back() == 'x' ? 'y' : 'x';
        ASSERT_EQ(hay.find(needle) != std::string_view::npos, isTorClient(needle, hay)) << needle;
      }
    }
  }
  // A needle longer than the text must be refused without reading past its end.
  EXPECT_FALSE(isTorClient("1.2.3.4", "1.2.3"));
}

TEST(IsListed, ReadsTheHeadersAndTheDeferredText) {
  ExitListResponse response;
  response.statusCode = 200;
  response.statusMessage = "OK";
  response.body = "185.220.101.1\n";
  response.request.host = "list.test";
  ExitListText text(std::move(response));
  EXPECT_TRUE(isListed(withHeaders({{"X-Forwarded-For", "185.220.101.1"}}), text));
  // The empty CLIENT_IP still outranks the other header, and an empty address is found in any
  // text.
  EXPECT_TRUE(isListed(withHeaders({{"CLIENT_IP", ""}, {"X-Forwarded-For", "8.8.8.8"}}), text));
  // Only the highest-ranked header is looked up, so the listed address in the lower one has no
  // effect.
  EXPECT_FALSE(isListed(withHeaders({{"CLIENT_IP", "8.8.8.8"}, {"X-Forwarded-For", "185.220.101.1"}}), text));
  // Without an address header the lookup is for "NO_IP", which this text does not contain.
  EXPECT_FALSE(isListed(withHeaders({}), text));
  EXPECT_TRUE(isListed(withHeaders({{"Via", "list.test"}}), text));  // the host's name is in the text too
}

}  // namespace
}  // namespace site
