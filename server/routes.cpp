#include "server/routes.hpp"

#include <algorithm>
#include <memory>

#include "server/page/app_script.hpp"
#include "settings.hpp"
#include "text/percent_decoding.hpp"
#include "text/utf8.hpp"

namespace site {
namespace {

// The pieces of a text between slashes, empty ones included, one at a time.
class Pieces {
 public:
  explicit Pieces(std::string_view text) : rest_(text) {}
  bool next(std::string_view& piece) {
    if (done_) return false;
    const std::size_t slash = rest_.find('/');
    piece = rest_.substr(0, slash);
    if (slash == std::string_view::npos) done_ = true;
    else rest_.remove_prefix(slash + 1);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// A request path's segments: an empty one, then the pieces after one leading slash, each run of
// empty segments counted once, so "//" and "/" name the same place.
class RequestSegments {
 public:
  explicit RequestSegments(std::string_view path) : pieces_(path.starts_with('/') ? path.substr(1) : path) {}
  bool next(std::string_view& segment) {
    if (!started_) {
      started_ = true;
      segment = {};
      return true;
    }
    std::string_view piece;
    while (pieces_.next(piece)) {
      if (piece.empty() && lastEmpty_) continue;
      lastEmpty_ = piece.empty();
      segment = piece;
      return true;
    }
    return false;
  }

 private:
  Pieces pieces_;
  bool started_ = false;
  bool lastEmpty_ = true;
};

// Returns whether |segment| and every segment after it are empty. Decoding never empties a
// segment, so the raw bytes tell.
template <typename Segments>
bool restEmpty(std::string_view segment, Segments& segments) {
  do
    if (!segment.empty()) return false;
  while (segments.next(segment));
  return true;
}

// Compares a raw request segment, percent-decoded and read as UTF-8, with a pattern segment read
// as UTF-8. A segment without "%" and bytes above 0x7F decodes to its own bytes, and such a one
// equals only a pattern segment of the same bytes, so nearly every request compares bytes alone.
bool segmentEquals(std::string_view requestSegment, std::string_view patternSegment) {
  const bool plain = std::none_of(requestSegment.begin(), requestSegment.end(),
                                  [](char c) { return c == '%' || static_cast<unsigned char>(c) > 0x7F; });
  if (plain) return requestSegment == patternSegment;
  return decodeUtf8Lossy(percentDecode(requestSegment, false)) == decodeUtf8Lossy(patternSegment);
}

}  // namespace

bool pathMatches(std::string_view pattern, std::string_view requestPath) {
  RequestSegments request(requestPath);
  Pieces wanted(pattern);
  for (;;) {
    std::string_view got, want;
    const bool haveGot = request.next(got), haveWant = wanted.next(want);
    if (!haveGot) return !haveWant || restEmpty(want, wanted);
    if (!haveWant) return restEmpty(got, request);
    if (!segmentEquals(got, want)) return false;
  }
}

void RouteTable::get(std::string pattern, Handler handler) {
  routes_.push_back(Route{true, false, std::move(pattern), std::move(handler)});
}

void RouteTable::notFound(Handler handler) { routes_.push_back(Route{false, true, {}, std::move(handler)}); }

Application RouteTable::application() const {
  return [routes = routes_](const Request& request) {
    for (const auto& route : routes) {
      if (route.getOnly && request.method != "GET") continue;
      if (!route.anyPath && !pathMatches(route.pattern, request.path)) continue;
      return route.handler(request);
    }
    return Answer();
  };
}

// 21600 seconds are six hours.
void cachedHeaders(Answer& answer) {
  answer.addHeader("Cache-Control", "max-age=21600");
  answer.addHeader("Onion-Location", std::string(settings::onionUrl));
}

void uncachedHeaders(Answer& answer) {
  answer.addHeader("Cache-Control", "no-cache");
  answer.addHeader("Onion-Location", std::string(settings::onionUrl));
}

Answer faviconHandler(const Request&) {
  static const ConstantText faviconText("you want a favi-<i>what</i>now!?");
  Answer answer;
  cachedHeaders(answer);
  answer.status(404, "Not Found");
  answer.html(Body(faviconText));
  return answer;
}

Answer fallbackHandler(const Request&) {
  static const ConstantText refusalText("Verb disallowed; OR, route doesn't exist :(");
  Answer answer;
  uncachedHeaders(answer);
  answer.status(405, "Method Not Allowed");
  answer.text(Body(refusalText));
  return answer;
}

Application routes(Screening screening) {
  // Only two documents exist, so both are rendered once and shared by every request.
  auto terminalPage = std::make_shared<const ConstantText>(pageShell(scriptElement(appScriptContent())));
  auto noticePage = std::make_shared<const ConstantText>(pageShell(screening.notice));
  auto rootHandler = [terminalPage, noticePage, isListed = std::move(screening.isListed)](const Request& request) {
    Answer answer;
    // Listed and unlisted visitors get the same status and headers; only the body differs.
    cachedHeaders(answer);
    answer.status(200, "OK");
    answer.html(Body(isListed(request) ? *noticePage : *terminalPage));
    return answer;
  };

  RouteTable table;
  table.get("/", rootHandler);
  table.get("/favicon.ico/", faviconHandler);
  table.notFound(fallbackHandler);
  return table.application();
}

}  // namespace site
