// What every protocol of the HTTP layer writes the same way: the Date value, the product token,
// the layer's own answers.
#pragma once

#include <string>
#include <string_view>

#include "server/app.hpp"

namespace site::http {

// The value of every "Server" header.
extern const std::string_view productToken;

// Returns the current time as an IMF-fixdate, remade at most once a second per thread.
std::string_view currentDate();

// The layer's own refusals, which never reach the application.
enum class Refusal { badRequest, payloadTooLarge, headerFieldsTooLarge, notImplemented, internalError };

// Returns the answer the layer sends for |refusal|.
Answer refusalAnswer(Refusal refusal);

// Appends the HTTP/1.x head of |answer| to |out|: status line, Transfer-Encoding when
// |chunked|, Date, Server, the answer's own headers, the blank line.
void appendHead(std::string& out, int version, const Answer& answer, bool chunked);

}  // namespace site::http
