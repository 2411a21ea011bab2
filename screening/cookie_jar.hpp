// The cookies that the answers of one download set, kept for the later requests of that download.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screening/exit_list.hpp"

namespace site {

// Returns the time that a "Set-Cookie" expiry date names, if it is a valid cookie date.
std::optional<UtcTime> parseCookieDate(std::string_view text);

class CookieJar {
 public:
  // Stores the cookie that a "Set-Cookie" value |setCookie| on the answer to |request| sets.
  void receive(std::string_view setCookie, const ClientRequest& request, UtcTime now);

  // Returns the "Cookie" value for |request| when a kept cookie applies; marks those cookies used.
  std::optional<std::string> cookieHeader(const ClientRequest& request, UtcTime now);

  // Returns the cookies that have not expired by |now|.
  std::vector<Cookie> cookies(UtcTime now) const;

 private:
  std::vector<Cookie> cookies_;
};

}  // namespace site
