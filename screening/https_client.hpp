// One HTTPS exchange of the exit-list download: a fresh connection, straight to the host or
// through a CONNECT tunnel, TLS, one request head out and one whole answer in.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "screening/exit_list.hpp"

namespace site {

// A failed exchange; what() is the cause that ends the download's failure text.
class ExchangeFailure : public std::runtime_error {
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

// One answer as received, names in their letter case and fields in order, its body decoded.
struct RawAnswer {
  int code = 0;
  std::string reason;
  int version = 11;
  HeaderList headers;
  std::string body;
  HeaderList earlyHints;  // the fields of the 103 answers that came before it
};

// Returns a failure cause that carries details: "(", |word|, a blank, |details|, ")".
std::string withDetails(std::string_view word, std::string_view details);

// Returns the location that |answer| redirects to, or null when it is a final answer.
const std::string* redirectLocation(const RawAnswer& answer);

// Returns |host| without the brackets around an IPv6 literal.
std::string unbracketed(const std::string& host);

// Returns |body| gzip-decoded (several members in a row included); throws ExchangeFailure on a
// broken stream or past |limit| decoded bytes.
std::string gunzip(std::string_view body, std::size_t limit);

// Sends |request| on a fresh connection and returns its whole answer, a redirect without its body;
// a body of more than |bodyLimit| bytes, as received or decoded, fails. Throws ExchangeFailure.
RawAnswer exchange(HttpsClient& client, const ClientRequest& request, const std::string& proxyAuthorization,
                   std::size_t bodyLimit);

}  // namespace site
