// The HTTP layer: binds the listening socket and serves an Application on it.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/app.hpp"

namespace site::http {

struct ServerSettings {
  unsigned short port = 8080;
  std::chrono::seconds connectionTimeout{30};
  std::size_t activityThreshold = 2048;  // bytes one read must bring to count as activity
  // From its first byte, the time an HTTP/1.x request's head and the body read before dispatch
  // have to arrive, however the activity threshold counts their reads (nginx's header time-out).
  std::chrono::seconds requestTimeout{60};
  std::size_t headerLimit = 51200;
  std::size_t unreadBodyFlush = 8192;
  std::chrono::milliseconds http2CloseWait{2000};
  int backlog = 4096;
};

// Returns the number of processors this process may run on.
unsigned availableProcessors();

// A listening socket bound with the settings' options; binding failures throw with the
// failed operation's name and the system's error text.
class Listener {
 public:
  explicit Listener(const ServerSettings& settings);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Serves forever: every worker thread accepts connections for itself and serves those it accepted;
  // the calling thread waits.
  [[noreturn]] void serve(Application app);

 private:
  ServerSettings settings_;
  int fd_ = -1;
  bool ipv6_ = false;
};

}  // namespace site::http
