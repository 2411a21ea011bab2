// The site's route table: the page, the favicon joke and the refusal for everything else.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/app.hpp"
#include "server/page/html.hpp"

namespace site {

// Returns whether a request path satisfies a GET route's |pattern|, segment by segment.
bool pathMatches(std::string_view pattern, std::string_view requestPath);

// An ordered list of layers and routes, the first match answering.
class RouteTable {
 public:
  using Handler = std::function<void(const Request&, Answer&)>;

  void middleware(Layer layer);
  void get(std::string pattern, Handler handler);
  void notFound(Handler handler);

  // Returns the table as one application, the first registered layer outermost.
  Application application() const;

 private:
  struct Route {
    bool getOnly;
    bool anyPath;
    std::string pattern;
    Handler handler;
  };
  std::vector<Layer> layers_;
  std::vector<Route> routes_;
};

void cachedHeaders(Answer& answer);
void uncachedHeaders(Answer& answer);

void faviconHandler(const Request&, Answer& answer);
void fallbackHandler(const Request&, Answer& answer);

// What the root page needs from the screening: the test and the notice shown to listed visitors.
struct Screening {
  std::function<bool(const Request&)> isListed;
  HtmlFragment notice;
};

// Returns the site's application: |layers| around the three routes.
Application routes(std::vector<Layer> layers, Screening screening);

}  // namespace site
