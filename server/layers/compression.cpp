/*
 * Wraps an application so that its answers go out gzipped where both the request and the answer
 * allow it. The request is judged first, by Accept-Encoding and User-Agent, then the inner
 * application runs, then its answer's headers decide; every path ends by recording Accept-Encoding
 * in Vary. Compression reuses one zlib stream per thread, while a constant body is compressed once
 * and its result shared between threads.
 */
#include "server/layers/compression.hpp"

#include <zlib.h>

#include <climits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace site {
namespace {

// Returns whether |visit| holds for an item of the comma-separated |text|, each trimmed of blanks.
template <typename Visit>
bool anyItem(std::string_view text, Visit visit) {
  // Empty items are visited too: "a,,b" gives "a", "" and "b", and an empty text gives one empty
  // item.
  for (;;) {
    const std::size_t comma = text.find(',');
    if (visit(trim(text.substr(0, comma), " "))) return true;
    if (comma == std::string_view::npos) return false;
    text.remove_prefix(comma + 1);
  }
}

bool allOf(std::string_view text, bool (*test)(char)) {
  for (char c : text)
    if (!test(c)) return false;
  return true;
}

}  // namespace

std::optional<int> qualityValue(std::string_view parameters) {
  parameters = trimStart(parameters, " ");
  if (!parameters.starts_with("q=") || parameters.size() < 3) return std::nullopt;
  const std::string_view number = parameters.substr(2);
  const char leading = number.front();
  const std::string_view rest = number.substr(1);
  // Four characters after the leading digit are the most allowed: a point and three decimals.
  if ((leading != '0' && leading != '1') || rest.size() > 4) return std::nullopt;
  if (rest.empty()) return leading == '1' ? 1000 : 0;
  if (rest.front() != '.' || rest.size() < 2) return std::nullopt;
  const std::string_view fraction = rest.substr(1);
  if (leading == '1') {
    if (!allOf(fraction, [](char c) { return c == '0'; })) return std::nullopt;
    return 1000;
  }
  if (!allOf(fraction, isDigit)) return std::nullopt;
  int thousandths = 0;
  // Missing decimals count as zeros, so "0.5" runs through 5 and 50 to 500, and "0.125" gives 125.
  for (std::size_t i = 0; i < 3; ++i) thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return thousandths;
}

// One accepting item is enough. In "br, gzip;q=0.5" the second item has quality 500 and accepts;
// "gzip;q=0" or a malformed quality does not.
bool acceptsGzip(std::string_view value) {
  return anyItem(value, [](std::string_view item) {
    const std::size_t semicolon = item.find(';');
    const std::string_view name = trimEnd(item.substr(0, semicolon), " ");
    if (name != "gzip") return false;
    if (semicolon == std::string_view::npos) return true;
    const std::optional<int> quality = qualityValue(item.substr(semicolon + 1));
    return quality && *quality != 0;
  });
}

bool isCompressibleType(std::string_view contentType) {
  if (contentType.starts_with("text/")) return true;
  // Parameters are cut off before the exact comparison, so "application/json; charset=utf-8" still
  // matches.
  const std::string_view type = contentType.substr(0, contentType.find(';'));
  return type == "application/json" || type == "application/javascript" || type == "application/ecmascript" ||
         type == "image/x-icon";
}

// Applying this twice changes nothing more, since an item already present in any letter case is
// left alone. "Cookie" becomes "Accept-Encoding, Cookie".
Headers addVaryAcceptEncoding(Headers headers) {
  std::string* vary = headers.find("Vary");
  if (!vary) {
    headers.pushBack("Vary", "Accept-Encoding");
  } else if (!anyItem(*vary, [](std::string_view item) { return equalsIgnoringCase(item, "accept-encoding"); })) {
    *vary = "Accept-Encoding, " + *vary;
  }
  return headers;
}

namespace {

// One deflate stream per worker thread, reset for each body: setting up a stream costs more than
// compressing a small page.
class GzipStream {
 public:
  GzipStream() {
    // Window bits of 31 are zlib's 15, the largest window, plus 16, which asks for a gzip wrapper
    // instead of a zlib one.
    if (deflateInit2(&stream_, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("gzip: cannot set up the deflate stream");
  }
  ~GzipStream() { deflateEnd(&stream_); }
  // zlib's internal state points back to its z_stream, and a copy would also end the same state
  // twice.
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  std::string compress(std::string_view bytes) {
    // zlib counts one call's input in 32 bits; no answer of the site comes near that.
    if (bytes.size() > UINT_MAX) throw std::runtime_error("gzip: body too large");
    // Resetting first also clears what a failed earlier call left behind, and sets total_out back
    // to zero, which the final resize relies on.
    if (deflateReset(&stream_) != Z_OK) throw std::runtime_error("gzip: cannot reset the deflate stream");
    // One call with the whole input and deflateBound's room always finishes the stream.
    std::string out(deflateBound(&stream_, static_cast<uLong>(bytes.size())), '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    // Z_STREAM_END is the only result that means all output, trailer included, was written; Z_OK
    // would mean the room ran out.
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
    out.resize(stream_.total_out);
    return out;
  }

 private:
  z_stream stream_{};
};

}  // namespace

std::string gzip(std::string_view bytes) {
  // Built on a thread's first call. If the constructor throws, the thread's next call tries again.
  thread_local GzipStream stream;
  return stream.compress(bytes);
}

namespace {

Body gzippedBody(const Body& body) {
  // Threads that arrive during the first compression wait for it in call_once. If gzip throws, the
  // flag stays unset and a later answer retries.
  if (const ConstantText* constant = body.constant()) {
    // zlib is deterministic, so the one copy equals what compressing anew would send.
    std::call_once(constant->gzipOnce, [constant] { constant->gzipped = gzip(constant->text); });
    return Body::borrowed(constant->gzipped);
  }
  return Body(gzip(body.bytes()));
}

bool gzipPossible(const Request& request) {
  const std::string* accepted = request.headers.find("Accept-Encoding");
  if (!accepted || !acceptsGzip(*accepted)) return false;
  // MSIE 6 announces gzip but mishandles it on some answers.
  const std::string* agent = request.headers.find("User-Agent");
  // A request without a User-Agent is not held back.
  return !agent || agent->find("MSIE 6") == std::string::npos;
}

bool sentAsItIs(const GzipSettings& settings, const Answer& answer) {
  if (answer.headers.contains("Content-Encoding")) return true;
  // A 206 carries a byte range of the unencoded content, and its Content-Range would no longer fit
  // gzipped bytes.
  if (answer.code == 206) return true;
  // The stated length decides, not the body's size: with a minimum of 860, "859" goes out as it is
  // and "860" moves on to the type check, as does a missing or unreadable length.
  if (const std::string* length = answer.headers.find("Content-Length")) {
    const std::optional<std::uint64_t> n = decimalValue(*length);
    if (n && *n < settings.minimumLength) return true;
  }
  const std::string* type = answer.headers.find("Content-Type");
  return !type || !settings.isCompressible(*type);
}

Answer withVary(Answer answer) {
  answer.headers = addVaryAcceptEncoding(std::move(answer.headers));
  return answer;
}

Answer compressed(Answer answer) {
  // The old length counts the uncompressed bytes and would misframe the new body. No new length is
  // set here.
  answer.headers.eraseAll("Content-Length");
  answer.headers.pushFront("Content-Encoding", "gzip");
  answer.body = gzippedBody(answer.body);
  return withVary(std::move(answer));
}

}  // namespace

// The settings are copied into the returned application, so the caller's object need not outlive
// this call.
Application compressionLayer(const GzipSettings& settings, Application inner) {
  return [settings, inner = std::move(inner)](const Request& request) {
    // Caches must know we looked at Accept-Encoding, whatever we decide.
    if (!gzipPossible(request)) return withVary(inner(request));
    Answer answer = inner(request);
    if (sentAsItIs(settings, answer)) return withVary(std::move(answer));
    return compressed(std::move(answer));
  };
}

}  // namespace site
