// Idle connections, which may be closed to make room when descriptors run short.
#pragma once

#include <chrono>
#include <cstddef>

namespace site::http {

// A connection that can be idle: an HTTP/1 connection waiting for the first byte of a request, or
// an HTTP/2 connection with no open stream and nothing to write. Each worker thread keeps its own
// list of them in the order they became idle, touched only on that thread, so it takes no lock;
// a connection lives and dies on the worker thread that serves it.
class IdleConnection {
 public:
  IdleConnection() = default;
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  // Joins the newest end of this thread's list.
  void becomeIdle();
  // Leaves this thread's list; harmless when not on it.
  void leaveIdle();

 protected:
  ~IdleConnection() { leaveIdle(); }
  // Closes the connection at once: its descriptor is wanted for a new one.
  virtual void shed() = 0;

 private:
  friend std::size_t shedIdleConnections();

  IdleConnection* older_ = nullptr;
  IdleConnection* newer_ = nullptr;
  std::chrono::steady_clock::time_point since_;
};

// Closes the oldest of this thread's idle connections, at most an eighth of them (at least one)
// and none that became idle only just; returns how many it closed.
std::size_t shedIdleConnections();

}  // namespace site::http
