/*
 * Keeps the cookies that answers set and picks those that go back with a later request. fetchUrl
 * calls receive for the Set-Cookie headers of an answer before it follows a redirect, and
 * cookieHeader before it sends a request. receive settles expiry, domain and path on storing, so
 * the readers only compare these fields with the request and the time they are given. The shared
 * state is the list cookies_, with at most one cookie per name, domain and path.
 */
#include "screening/cookie_jar.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "text/ascii.hpp"

namespace site {
namespace {

using namespace std::chrono;

// A cookie without an expiry date lives as long as the jar; this stands for "never".
const UtcTime latestTime = sys_days{year{9999} / 12 / 31} + hours{23} + minutes{59} + seconds{59};

bool isDateDelimiter(unsigned char c) {
  // The colon (0x3A) falls between two ranges and is no delimiter, so a time such as 08:49:37
  // stays one token for parseTime.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to |maxDigits| leading digits of |token|; the rest must not start with a digit.
std::optional<int> leadingNumber(std::string_view token, std::size_t minDigits, std::size_t maxDigits,
                                 std::size_t* used = nullptr) {
  std::size_t n = 0;
  while (n < token.size() && isDigit(token[n])) ++n;
  // All leading digits are counted before the limits apply, so "1994" is refused as a two-digit
  // day instead of being read as 19, and can still become the year.
  if (n < minDigits || n > maxDigits) return std::nullopt;
  int value = 0;
  std::from_chars(token.data(), token.data() + n, value);
  if (used) *used = n;
  return value;
}

// Turns "8:49:37" into {8, 49, 37}. Ranges are left to parseCookieDate, which refuses hour 24.
std::optional<std::array<int, 3>> parseTime(std::string_view token) {
  std::array<int, 3> parts{};
  for (int i = 0; i < 3; ++i) {
    std::size_t used = 0;
    auto n = leadingNumber(token, 1, 2, &used);
    if (!n) return std::nullopt;
    parts[i] = *n;
    token.remove_prefix(used);
    if (i < 2) {
      if (token.empty() || token.front() != ':') return std::nullopt;
      token.remove_prefix(1);
    }
  }
  return parts;
}

bool domainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  const bool isIp = host.find_first_not_of("0123456789.") == std::string_view::npos ||
                    host.find(':') != std::string_view::npos;
  return !isIp && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // Here the cookie path is a proper prefix, so the request path is longer and the index is in
  // range. "/docs" covers "/docs/a" but not "/docs2".
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

std::string defaultPath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const auto last = requestPath.rfind('/');
  if (last == 0) return "/";
  return std::string(requestPath.substr(0, last));
}

std::string requestPathOf(const ClientRequest& request) {
  return request.path.empty() ? "/" : request.path;
}

}  // namespace

std::optional<UtcTime> parseCookieDate(std::string_view text) {
  std::optional<std::array<int, 3>> time;
  std::optional<int> day, month, yearValue;
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDateDelimiter(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !isDateDelimiter(text[j])) ++j;
    const std::string_view token = text.substr(i, j - i);
    i = j;
    if (token.empty()) continue;
    // Each token goes to the first field still open that accepts it, in the order time, day,
    // month, year. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" and "GMT" fit nothing and are
    // dropped, "06" becomes the day and "1994" the year. A failed try leaves the field open for a
    // later token.
    if (!time && (time = parseTime(token))) continue;
    if (!day && (day = leadingNumber(token, 1, 2))) continue;
    if (!month && token.size() >= 3) {
      const std::string prefix = lowercase(token.substr(0, 3));
      for (int m = 0; m < 12; ++m)
        if (prefix == months[m]) month = m + 1;
      if (month) continue;
    }
    if (!yearValue && (yearValue = leadingNumber(token, 2, 4))) continue;
  }
  if (!time || !day || !month || !yearValue) return std::nullopt;
  int y = *yearValue;
  // A year of 94 becomes 1994 and 24 becomes 2024, while 123 stays as it is and fails the 1601
  // limit below.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  const auto [h, m, s] = *time;
  if (*day < 1 || *day > 31 || y < 1601 || h > 23 || m > 59 || s > 59) return std::nullopt;
  const year_month_day date{year{y}, std::chrono::month(unsigned(*month)), std::chrono::day(unsigned(*day))};
  // Catches days that the month lacks, such as 30 February.
  if (!date.ok()) return std::nullopt;
  return UtcTime{sys_days{date} + hours{h} + minutes{m} + seconds{s}};
}

void CookieJar::receive(std::string_view setCookie, const ClientRequest& request, UtcTime now) {
  const auto semicolon = setCookie.find(';');
  const std::string_view pair = setCookie.substr(0, semicolon);
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = trim(pair.substr(0, equals));
  cookie.value = trim(pair.substr(equals + 1));
  if (cookie.name.empty()) return;

  std::optional<UtcTime> expires, maxAgeExpiry;
  std::string domainAttribute;
  std::optional<std::string> pathAttribute;
  std::string_view rest = semicolon == std::string_view::npos ? "" : setCookie.substr(semicolon + 1);
  while (!rest.empty()) {
    const auto next = rest.find(';');
    const std::string_view attribute = rest.substr(0, next);
    rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    const auto eq = attribute.find('=');
    const std::string name = lowercase(trim(attribute.substr(0, eq)));
    const std::string_view value = eq == std::string_view::npos ? "" : trim(attribute.substr(eq + 1));
    if (name == "expires") {
      if (auto t = parseCookieDate(value)) expires = t;
    } else if (name == "max-age") {
      const bool negative = value.starts_with('-');
      const std::string_view digits = negative ? value.substr(1) : value;
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
      long long seconds = 0;
      const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      if (ec == std::errc::result_out_of_range || negative || seconds == 0) {
        maxAgeExpiry = negative || seconds == 0 ? UtcTime{} : latestTime;
      } else {
        // The comparison comes before the addition, so a count that would pass latestTime is
        // capped there; 3600 gives one hour from now.
        maxAgeExpiry = seconds > duration_cast<std::chrono::seconds>(latestTime - now).count()
                           ? latestTime
                           : now + std::chrono::seconds{seconds};
      }
    } else if (name == "domain") {
      std::string_view d = value;
      if (d.starts_with('.')) d.remove_prefix(1);
      if (!d.empty()) domainAttribute = lowercase(d);
    } else if (name == "path") {
      // A path that does not start with "/" also clears an earlier one, so the default path
      // applies.
      pathAttribute = value.starts_with('/') ? std::optional<std::string>(value) : std::nullopt;
    } else if (name == "secure") {
      cookie.secureOnly = true;
    } else if (name == "httponly") {
      cookie.httpOnly = true;
    }
  }

  const std::string host = lowercase(request.host);
  cookie.persistent = maxAgeExpiry || expires;
  // Max-Age wins over Expires, whichever comes first in the header.
  cookie.expiryTime = maxAgeExpiry ? *maxAgeExpiry : expires ? *expires : latestTime;
  if (!domainAttribute.empty()) {
    // A host may set cookies for itself and its parent domains only.
    if (!domainMatches(host, domainAttribute)) return;
    cookie.hostOnly = false;
    cookie.domain = domainAttribute;
  } else {
    cookie.hostOnly = true;
    cookie.domain = host;
  }
  cookie.path = pathAttribute ? *pathAttribute : defaultPath(requestPathOf(request));
  cookie.creationTime = now;
  cookie.lastAccessTime = now;

  const auto old = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (old != cookies_.end()) {
    // The creation time must be read before erase invalidates the iterator. Keeping it preserves
    // the cookie's place in the order that cookieHeader sends, although the new cookie is appended
    // at the end.
    cookie.creationTime = old->creationTime;
    cookies_.erase(old);
  }
  // An expiry in the past is how a server deletes a cookie.
  if (cookie.expiryTime > now) cookies_.push_back(std::move(cookie));
}

std::optional<std::string> CookieJar::cookieHeader(const ClientRequest& request, UtcTime now) {
  const std::string host = lowercase(request.host);
  const std::string path = requestPathOf(request);
  // Pointers rather than copies, so that the new lastAccessTime reaches the jar; cookies_ must not
  // grow or shrink while they are in use.
  std::vector<Cookie*> chosen;
  for (auto& c : cookies_) {
    if (c.expiryTime <= now) continue;
    if (c.hostOnly ? host != c.domain : !domainMatches(host, c.domain)) continue;
    if (!pathMatches(path, c.path) || (c.secureOnly && !request.secure)) continue;
    chosen.push_back(&c);
  }
  if (chosen.empty()) return std::nullopt;
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    // Longer paths go first, so a cookie for "/docs" precedes one for "/"; among equal lengths the
    // older cookie leads.
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->creationTime < b->creationTime;
  });
  std::string header;
  for (Cookie* c : chosen) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
    c->lastAccessTime = now;
  }
  return header;
}

std::vector<Cookie> CookieJar::cookies(UtcTime now) const {
  std::vector<Cookie> out;
  for (const auto& c : cookies_)
    if (c.expiryTime > now) out.push_back(c);
  return out;
}

}  // namespace site
