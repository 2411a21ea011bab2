#include "server/http/idle.hpp"

#include <algorithm>

namespace site::http {

using Clock = std::chrono::steady_clock;

namespace {

// A connection that became idle this recently may be a fresh client whose request is already in
// the socket, its readiness not yet seen by the loop: the very client room is being made for.
constexpr auto shedGrace = std::chrono::milliseconds(20);

// Oldest first; the worker's own, so no lock.
struct IdleList {
  IdleConnection* oldest = nullptr;
  IdleConnection* newest = nullptr;
  std::size_t count = 0;
};

thread_local IdleList idleList;

}  // namespace

void IdleConnection::becomeIdle() {
  leaveIdle();
  IdleList& list = idleList;
  since_ = Clock::now();
  older_ = list.newest;
  (older_ ? older_->newer_ : list.oldest) = this;
  list.newest = this;
  ++list.count;
}

void IdleConnection::leaveIdle() {
  IdleList& list = idleList;
  if (!older_ && list.oldest != this) return;
  (older_ ? older_->newer_ : list.oldest) = newer_;
  (newer_ ? newer_->older_ : list.newest) = older_;
  older_ = newer_ = nullptr;
  --list.count;
}

std::size_t shedIdleConnections() {
  IdleList& list = idleList;
  const auto youngest = Clock::now() - shedGrace;
  // A share of the list per call, not all of it: the accept loop asks again while it still lacks
  // room, so a passing shortage closes about as many connections as it needs.
  const std::size_t most = std::max<std::size_t>(1, list.count / 8);
  std::size_t closed = 0;
  while (closed < most && list.oldest && list.oldest->since_ <= youngest) {
    IdleConnection* connection = list.oldest;
    connection->leaveIdle();
    connection->shed();
    ++closed;
  }
  return closed;
}

}  // namespace site::http
