// The exit-list download: which request goes out next (the URL, the proxy that the environment
// names, redirects, cookies) and the text that a failed download ends start-up with.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "screening/exit_list.hpp"

namespace site {

class HttpsClient;

// A failed download; what() is the whole text that start-up reports.
class HttpException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the text of a download of |request| that failed with |cause|: "HttpExceptionRequest ",
// the request's description, a blank and the cause, every line cut at 8,192 bytes with "…".
std::string failureText(const ClientRequest& request, std::string_view cause);

// Returns the whole final answer to a GET of |url| with its query removed; throws HttpException.
ExitListResponse fetchUrl(HttpsClient& client, std::string_view url);

// Returns the whole answer to a GET of the configured exit list URL; throws HttpException.
ExitListResponse fetchExitList(HttpsClient& client);

}  // namespace site
