/*
 * Checks how HTTP answers get compressed with gzip, from single decisions up to the whole layer.
 * The first tests feed tables of values to the helpers that judge Accept-Encoding, quality values,
 * content types and Vary. The later ones wrap a made-up inner application in compressionLayer,
 * send it a request and compare the answer's fields in exact order. Two zlib helpers serve as the
 * reference: one unpacks what the code produced, the other builds the bytes that a new stream
 * would give.
 */
#include "server/layers/compression.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

namespace site {
namespace {

// Unpacks one gzip stream in rounds of up to 4096 bytes. Window bits 31 are 15 plus 16, which
// makes zlib expect a gzip header and trailer, so a raw deflate body fails here.
std::string inflated(std::string_view gz) {
  z_stream s{};
  EXPECT_EQ(Z_OK, inflateInit2(&s, 31));
  std::string out;
  char buffer[4096];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  // Z_OK means progress with more to come. Truncated input ends the loop too, because inflate
  // returns Z_BUF_ERROR once it can make no progress, and the check after the loop then fails.
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
  }
  EXPECT_EQ(Z_STREAM_END, rc) << "not one complete gzip stream";
  EXPECT_EQ(0u, s.avail_in) << "bytes after the gzip trailer";
  inflateEnd(&s);
  return out;
}

// What a fresh stream with the site's settings makes of |text|, in one piece.
std::string freshGzip(std::string_view text) {
  z_stream s{};
  // Level 1, window bits 31 and memory level 8 have to match what gzip() uses, since the tests
  // compare the output byte for byte.
  EXPECT_EQ(Z_OK, deflateInit2(&s, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
  // deflateBound needs the initialised stream, and its upper bound leaves room for the whole
  // result. That is why a single deflate call with Z_FINISH must reach Z_STREAM_END.
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::vector<Headers::Field> fields(const Headers& headers) { return {headers.begin(), headers.end()}; }

Headers headersOf(std::vector<Headers::Field> list) {
  Headers h;
  for (auto& [n, v] : list) h.pushBack(n, v);
  return h;
}

TEST(AcceptsGzip, Values) {
  // A false result covers malformed items as well as refusals. Coding names and q are
  // case-sensitive, spaces are trimmed but tabs are not, and a wildcard does not count as gzip. A
  // refused item does not end the search: in "gzip;q=0, gzip" the second item still accepts.
  const struct {
    const char* value;
    bool accepted;
  } cases[] = {
      {"gzip", true},
      {"GZIP", false},
      {"Gzip", false},
      {"gzip;q=0", false},
      {"gzip;", false},
      {"gzip;q=0.000", false},
      {"gzip;q=1.5", false},
      {"gzip;q=0.0001", false},
      {"gzip;Q=1", false},
      {"*", false},
      {"x-gzip", false},
      {"\tgzip", false},
      {"gzip\t", false},
      {"deflate, gzip;q=0.5", true},
      {"gzip ;q=0.5", true},
      {"gzip; q=1", true},
      {"gzip;q=0.001", true},
      {"gzip;q=1.000", true},
      {"", false},
      {"deflate, br", false},
      {"  gzip  ", true},
      {"br,gzip", true},
      {"gzip;q=0, gzip", true},
      {"gzip;q=0, br", false},
      {"gzip;q=0.5 ", true},  // the item is trimmed before it is split
      {"gzip;q =0.5", false},
      {"gzip;q=.5", false},
      {"gzip;q=0.", false},
      {"gzip;q=", false},
      {"gzip;level=1", false},
      {"gzip;q=0.5;x=1", false},
      {"gzip, deflate, br, zstd", true},
      {"identity;q=1, *;q=0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.accepted, acceptsGzip(c.value));
  }
}

TEST(QualityValue, Parameters) {
  const struct {
    const char* parameters;
    // Thousandths, so 0.05 becomes 50, or empty when the text does not parse. At most three
    // decimals are allowed and 1 is the top value, so q=0.0001 and q=1.001 are both rejected.
    // Leading spaces are skipped, trailing ones are not.
    std::optional<int> quality;
  } cases[] = {
      {"q=1", 1000},      {"q=0", 0},          {"q=0.5", 500},      {"q=0.05", 50},     {"q=0.001", 1},
      {"q=0.999", 999},   {"q=1.0", 1000},     {"q=1.000", 1000},   {"q=0.000", 0},     {"   q=0.25", 250},
      {"q=1.001", {}},    {"q=1.5", {}},       {"q=2", {}},         {"q=0.0001", {}},   {"q=0.", {}},
      {"q=", {}},         {"Q=1", {}},         {"q = 1", {}},       {"\tq=1", {}},      {"", {}},
      {"q=0.5 ", {}},     {"q=0.a", {}},       {"q=0,5", {}},       {"q=-0", {}},       {"q=10", {}},
      {"x=1", {}},        {"q=0x5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(c.quality, qualityValue(c.parameters));
  }
}

TEST(IsCompressibleType, Types) {
  // A text/ prefix is enough, even with no subtype, while the other types must equal a listed name
  // up to the semicolon, so application/jsonx fails. Case matters in both.
  const struct {
    const char* type;
    bool compressible;
  } cases[] = {
      {"text/html; charset=utf-8", true},
      {"text/plain; charset=utf-8", true},
      {"text/", true},
      {"Text/html", false},
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json ; charset=utf-8", false},  // the type is not trimmed
      {"application/javascript", true},
      {"application/ecmascript", true},
      {"image/x-icon", true},
      {"APPLICATION/JSON", false},
      {"application/octet-stream", false},
      {"image/png", false},
      {"application/jsonx", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.compressible, isCompressibleType(c.type));
  }
}

TEST(AddVaryAcceptEncoding, Headers) {
  using F = Headers::Field;
  const struct {
    const char* label;
    // Both lists are compared in full, so a case also pins the field's position and the spelling
    // of its name. Accept-Encoding goes in front of an existing list, and a list that already
    // names it stays untouched, down to its trailing space.
    std::vector<F> before, after;
  } cases[] = {
      {"no Vary: appended last", {{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "2"}, {"Vary", "Accept-Encoding"}}},
      {"empty list", {}, {{"Vary", "Accept-Encoding"}}},
      {"already listed, any case", {{"vary", "Origin, accept-ENCODING "}, {"B", "2"}},
       {{"vary", "Origin, accept-ENCODING "}, {"B", "2"}}},
      {"other names: put in front", {{"A", "1"}, {"Vary", "Origin"}, {"B", "2"}},
       {{"A", "1"}, {"Vary", "Accept-Encoding, Origin"}, {"B", "2"}}},
      {"only the first Vary counts", {{"Vary", "Origin"}, {"Vary", "Accept-Encoding"}},
       {{"Vary", "Accept-Encoding, Origin"}, {"Vary", "Accept-Encoding"}}},
      {"an item is no substring match", {{"Vary", "Accept-Encodings"}},
       {{"Vary", "Accept-Encoding, Accept-Encodings"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.after, fields(addVaryAcceptEncoding(headersOf(c.before))));
  }
}

TEST(Gzip, InflatesBackAndMatchesAFreshStream) {
  std::string large;
  // Gives 0,919,838, and so on, 77,800 bytes in total, which takes inflated() through many buffer
  // rounds.
  for (int i = 0; i < 20000; ++i) large += std::to_string(i * 7919 % 1000) + ",";
  // The stream is kept per thread, so each body must come out as a new stream would make it.
  for (const std::string& text : {std::string("hello"), std::string(), large, std::string("hello")}) {
    SCOPED_TRACE(text.size());
    const std::string gz = gzip(text);
    EXPECT_EQ(text, inflated(gz));
    // Unpacking correctly is not enough, as a reused stream could give valid but different bytes.
    // The second hello follows the large body, so leftovers of that body would show here.
    EXPECT_EQ(freshGzip(text), gz);
  }
}

Request requestWith(std::vector<Headers::Field> headers) {
  Request r;
  r.method = "GET";
  r.path = "/";
  for (auto& [n, v] : headers) r.headers.pushBack(n, v);
  return r;
}

// An inner application that answers like a route: headers added in front, then the type.
Application answering(int code, std::vector<Headers::Field> headers, std::string body) {
  // Captures copies, because the returned application outlives this function's parameters.
  return [=](const Request&) {
    Answer a;
    a.status(code, "Some Reason");
    for (auto& [n, v] : headers) a.headers.pushBack(n, v);
    a.body = Body(body);
    return a;
  };
}

const std::string pageText(2000, 'x');

TEST(CompressionLayer, UncompressedAnswersStillVary) {
  using F = Headers::Field;
  const std::vector<F> route = {{"Onion-Location", "http://o.onion"}, {"Cache-Control", "no-cache"},
                                {"Content-Type", "text/plain; charset=utf-8"}};
  const struct {
    const char* label;
    std::vector<F> request;
  } cases[] = {
      {"no Accept-Encoding", {}},
      {"gzip not accepted", {{"Accept-Encoding", "deflate"}}},
      {"only the first Accept-Encoding counts", {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}},
      {"MSIE 6", {{"Accept-Encoding", "gzip"}, {"User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Answer a = compressionLayer(gzipSettings, answering(405, route, "refused"))(requestWith(c.request));
    std::vector<F> expected = route;
    expected.push_back({"Vary", "Accept-Encoding"});
    EXPECT_EQ(expected, fields(a.headers));
    EXPECT_EQ("refused", a.body.bytes());
    EXPECT_EQ(405, a.code);
  }
}

TEST(CompressionLayer, RulesThatLeaveTheAnswerAlone) {
  using F = Headers::Field;
  const F html{"Content-Type", "text/html"};
  // The length rule looks at the stated Content-Length and not at the body, which is 2000 bytes in
  // each case: 859 stops compression, 860 does not, and neither does a value such as 12a.
  const struct {
    const char* label;
    int code;
    std::vector<F> answer;
    bool compressed;
  } cases[] = {
      {"plain HTML", 200, {html}, true},
      {"404 HTML", 404, {html}, true},
      {"already encoded", 200, {{"Content-Encoding", "br"}, html}, false},
      {"partial content", 206, {html}, false},
      {"stated length below the threshold", 200, {{"Content-Length", "859"}, html}, false},
      {"stated length at the threshold", 200, {{"Content-Length", "860"}, html}, true},
      {"stated length that is no number", 200, {{"Content-Length", "12a"}, html}, true},
      {"no Content-Type", 200, {}, false},
      {"type not compressible", 200, {{"Content-Type", "image/png"}}, false},
      {"only the first Content-Type counts", 200, {{"Content-Type", "image/png"}, html}, false},
      {"JSON", 200, {{"Content-Type", "application/json"}}, true},
  };
  // This request qualifies for gzip, MSIE 7 included, so an uncompressed result must come from the
  // answer's own fields or status.
  const Request request = requestWith({{"Accept-Encoding", "gzip"}, {"User-Agent", "MSIE 7"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Answer a = compressionLayer(gzipSettings, answering(c.code, c.answer, pageText))(request);
    EXPECT_EQ(c.code, a.code);
    EXPECT_EQ("Vary", a.headers[a.headers.size() - 1].first);
    if (c.compressed) {
      EXPECT_EQ((F{"Content-Encoding", "gzip"}), a.headers[0]);
      // A stated length counts uncompressed bytes and would be wrong for the new body.
      EXPECT_FALSE(a.headers.contains("Content-Length"));
      EXPECT_EQ(pageText, inflated(a.body.bytes()));
    } else {
      EXPECT_EQ(pageText, a.body.bytes());
      std::vector<F> expected = c.answer;
      expected.push_back({"Vary", "Accept-Encoding"});
      EXPECT_EQ(expected, fields(a.headers));
    }
  }
}

TEST(CompressionLayer, CompressedHeadersInOrder) {
  using F = Headers::Field;
  // Both Content-Length fields must go whatever their case, the others keep their order,
  // Content-Encoding goes to the very front and Vary to the end.
  const Application app = compressionLayer(
      gzipSettings, answering(200,
                              {{"Onion-Location", "http://o.onion"}, {"Content-Length", "2000"},
                               {"Cache-Control", "max-age=21600"}, {"content-length", "2000"},
                               {"Content-Type", "text/html; charset=utf-8"}},
                              pageText));
  const Answer a = app(requestWith({{"Accept-Encoding", "deflate, gzip;q=0.5"}}));
  const std::vector<F> expected = {{"Content-Encoding", "gzip"},
                                   {"Onion-Location", "http://o.onion"},
                                   {"Cache-Control", "max-age=21600"},
                                   {"Content-Type", "text/html; charset=utf-8"},
                                   {"Vary", "Accept-Encoding"}};
  EXPECT_EQ(expected, fields(a.headers));
  EXPECT_EQ(pageText, inflated(a.body.bytes()));
}

TEST(CompressionLayer, ConstantBodiesAreCompressedOnceAndShared) {
  static const ConstantText constant("you want a favi-<i>what</i>now!?");
  const Application app = compressionLayer(gzipSettings, [](const Request&) {
    Answer a;
    a.html(Body(constant));
    return a;
  });
  const Request request = requestWith({{"Accept-Encoding", "gzip"}});
  // Sized before the threads start, so that each can write its own element without the vector
  // moving.
  std::vector<std::string_view> bodies(8);
  std::vector<std::thread> threads;
  // The Answer is a temporary that is gone once the statement ends, so the view kept here stays
  // valid only if the bytes belong to a shared copy that outlives it.
  for (auto& body : bodies) threads.emplace_back([&] { body = app(request).body.bytes(); });
  for (auto& t : threads) t.join();
  for (const auto body : bodies) {
    // Equal contents would not prove sharing, so the addresses are compared.
    EXPECT_EQ(bodies[0].data(), body.data()) << "each answer should send the one shared copy";
    EXPECT_EQ(constant.text, inflated(body));
  }
  EXPECT_EQ(freshGzip(constant.text), bodies[0]);
  // Without gzip the constant itself goes out.
  EXPECT_EQ(constant.text.data(), app(requestWith({})).body.bytes().data());
}

}  // namespace
}  // namespace site
