#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/percent_decoding.hpp"
#include "text/utf8.hpp"

namespace site {
namespace {

// Header names and tokens fold ASCII letters only: a fold by bit 0x20 would also join "@" and "`"
// or the second bytes of "É" and "é".
TEST(EqualsIgnoringCase, AsciiLettersOnly) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"", "", true},
      {"chunked", "chunked ", false},
      {"@[\\]^", "`{|}~", false},
      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(c.equal, equalsIgnoringCase(c.a, c.b));
    EXPECT_EQ(c.equal, lowercase(c.a) == lowercase(c.b));
  }
}

// The callers differ in what they take for a blank: HTTP's optional whitespace (space and tab),
// or spaces alone (Accept-Encoding items, no_proxy entries), which leave a tab in place.
TEST(Trim, BlanksOfEachKind) {
  const struct {
    std::string text, blanks, start, end, both;
  } cases[] = {
      {" \t a b \t ", " \t", "a b \t ", " \t a b", "a b"},
      {"\t a \t", " ", "\t a \t", "\t a \t", "\t a \t"},
      {"  a  ", " ", "a  ", "  a", "a"},
      {" \t ", " \t", "", "", ""},
      {"", " \t", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "] of [" + c.blanks + "]");
    EXPECT_EQ(c.start, trimStart(c.text, c.blanks));
    EXPECT_EQ(c.end, trimEnd(c.text, c.blanks));
    EXPECT_EQ(c.both, trim(c.text, c.blanks));
  }
}

TEST(DecimalValue, DigitsOnlyAndSaturating) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"0012", 12},
      {"18446744073709551615", largest},
      {"18446744073709551616", largest},
      {"99999999999999999999999999", largest},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, decimalValue(c.text));
  }
}

// Paths keep "+"; form fields read it as a blank (their other escapes: FormDecode.Escapes).
TEST(PercentDecode, PathsKeepPlus) {
  const struct {
    const char* raw;
    bool plusIsBlank;
    std::string decoded;
  } cases[] = {
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2B%2b", false, "++"},
      {"%2F%2f", false, "//"},
      {"%e9%", false, "\xE9%"},
      {"%G0%0", false, "%G0%0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(c.decoded, percentDecode(c.raw, c.plusIsBlank));
  }
}

// One reading of well-formed UTF-8 serves both the check and the lossy decoding: every byte that
// starts no sequence decodes as U+FFFD, and the bytes after it are read afresh.
TEST(Utf8, SequencesCheckedAndDecoded) {
  const struct {
    std::string bytes;
    bool valid;
    std::u32string decoded;
  } cases[] = {
      {"", true, U""},
      {"ascii", true, U"ascii"},
      {"\xC3\xA9", true, U"\u00E9"},
      {"\xE2\x82\xAC", true, U"\u20AC"},
      {"\xF0\x9F\x98\x80", true, U"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
      {"\xC3", false, U"\uFFFD"},
      {"\xC0\xAF", false, U"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xFF", false, U"\uFFFD"},
      {"\x80", false, U"\uFFFD"},
      {"\xE2\x82", false, U"\uFFFD\uFFFD"},
      {"\xE2\x28\xAC", false, U"\uFFFD(\uFFFD"},
      {"a\xC3\xA9\xC3", false, U"a\u00E9\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.valid, isValidUtf8(c.bytes));
    EXPECT_EQ(c.decoded, decodeUtf8Lossy(c.bytes));
  }
}

}  // namespace
}  // namespace site
