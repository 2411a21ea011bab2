#include "server/routes.hpp"

#include <memory>

#include "screening/quoted_form.hpp"
#include "server/page/app_script.hpp"
#include "server/percent_decoding.hpp"
#include "settings.hpp"

namespace site {
namespace {

std::u32string decodeSegment(std::string_view raw) { return decodeUtf8Lossy(percentDecode(raw, false)); }

std::vector<std::u32string> splitAtSlash(std::string_view text, bool decode) {
  std::vector<std::u32string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view piece = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    pieces.push_back(decode ? decodeSegment(piece) : decodeUtf8Lossy(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

std::vector<std::u32string> requestSegments(std::string_view path) {
  std::vector<std::u32string> segments{std::u32string()};
  if (!path.empty() && path != "/") {
    if (path.front() == '/') path.remove_prefix(1);
    for (auto& piece : splitAtSlash(path, true)) segments.push_back(std::move(piece));
  }
  // A run of empty segments counts as one, so "//" and "/" name the same place.
  std::vector<std::u32string> reduced;
  for (auto& segment : segments)
    if (!(segment.empty() && !reduced.empty() && reduced.back().empty())) reduced.push_back(std::move(segment));
  return reduced;
}

bool allEmpty(const std::vector<std::u32string>& segments, std::size_t from) {
  for (std::size_t i = from; i < segments.size(); ++i)
    if (!segments[i].empty()) return false;
  return true;
}

// Without percent escapes and bytes above 0x7F every segment decodes to its own bytes.
bool decodesToItself(std::string_view text) {
  for (const char c : text)
    if (c == '%' || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The slash-separated pieces of a text, one at a time, as splitAtSlash gives them.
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
  bool restEmpty(std::string_view piece) {
    do
      if (!piece.empty()) return false;
    while (next(piece));
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// pathMatches over the bytes as they stand, with requestSegments' reading of the path: an empty
// first segment, then the pieces after one leading slash, each run of empty segments as one.
bool plainPathMatches(std::string_view pattern, std::string_view requestPath) {
  if (requestPath.starts_with('/')) requestPath.remove_prefix(1);
  Pieces request(requestPath), wanted(pattern);
  std::string_view got, want;
  bool first = true, lastEmpty = true;
  for (;;) {
    bool more = first;
    if (first) got = {}, first = false;
    else
      while ((more = request.next(got)) && got.empty() && lastEmpty) {}
    if (!more) return !wanted.next(want) || wanted.restEmpty(want);
    lastEmpty = got.empty();
    if (!wanted.next(want)) return request.restEmpty(got);
    if (got != want) return false;
  }
}

}  // namespace

bool pathMatches(std::string_view pattern, std::string_view requestPath) {
  // Nearly every request takes this way, which decodes nothing and allocates nothing.
  if (decodesToItself(pattern) && decodesToItself(requestPath)) return plainPathMatches(pattern, requestPath);
  const auto request = requestSegments(requestPath);
  const auto wanted = splitAtSlash(pattern, false);
  std::size_t i = 0;
  for (;; ++i) {
    if (i >= request.size()) return allEmpty(wanted, i);
    if (i >= wanted.size()) return allEmpty(request, i);
    if (request[i] != wanted[i]) return false;
  }
}

void RouteTable::middleware(Layer layer) { layers_.push_back(std::move(layer)); }

void RouteTable::get(std::string pattern, Handler handler) {
  routes_.push_back(Route{true, false, std::move(pattern), std::move(handler)});
}

void RouteTable::notFound(Handler handler) {
  routes_.push_back(Route{false, true, {}, [handler = std::move(handler)](const Request& r, Answer& a) {
                            a.status(404, "Not Found");
                            handler(r, a);
                          }});
}

Application RouteTable::application() const {
  Application app = [routes = routes_](const Request& request) {
    Answer answer;
    for (const auto& route : routes) {
      if (route.getOnly && request.method != "GET") continue;
      if (!route.anyPath && !pathMatches(route.pattern, request.path)) continue;
      route.handler(request, answer);
      return answer;
    }
    return answer;
  };
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) app = (*layer)(std::move(app));
  return app;
}

void cachedHeaders(Answer& answer) {
  answer.addHeader("Cache-Control", "max-age=21600");
  answer.addHeader("Onion-Location", std::string(settings::onionUrl));
}

void uncachedHeaders(Answer& answer) {
  answer.addHeader("Cache-Control", "no-cache");
  answer.addHeader("Onion-Location", std::string(settings::onionUrl));
}

void faviconHandler(const Request&, Answer& answer) {
  static const ConstantText faviconText("you want a favi-<i>what</i>now!?");
  cachedHeaders(answer);
  answer.status(404, "Not Found");
  answer.html(Body(faviconText));
}

void fallbackHandler(const Request&, Answer& answer) {
  static const ConstantText refusalText("Verb disallowed; OR, route doesn't exist :(");
  uncachedHeaders(answer);
  answer.status(405, "Method Not Allowed");
  answer.text(Body(refusalText));
}

Application routes(std::vector<Layer> layers, Screening screening) {
  // Only two documents exist, so both are rendered once and shared by every request.
  auto terminalPage = std::make_shared<const ConstantText>(pageShell(scriptElement(appScriptContent())));
  auto noticePage = std::make_shared<const ConstantText>(pageShell(screening.notice));
  auto rootHandler = [terminalPage, noticePage, isListed = std::move(screening.isListed)](const Request& request,
                                                                                         Answer& answer) {
    // Listed and unlisted visitors get the same status and headers; only the body differs.
    cachedHeaders(answer);
    answer.status(200, "OK");
    answer.html(Body(isListed(request) ? *noticePage : *terminalPage));
  };

  RouteTable table;
  for (auto& layer : layers) table.middleware(std::move(layer));
  table.get("/", rootHandler);
  table.get("/favicon.ico/", faviconHandler);
  table.notFound(fallbackHandler);
  return table.application();
}

}  // namespace site
