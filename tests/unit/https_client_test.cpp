#include "screening/https_client.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace site {
namespace {

std::string gzip(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(Gunzip, MembersLimitsAndBrokenStreams) {
  const std::string list = "1.2.3.4\n5.6.7.8\n";
  const std::string member = gzip(list);
  const struct {
    const char* label;
    std::string body;
    std::size_t limit;
    std::string decoded;  // empty when |failure| is expected
    std::string failure;
  } cases[] = {
      {"one member", member, 1000, list, ""},
      {"two members in a row", member + gzip("9.9.9.9\n"), 1000, list + "9.9.9.9\n", ""},
      {"nothing", "", 1000, "", ""},
      {"exactly at the limit", member, list.size(), list, ""},
      {"one byte past the limit", member, list.size() - 1, "", "(ResponseBodyTooLarge over 15 bytes)"},
      {"a bomb stops at the limit", gzip(std::string(std::size_t{64} << 20, '\0')), std::size_t{1} << 20, "",
       "(ResponseBodyTooLarge over 1048576 bytes)"},
      {"cut short", member.substr(0, member.size() - 4), 1000, "",
       "(HttpZlibException truncated gzip stream)"},
      {"not gzip", "1.2.3.4\n", 1000, "", "(HttpZlibException incorrect header check)"},
      {"garbage after a member", member + "junk", 1000, "", "(HttpZlibException incorrect header check)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      EXPECT_EQ(c.decoded, gunzip(c.body, c.limit));
      EXPECT_EQ("", c.failure);
    } catch (const ExchangeFailure& e) {
      EXPECT_EQ(c.failure, e.what());
    }
  }
}

TEST(RedirectLocation, OnlyA3xxWithALocation) {
  const struct {
    int code;
    HeaderList headers;
    const char* location;
  } cases[] = {
      {302, {{"Date", "x"}, {"location", "/next"}}, "/next"},
      {300, {{"Location", "/a"}, {"Location", "/b"}}, "/a"},
      {399, {{"LOCATION", "/c"}}, "/c"},
      {299, {{"Location", "/a"}}, nullptr},
      {400, {{"Location", "/a"}}, nullptr},
      {301, {{"Content-Location", "/a"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RawAnswer answer;
    answer.code = c.code;
    answer.headers = c.headers;
    const std::string* location = redirectLocation(answer);
    if (!c.location) {
      EXPECT_EQ(nullptr, location);
    } else {
      ASSERT_NE(nullptr, location);
      EXPECT_EQ(c.location, *location);
    }
  }
}

}  // namespace
}  // namespace site
