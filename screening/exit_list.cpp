/*
 * Renders a finished download as one long text, which page requests later search for the visitor's
 * address. The ExitListText constructor calls builtText, which wraps exitListText, and that joins
 * the status, headers, body, cookies and original request from the smaller form functions.
 * failureText in the download code uses requestDescription too, so a change to its layout shows
 * both in the searched text and in failure messages.
 */
#include "screening/exit_list.hpp"

#include <cstdio>
#include <stdexcept>

#include "text/ascii.hpp"
#include "text/quoted_form.hpp"

namespace site {
namespace {

const char* boolText(bool b) { return b ? "True" : "False"; }

// Pads the name to 21 characters so that the equals signs line up: "host" gets 17 blanks. The size
// test keeps the unsigned subtraction from wrapping on a longer name, which gets no padding.
void appendLabel(std::string& out, std::string_view field) {
  out += "  ";
  out += field;
  out.append(field.size() < 21 ? 21 - field.size() : 0, ' ');
  out += "= ";
}

std::string proxyForm(const std::optional<Proxy>& proxy) {
  if (!proxy) return "Nothing";
  return "Just (Proxy {proxyHost = " + quotedForm(proxy->host) +
         ", proxyPort = " + std::to_string(proxy->port) + "})";
}

std::string timeoutForm(const ResponseTimeout& timeout) {
  switch (timeout.kind) {
    case ResponseTimeout::Kind::defaultTimeout: return "ResponseTimeoutDefault";
    case ResponseTimeout::Kind::none: return "ResponseTimeoutNone";
    case ResponseTimeout::Kind::micro: break;
  }
  const std::string n = std::to_string(timeout.micro);
  // A negative number stands in parentheses, as in "ResponseTimeoutMicro (-5)".
  return "ResponseTimeoutMicro " + (timeout.micro < 0 ? "(" + n + ")" : n);
}

bool isRedacted(const ClientRequest& request, std::string_view name) {
  for (const auto& r : request.redactedHeaders)
    if (equalsIgnoringCase(r, name)) return true;
  return false;
}

std::string cookieListForm(const std::vector<Cookie>& cookies) {
  std::string out = "[";
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const Cookie& c = cookies[i];
    if (i) out += ',';
    out += "Cookie {cookie_name = " + quotedForm(c.name);
    out += ", cookie_value = " + quotedForm(c.value);
    out += ", cookie_expiry_time = " + formatUtcTime(c.expiryTime);
    out += ", cookie_domain = " + quotedForm(c.domain);
    out += ", cookie_path = " + quotedForm(c.path);
    out += ", cookie_creation_time = " + formatUtcTime(c.creationTime);
    out += ", cookie_last_access_time = " + formatUtcTime(c.lastAccessTime);
    out += ", cookie_persistent = ";
    out += boolText(c.persistent);
    out += ", cookie_host_only = ";
    out += boolText(c.hostOnly);
    out += ", cookie_secure_only = ";
    out += boolText(c.secureOnly);
    out += ", cookie_http_only = ";
    out += boolText(c.httpOnly);
    out += '}';
  }
  return out + "]";
}

}  // namespace

std::string formatUtcTime(UtcTime time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, gives a time before 1970 the day it falls in and keeps the
  // time of day from being negative.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", int(date.year()),
                unsigned(date.month()), unsigned(date.day()),
                static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  std::string out = buf;
  if (auto fraction = clock.subseconds().count(); fraction != 0) {
    std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(fraction));
    std::string digits = buf;
    // Six digits with leading zeros keep the place value, then trailing zeros go: 1500
    // microseconds give "001500" and end as ".0015". A zero fraction never gets here, so some
    // digit remains.
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.' + digits;
  }
  return out + " UTC";
}

std::string statusForm(int code, std::string_view reason) {
  return "Status {statusCode = " + std::to_string(code) + ", statusMessage = " + quotedForm(reason) + "}";
}

std::string headerListForm(const HeaderList& headers) {
  std::string out = "[";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i) out += ',';
    out += '(' + quotedForm(headers[i].first) + ',' + quotedForm(headers[i].second) + ')';
  }
  return out + "]";
}

std::string requestDescription(const ClientRequest& request) {
  // A copy, so that hiding the redacted values changes only the text and not the headers that are
  // sent.
  HeaderList shown = request.requestHeaders;
  for (auto& [name, value] : shown)
    if (isRedacted(request, name)) value = "<REDACTED>";

  std::string out = "Request {\n";
  const auto line = [&out](std::string_view field, const std::string& value) {
    appendLabel(out, field);
    out += value;
    out += '\n';
  };
  line("host", quotedForm(request.host));
  line("port", std::to_string(request.port));
  line("secure", boolText(request.secure));
  line("requestHeaders", headerListForm(shown));
  line("path", quotedForm(request.path));
  line("queryString", quotedForm(request.queryString));
  line("method", quotedForm(request.method));
  line("proxy", proxyForm(request.proxy));
  line("rawBody", boolText(request.rawBody));
  line("redirectCount", std::to_string(request.redirectCount));
  line("responseTimeout", timeoutForm(request.responseTimeout));
  line("requestVersion", "HTTP/" + std::to_string(request.versionMajor) + "." +
                             std::to_string(request.versionMinor));
  line("proxySecureMode",
       request.proxySecureWithConnect ? "ProxySecureWithConnect" : "ProxySecureWithoutConnect");
  // The line break after the brace belongs to the form: in exitListText the early hints follow on
  // a new line, and in failureText the cause does.
  out += "}\n";
  return out;
}

std::string exitListText(const ExitListResponse& r) {
  std::string out;
  // An estimate that spares regrowth while a large body is appended: an eighth extra for escapes
  // and 2,048 bytes for the rest, so 800,000 bytes reserve 902,048. A longer text still fits,
  // because the string grows.
  out.reserve(r.body.size() + r.body.size() / 8 + 2048);
  out += "Response {responseStatus = " + statusForm(r.statusCode, r.statusMessage);
  out += ", responseVersion = HTTP/" + std::to_string(r.versionMajor) + "." +
         std::to_string(r.versionMinor);
  out += ", responseHeaders = " + headerListForm(r.headers);
  out += ", responseBody = ";
  // clientAddress puts the header value through a quoted form as well, so the address and the list
  // are compared in escaped form. Changing only one side could make matches fail.
  out += quotedForm(r.body);
  out += ", responseCookieJar = CJ {expose = " + cookieListForm(r.cookieJar) + "}";
  out += ", responseClose' = ResponseClose, responseOriginalRequest = ";
  out += requestDescription(r.request);
  out += ", responseEarlyHints = " + headerListForm(r.earlyHints);
  out += "}";
  return out;
}

namespace {

// A text that cannot be built must stop start-up: every page request needs it, and building it
// again per request would fail the same way each time, only slower.
std::string builtText(const ExitListResponse& response) {
  try {
    return exitListText(response);
  } catch (const std::exception& e) {
    // The new message gives the size of the list, not its content, and keeps the original cause at
    // the end.
    throw std::runtime_error("cannot build the exit list text of a " + std::to_string(response.body.size()) +
                             "-byte list: " + e.what());
  }
}

}  // namespace

// The text is built in the initializer, so a failure there throws before any object exists, and no
// caller can hold one with a partial text.
ExitListText::ExitListText(const ExitListResponse& response) : text_(builtText(response)) {}

}  // namespace site
