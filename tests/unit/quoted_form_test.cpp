#include "text/quoted_form.hpp"

#include <gtest/gtest.h>

namespace site {
namespace {

// An escape is closed with \& where the next character would extend it: SO before H would read as
// \SOH, and 255 before 1 as 2551.
TEST(QuotedForm, Bytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"1.2.3.4", R"("1.2.3.4")"},
      {"it's \"q\" \\", R"("it's \"q\" \\")"},
      {"a\nb\tc\r\a\b\v\f", R"("a\nb\tc\r\a\b\v\f")"},
      {std::string("\0\x01\x06", 3), R"("\NUL\SOH\ACK")"},
      {"\x0eH", R"("\SO\&H")"},
      {"\x0eh", R"("\SOh")"},
      {"\x0e", R"("\SO")"},
      {"\x0f\x1b\x1f\x7f", R"("\SI\ESC\US\DEL")"},
      {"\xc3\xa9", R"("\195\169")"},
      {"\xff" "1", R"("\255\&1")"},
      {"\xff" "a", R"("\255a")"},
      {"\xff", R"("\255")"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(out, quotedForm(in));
  }
}

// Bytes that form no valid sequence become 65533 (U+FFFD) one by one, so ED A0 80 gives three of
// them.
TEST(QuotedForm, Text) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xc3\xa9" "9", R"("\233\&9")"},
      {"\xe2\x82\xac", R"("\8364")"},
      {"a\xff" "b", R"("a\65533b")"},
      {"\xf0\x9f\x98\x80", R"("\128512")"},
      {"\xed\xa0\x80", R"("\65533\65533\65533")"},  // an encoded surrogate is no character
      {"\xc0\xaf", R"("\65533\65533")"},            // nor is an overlong form
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(out, quotedFormOfText(in));
  }
}

}  // namespace
}  // namespace site
