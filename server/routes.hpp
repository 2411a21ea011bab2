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

// An ordered list of routes, the first match answering.
class RouteTable {
 public:
  using Handler = std::function<Answer(const Request&)>;

  void get(std::string pattern, Handler handler);
  void notFound(Handler handler);

  // Returns the table as one application.
  Application application() const;

 private:
  struct Route {
    bool getOnly;
    bool anyPath;
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

void cachedHeaders(Answer& answer);
void uncachedHeaders(Answer& answer);

Answer faviconHandler(const Request&);
Answer fallbackHandler(const Request&);

// What the root page needs from the screening: the test and the notice shown to listed visitors.
struct Screening {
  std::function<bool(const Request&)> isListed;
  HtmlFragment notice;
};

// Returns the site's route table as an application: the page, the favicon and the refusal.
Application routes(Screening screening);

}  // namespace site
