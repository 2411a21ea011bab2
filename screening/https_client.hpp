// The HTTPS client that fetches the exit list once at start-up.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "screening/exit_list.hpp"

namespace site {

// A failed download; what() is the whole text that start-up reports.
class HttpException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The TLS set-up of the client: trusted certificates and verification rules.
class HttpsClient {
 public:
  struct Tls;
  explicit HttpsClient(std::unique_ptr<Tls> tls);
  HttpsClient(HttpsClient&&) noexcept;
  ~HttpsClient();
  Tls& tls() { return *tls_; }

 private:
  std::unique_ptr<Tls> tls_;
};

// Returns a client that trusts SYSTEM_CERTIFICATE_PATH, or else the system's certificate stores.
HttpsClient newTlsManager();

// Returns the whole final answer to a GET of |url| with its query removed; throws HttpException.
ExitListResponse fetchUrl(HttpsClient& client, std::string_view url);

// Returns the whole answer to a GET of the configured exit list URL; throws HttpException.
ExitListResponse fetchExitList(HttpsClient& client);

}  // namespace site
