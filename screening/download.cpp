#include "screening/download.hpp"

#include <openssl/evp.h>

#include <boost/url.hpp>
#include <cstdlib>
#include <optional>
#include <vector>

#include "screening/cookie_jar.hpp"
#include "screening/https_client.hpp"
#include "settings.hpp"
#include "text/ascii.hpp"
#include "text/quoted_form.hpp"

namespace site {

namespace urls = boost::urls;

// Far above any real list (well under 1 MB), so that only a hostile or broken host reaches it.
constexpr std::size_t maxListBytes = std::size_t{64} << 20;
// Twice the longest head line, so that a redirect loop's answers still show in the failure.
constexpr std::size_t maxFailureLine = 8192;

namespace {

// Returns |text| with every line longer than maxFailureLine bytes cut there and ended with "…".
std::string withLinesCut(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    const bool cut = line.size() > maxFailureLine;
    if (cut) {
      std::size_t end = maxFailureLine;
      // A cut inside a UTF-8 sequence would leave the terminal a broken character.
      while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
      line = line.substr(0, end);
    }
    out += line;
    if (cut) out += "…";
    if (lf == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace

std::string failureText(const ClientRequest& request, std::string_view cause) {
  return withLinesCut("HttpExceptionRequest " + requestDescription(request) + " " + std::string(cause));
}

namespace {

[[noreturn]] void fail(const ClientRequest& request, const std::string& cause) {
  throw HttpException(failureText(request, cause));
}

// ---- Requests ----

// The proxy that https_proxy names, with the credentials it may carry.
struct ProxySetting {
  Proxy proxy;
  std::string authorization;  // "Proxy-Authorization" value, empty without credentials
};

std::string invalidUrl(std::string_view url, std::string_view reason) {
  return "InvalidUrlException " + quotedForm(url) + " " + quotedForm(reason);
}

// Percent-encodes the bytes that may not stand in a URL, so that a sloppy location still parses.
std::string encodeUrlText(std::string_view text) {
  static constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
  std::string out;
  for (unsigned char c : text) {
    if (allowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Fills the target fields of |request| from |url|; returns an error reason, empty on success.
std::string setTarget(ClientRequest& request, const urls::url_view& url) {
  if (!url.has_scheme() || !url.has_authority() || url.encoded_host().empty()) return "Invalid URL";
  // The list decides who gets the application, so it must never come over plain text.
  if (url.scheme_id() != urls::scheme::https) return "Not an https URL";
  request.secure = true;
  request.host = url.encoded_host();
  request.port = url.has_port() ? url.port_number() : 443;
  if (url.has_port() && url.port_number() == 0) return "Invalid port";
  request.path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  request.queryString = url.has_query() ? "?" + std::string(url.encoded_query()) : "";
  return "";
}

ClientRequest requestFromUrl(std::string_view text) {
  ClientRequest request;
  std::string_view url = text;
  // A leading method word ("POST https://...") names the method, as in a request line.
  const auto blank = url.find(' ');
  if (blank != std::string_view::npos && blank > 0 &&
      url.substr(0, blank).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos) {
    request.method = url.substr(0, blank);
    url.remove_prefix(blank + 1);
  }
  const std::string encoded = encodeUrlText(url);
  auto parsed = urls::parse_absolute_uri(encoded);
  if (!parsed) throw HttpException(invalidUrl(text, "Invalid URL"));
  if (auto reason = setTarget(request, *parsed); !reason.empty())
    throw HttpException(invalidUrl(text, reason));
  return request;
}

urls::url requestUrl(const ClientRequest& request) {
  urls::url url;
  url.set_scheme_id(urls::scheme::https);
  url.set_encoded_host(request.host);
  if (request.port != 443) url.set_port_number(static_cast<std::uint16_t>(request.port));
  url.set_encoded_path(request.path);
  if (!request.queryString.empty()) url.set_encoded_query(request.queryString.substr(1));
  return url;
}

// Points |request| at |location| resolved against its own URL.
void redirect(ClientRequest& request, std::string_view location) {
  const std::string encoded = encodeUrlText(location);
  auto reference = urls::parse_uri_reference(encoded);
  urls::url target;
  if (reference) {
    auto resolved = urls::resolve(requestUrl(request), *reference, target);
    if (!resolved) reference = resolved.error();
  }
  if (!reference) fail(request, "(" + invalidUrl(location, "Invalid URL") + ")");
  ClientRequest next = request;
  if (auto reason = setTarget(next, target); !reason.empty())
    fail(request, "(" + invalidUrl(location, reason) + ")");
  request = std::move(next);
}

// Returns |value| with whatever could be credentials (everything before an "@") hidden.
std::string withoutCredentials(std::string_view value) {
  const auto at = value.rfind('@');
  if (at == std::string_view::npos) return std::string(value);
  const auto scheme = value.find("://");
  const std::size_t start = scheme != std::string_view::npos && scheme < at ? scheme + 3 : 0;
  return std::string(value.substr(0, start)) + "<REDACTED>" + std::string(value.substr(at));
}

std::optional<ProxySetting> proxyFromEnvironment(const ClientRequest& request) {
  const char* raw = std::getenv("https_proxy");
  if (!raw || !*raw) return std::nullopt;
  const std::string_view value = raw;
  const std::string text =
      value.find("://") == std::string_view::npos ? "http://" + std::string(value) : std::string(value);
  auto parsed = urls::parse_absolute_uri(text);
  const bool usable = parsed && parsed->scheme_id() == urls::scheme::http &&
                      !parsed->encoded_host().empty() && (!parsed->has_port() || parsed->port_number() != 0) &&
                      (parsed->encoded_path().empty() || parsed->encoded_path() == "/");
  if (!usable) {
    // The value may hold a password; the message goes to the operator's terminal and logs.
    fail(request, withDetails("InvalidProxyEnvironmentVariable",
                              quotedForm("https_proxy") + " " + quotedForm(withoutCredentials(value))));
  }
  ProxySetting setting;
  setting.proxy.host = parsed->encoded_host();
  setting.proxy.port = parsed->has_port() ? parsed->port_number() : 80;
  if (parsed->has_userinfo()) {
    const std::string credentials = parsed->userinfo();
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');  // with room for a NUL
    encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                   reinterpret_cast<const unsigned char*>(credentials.data()),
                                   static_cast<int>(credentials.size())));
    setting.authorization = "Basic " + encoded;
  }
  return setting;
}

bool exemptFromProxy(std::string_view host) {
  const char* raw = std::getenv("no_proxy");
  if (!raw) return false;
  std::string_view list = raw;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = trim(list.substr(0, comma), " ");
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (equalsIgnoringCase(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        equalsIgnoringCase(host.substr(host.size() - entry.size()), entry))
      return true;
  }
  return false;
}

// The exchange knows the cause; the text around it, with the request as sent, is the download's.
RawAnswer exchangeOrFail(HttpsClient& client, const ClientRequest& request,
                         const std::string& proxyAuthorization) {
  try {
    return exchange(client, request, proxyAuthorization, maxListBytes);
  } catch (const ExchangeFailure& e) {
    fail(request, e.what());
  }
}

std::string redirectsForm(const std::vector<RawAnswer>& answers) {
  std::string out = "[";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const RawAnswer& a = answers[i];
    if (i) out += ',';
    out += "Response {responseStatus = " + statusForm(a.code, a.reason) + ", responseVersion = HTTP/" +
           std::to_string(a.version / 10) + "." + std::to_string(a.version % 10) +
           ", responseHeaders = " + headerListForm(a.headers) + "}";
  }
  return out + "]";
}

UtcTime now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace

ExitListResponse fetchUrl(HttpsClient& client, std::string_view url) {
  ClientRequest request = requestFromUrl(url);
  request.queryString.clear();
  const std::optional<ProxySetting> proxy = proxyFromEnvironment(request);
  CookieJar jar;
  std::vector<RawAnswer> redirects;
  for (;;) {
    const bool viaProxy = proxy && !exemptFromProxy(unbracketed(request.host));
    request.proxy = viaProxy ? std::optional<Proxy>(proxy->proxy) : std::nullopt;
    std::erase_if(request.requestHeaders, [](const auto& h) { return equalsIgnoringCase(h.first, "Cookie"); });
    if (auto cookie = jar.cookieHeader(request, now())) request.requestHeaders.emplace_back("Cookie", *cookie);

    RawAnswer answer = exchangeOrFail(client, request, viaProxy ? proxy->authorization : "");

    for (const auto& [name, value] : answer.headers)
      if (equalsIgnoringCase(name, "Set-Cookie")) jar.receive(value, request, now());

    if (const std::string* location = redirectLocation(answer)) {
      const std::string target = *location;
      redirects.push_back(std::move(answer));
      if (redirects.size() > static_cast<std::size_t>(request.redirectCount))
        fail(request, withDetails("TooManyRedirects", redirectsForm(redirects)));
      redirect(request, target);
      continue;
    }

    ExitListResponse response;
    response.body = std::move(answer.body);
    response.statusCode = answer.code;
    response.statusMessage = std::move(answer.reason);
    response.versionMajor = answer.version / 10;
    response.versionMinor = answer.version % 10;
    response.headers = std::move(answer.headers);
    response.cookieJar = jar.cookies(now());
    response.request = request;
    response.earlyHints = std::move(answer.earlyHints);
    return response;
  }
}

ExitListResponse fetchExitList(HttpsClient& client) { return fetchUrl(client, settings::exitListUrl); }

}  // namespace site
