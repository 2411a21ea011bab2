/*
 * Builds the head of an HTTP/1.x response as text, and the fixed answers for refused requests.
 * appendHead adds the status line and headers to the caller's string, taking Date from currentDate
 * and Server from productToken only where the answer has none of its own. The formatted date is
 * the only state that changes, and each thread keeps its own, so no lock is needed.
 */
#include "server/http/wire.hpp"

#include <boost/beast/version.hpp>
#include <ctime>

namespace site::http {

const std::string_view productToken = BOOST_BEAST_VERSION_STRING;

// The view points into this thread's buffer, which a call in a later second overwrites, so copy it
// before then. The text takes 29 characters and a terminator, within the 32 bytes.
std::string_view currentDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[32];
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(cached, sizeof cached, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cachedSecond = now;
  }
  return cached;
}

Answer refusalAnswer(Refusal refusal) {
  Answer answer;
  switch (refusal) {
    case Refusal::badRequest:
      answer.status(400, "Bad Request");
      answer.text("Bad Request");
      break;
    case Refusal::payloadTooLarge:
      answer.status(413, "Request Entity Too Large");
      answer.text("Payload too large");
      break;
    case Refusal::headerFieldsTooLarge:
      answer.status(431, "Request Header Fields Too Large");
      answer.text("Request header fields too large");
      break;
    case Refusal::notImplemented:
      answer.status(501, "Not Implemented");
      answer.text("Not Implemented");
      break;
    case Refusal::internalError:
      answer.status(500, "Internal Server Error");
      answer.text("Something went wrong");
      break;
  }
  return answer;
}

// No Content-Length is added here: the body's framing comes from |chunked| or from the answer's
// own headers.
void appendHead(std::string& out, int version, const Answer& answer, bool chunked) {
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(answer.code);
  out += ' ';
  out += answer.reason;
  out += "\r\n";
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  if (!answer.headers.contains("Date")) {
    out += "Date: ";
    out += currentDate();
    out += "\r\n";
  }
  if (!answer.headers.contains("Server")) {
    out += "Server: ";
    out += productToken;
    out += "\r\n";
  }
  for (const auto& [name, value] : answer.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace site::http
