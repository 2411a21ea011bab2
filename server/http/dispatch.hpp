// What both protocols of the HTTP layer do alike around a request: hand it to the application,
// and report the failures an operator should hear of, without flooding standard error.
#pragma once

#include <atomic>
#include <boost/system/error_code.hpp>
#include <chrono>

#include "server/app.hpp"

namespace site::http {

// Lets one report a second through, whichever thread asks; the others in that second are dropped.
class OncePerSecond {
 public:
  OncePerSecond();
  // Returns whether a report may go out now, and if so counts it as gone.
  bool due();

 private:
  std::atomic<std::chrono::steady_clock::rep> last_;
};

// Writes one line about an unexpected connection failure to standard error; stays silent on
// ends a server sees every day (EOF, resets, aborts, time-outs).
void fail(const boost::system::error_code& ec, const char* what);

struct Dispatched {
  Answer answer;
  bool failed = false;  // the application threw, and |answer| is the layer's 500
};

// Returns |app|'s answer to |request|, or the layer's 500 when the application throws anything
// at all; the failure is reported on standard error once a second at most.
Dispatched callApplication(const Application& app, const Request& request);

}  // namespace site::http
