#include "server/http/dispatch.hpp"

#include <boost/asio/error.hpp>
#include <cstdio>
#include <exception>

#include "server/http/wire.hpp"

namespace site::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

OncePerSecond::OncePerSecond() : last_((Clock::now() - std::chrono::seconds(1)).time_since_epoch().count()) {}

bool OncePerSecond::due() {
  constexpr Clock::rep second = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep last = last_.load(std::memory_order_relaxed);
  // Of the threads that find a second gone by, the one whose exchange lands reports.
  while (now - last >= second)
    if (last_.compare_exchange_weak(last, now, std::memory_order_relaxed)) return true;
  return false;
}

void fail(const boost::system::error_code& ec, const char* what) {
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
      ec == asio::error::broken_pipe || ec == asio::error::timed_out || ec == asio::error::not_connected ||
      ec == asio::error::bad_descriptor)
    return;
  std::fprintf(stderr, "%s: %s\n", what, ec.message().c_str());
}

Dispatched callApplication(const Application& app, const Request& request) {
  // A failure that strikes every request (standard output closed by its reader, say) would
  // otherwise write a line per request.
  static OncePerSecond reports;
  try {
    return {app(request), false};
  } catch (const std::exception& e) {
    if (reports.due()) std::fprintf(stderr, "request: %s\n", e.what());
  } catch (...) {
    if (reports.due()) std::fprintf(stderr, "request: unknown failure\n");
  }
  return {refusalAnswer(Refusal::internalError), true};
}

}  // namespace site::http
