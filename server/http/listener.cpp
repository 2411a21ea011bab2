#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/http/idle.hpp"
#include "server/http/dispatch.hpp"
#include "server/http/server.hpp"
#include "server/http/session.hpp"

namespace site::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The affinity mask comes first, so a process pinned to 2 of 16 processors gets 2. The result is
// at least 1, which the round-robin modulo in Workers relies on.
unsigned availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned total = std::thread::hardware_concurrency();
  return total > 0 ? total : 1;
}

namespace {

// The kind of an operating-system error, in the words the start-up failure uses.
const char* errorKind(int error) {
  switch (error) {
    case EADDRINUSE:
    case EBUSY: return "resource busy";
    case EACCES:
    case EPERM: return "permission denied";
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT: return "unsupported operation";
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return "resource exhausted";
    case EINVAL: return "invalid argument";
    default: return "failed";
  }
}

// A port already taken yields "bind: resource busy (Address already in use)".
[[noreturn]] void throwSystem(const char* operation, int error) {
  throw std::runtime_error(std::string(operation) + ": " + errorKind(error) + " (" + std::strerror(error) + ")");
}

}  // namespace

Listener::Listener(const ServerSettings& settings) : settings_(settings) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(settings.port);
  if (const int rc = getaddrinfo(nullptr, port.c_str(), &hints, &found); rc != 0)
    throw std::runtime_error(std::string("getAddrInfo: does not exist (") + gai_strerror(rc) + ")");
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);

  // IPv4 first: the wildcard IPv6 socket is the fallback, not the rule.
  std::vector<const addrinfo*> candidates;
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (a->ai_family == AF_INET) candidates.push_back(a);
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (a->ai_family == AF_INET6) candidates.push_back(a);
  if (candidates.empty()) throw std::runtime_error("getAddrInfo: does not exist (no address)");

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const addrinfo* a = candidates[i];
    const bool last = i + 1 == candidates.size();
    // Non-blocking for every worker at once: their descriptors of it share the flag.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      if (last) throwSystem("socket", errno);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A connection is handed over once its first bytes are there (or after a second without any),
    // so that its request is read and answered at once instead of waiting on the event loop.
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      const int error = errno;
      ::close(fd);
      if (last) throwSystem("bind", error);
      continue;
    }
    fd_ = fd;
    ipv6_ = a->ai_family == AF_INET6;
    break;
  }
  if (::listen(fd_, settings.backlog) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throwSystem("listen", error);
  }
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Out of descriptors, the process's or the system's, or of the memory a socket needs.
bool outOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Errors of accept4 that belong to one pending connection, not to the listening socket: the next
// connection may be accepted at once.
bool connectionError(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM: return true;
    default: return false;
  }
}

class Workers;

// One event loop on a thread of its own, accepting on its own descriptor of the listening socket:
// a connection lives on the loop that accepted it, and no thread hands connections to another.
class Worker {
 public:
  Worker(Workers& workers, int listening, bool ipv6)
      : workers_(workers),
        protocol_(ipv6 ? tcp::v6() : tcp::v4()),
        context_(1),
        busy_(context_.get_executor()),
        acceptor_(context_),
        retry_(context_) {
    acceptor_.assign(protocol_, listening);
  }
  asio::io_context& context() { return context_; }
  void accept();

 private:
  void makeRoom();
  void acceptAfter(std::chrono::milliseconds pause) {
    retry_.expires_after(pause);
    retry_.async_wait([this](boost::system::error_code) { accept(); });
  }

  Workers& workers_;
  tcp protocol_;
  asio::io_context context_;
  // Keeps the loop running while it waits for the others to make room, with nothing of its own.
  asio::executor_work_guard<asio::io_context::executor_type> busy_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
};

class Workers {
 public:
  Workers(unsigned count, int listening, bool ipv6, const Application& app, const ServerSettings& settings)
      : app_(app), settings_(settings) {
    for (unsigned i = 0; i < count; ++i) {
      // Every loop registers the socket with its own epoll; each needs a descriptor of its own.
      const int own = ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
      if (own < 0) throwSystem("dup", errno);
      workers_.emplace_back(*this, own, ipv6);
    }
    ::close(listening);
  }
  // Runs every worker, each on a thread of its own, forever.
  [[noreturn]] void run() {
    std::vector<std::thread> threads;
    for (auto& worker : workers_) {
      worker.accept();
      threads.emplace_back([&worker] { worker.context().run(); });
    }
    for (auto& thread : threads) thread.join();
    std::abort();
  }
  const Application& app() const { return app_; }
  const ServerSettings& settings() const { return settings_; }
  OncePerSecond& acceptReports() { return acceptReports_; }

  // Has every worker close some of its oldest idle connections, each on its own thread, the
  // caller's own at once; when all have, |done| runs on |caller|'s loop with how many were
  // closed. Returns false, doing nothing, while another worker's round is still under way.
  bool shedIdle(Worker& caller, std::function<void(std::size_t)> done) {
    if (shedding_.exchange(true)) return false;
    struct Round {
      std::atomic<std::size_t> pending;
      std::atomic<std::size_t> closed{0};
      std::function<void(std::size_t)> done;
    };
    auto round = std::make_shared<Round>();
    round->pending = workers_.size();
    round->done = std::move(done);
    auto finish = [this, round, &caller](std::size_t closed) {
      round->closed += closed;
      if (--round->pending > 0) return;
      asio::post(caller.context(), [this, round] {
        shedding_ = false;
        round->done(round->closed);
      });
    };
    for (auto& worker : workers_)
      if (&worker != &caller) asio::post(worker.context(), [finish] { finish(shedIdleConnections()); });
    finish(shedIdleConnections());
    return true;
  }

 private:
  const Application& app_;
  const ServerSettings& settings_;
  std::deque<Worker> workers_;
  OncePerSecond acceptReports_;
  std::atomic<bool> shedding_{false};
};

// A few connections a turn, so that those already accepted are served between accepts, and a turn
// of the loop, with its epoll_wait, serves several; the wait for readability, which costs the
// reactor an epoll_ctl, only once none is waiting.
void Worker::accept() {
  constexpr int perTurn = 8;
  int fd = -1;
  for (int i = 0; i < perTurn; ++i) {
    fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    startSession(context_, protocol_, fd, workers_.app(), workers_.settings());
  }
  if (fd >= 0) return asio::post(context_, [this] { accept(); });
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK)
    return acceptor_.async_wait(tcp::acceptor::wait_read, [this](boost::system::error_code) { accept(); });
  if (error == EINTR || connectionError(error)) return asio::post(context_, [this] { accept(); });
  // Said once a second rather than on every retry.
  if (workers_.acceptReports().due()) fail({error, boost::system::system_category()}, "accept");
  if (outOfResources(error)) return makeRoom();
  // Anything else is the listening socket's own trouble; trying on at once would only spin.
  acceptAfter(std::chrono::milliseconds(10));
}

// Running out of descriptors must not end the server, nor lock new clients out behind the ones
// that hold them: idle connections make room, oldest first, and only when none can go does the
// worker back off.
void Worker::makeRoom() {
  const bool started = workers_.shedIdle(*this, [this](std::size_t closed) {
    if (closed == 0) return acceptAfter(std::chrono::milliseconds(10));
    accept();
  });
  // Another worker is making room already; this one tries again once it may have.
  if (!started) acceptAfter(std::chrono::milliseconds(1));
}

}  // namespace

void Listener::serve(Application app) {
  Workers workers(availableProcessors(), fd_, ipv6_, app, settings_);
  fd_ = -1;
  workers.run();
}

}  // namespace site::http
