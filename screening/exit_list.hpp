// The downloaded answer, the request that fetched it, and their text forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace site {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

struct Proxy {
  std::string host;
  int port = 0;
};

struct ResponseTimeout {
  enum class Kind { defaultTimeout, none, micro };
  Kind kind = Kind::defaultTimeout;
  std::int64_t micro = 0;
};

// A request of the HTTPS client, with the fields its description prints.
struct ClientRequest {
  std::string host;
  int port = 443;
  bool secure = true;
  HeaderList requestHeaders;
  std::string path = "/";
  std::string queryString;
  std::string method = "GET";
  std::optional<Proxy> proxy;
  bool rawBody = false;
  int redirectCount = 10;
  ResponseTimeout responseTimeout;
  int versionMajor = 1;
  int versionMinor = 1;
  bool proxySecureWithConnect = true;
  // Names (any letter case) whose values the description never prints.
  std::vector<std::string> redactedHeaders = {"Authorization"};
};

struct Cookie {
  std::string name;
  std::string value;
  UtcTime expiryTime;
  std::string domain;
  std::string path;
  UtcTime creationTime;
  UtcTime lastAccessTime;
  bool persistent = false;
  bool hostOnly = true;
  bool secureOnly = false;
  bool httpOnly = false;
};

// The whole final answer of a download, in the order its text form writes it.
struct ExitListResponse {
  int statusCode = 0;
  std::string statusMessage;
  int versionMajor = 1;
  int versionMinor = 1;
  HeaderList headers;
  std::string body;
  std::vector<Cookie> cookieJar;
  ClientRequest request;
  HeaderList earlyHints;
};

// Returns |time| as "YYYY-MM-DD hh:mm:ss[.fraction] UTC".
std::string formatUtcTime(UtcTime time);

// Returns a status line's code and reason as "Status {statusCode = …, statusMessage = "…"}".
std::string statusForm(int code, std::string_view reason);

// Returns |headers| as a bracketed list of quoted (name,value) pairs.
std::string headerListForm(const HeaderList& headers);

// Returns the fifteen-line description of |request|, each line ending with a line feed.
std::string requestDescription(const ClientRequest& request);

// Returns the text form of the whole answer, which the screening test searches.
std::string exitListText(const ExitListResponse& response);

// The text form of the downloaded answer, built once at start-up and then shared read-only.
class ExitListText {
 public:
  // Builds the text of |response|; throws with a start-up message when it cannot be built.
  explicit ExitListText(const ExitListResponse& response);
  ExitListText(const ExitListText&) = delete;
  ExitListText& operator=(const ExitListText&) = delete;

  // Returns the text.
  const std::string& get() const { return text_; }

 private:
  const std::string text_;
};

}  // namespace site
