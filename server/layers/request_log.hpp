// The request log: one coloured entry of several lines on standard output per routed request.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "server/app.hpp"
#include "server/layers/parameters.hpp"

namespace site {

// Returns the body bytes the log shows: the whole body when it is known to hold at most 2,048
// bytes, else nothing.
std::string_view capturedBody(const Request& request);

// Returns the parameters an entry lists: the form's when it has any, else the query's.
Parameters loggedParameters(const Request& request, std::string_view captured);

// Returns |parameters| as "[(name,value),...]", each name and value in quoted form.
std::string parameterList(const Parameters& parameters);

// Returns |elapsed| in seconds with up to twelve fraction digits and no trailing zeros, then "s".
std::string elapsedText(std::chrono::nanoseconds elapsed);

// Returns |bytes| with each control character written as its quoted-form escape: 0x00 to 0x1F,
// 0x7F, and the C1 controls 0x80 to 0x9F, as UTF-8 (U+0080 to U+009F) or as lone bytes.
std::string withControlsEscaped(std::string_view bytes);

// Returns the whole entry for |request| and the |answer| its route gave after |elapsed|.
std::string logEntry(const Request& request, std::string_view captured, const Parameters& parameters,
                     const Answer& answer, std::chrono::nanoseconds elapsed);

// Returns |inner| behind the request log, which writes each entry to |out| in one write and flush.
Application requestLogLayer(Application inner, std::FILE* out = stdout);

}  // namespace site
