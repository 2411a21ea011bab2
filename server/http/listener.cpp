#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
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
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      if (last) throwSystem("socket", errno);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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

// One event loop per worker thread; a connection lives on the loop it was handed to.
class Workers {
 public:
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      auto& context = contexts_.emplace_back(1);
      guards_.emplace_back(context.get_executor());
    }
    for (auto& context : contexts_) threads_.emplace_back([&context] { context.run(); });
  }
  asio::io_context& next() {
    asio::io_context& context = contexts_[next_];
    next_ = (next_ + 1) % contexts_.size();
    return context;
  }
  // Has every worker close some of its oldest idle connections and waits until each has, so that
  // the descriptors are free when this returns; returns how many were closed.
  std::size_t shedIdle() {
    std::vector<std::future<std::size_t>> closed;
    for (auto& context : contexts_) {
      std::packaged_task<std::size_t()> shed(shedIdleConnections);
      closed.push_back(shed.get_future());
      asio::post(context, std::move(shed));
    }
    std::size_t total = 0;
    for (auto& count : closed) total += count.get();
    return total;
  }

 private:
  std::deque<asio::io_context> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

// Out of descriptors, the process's or the system's, or of the memory a socket needs.
bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

void Listener::serve(Application app) {
  Workers workers(availableProcessors());
  asio::io_context mainContext(1);
  tcp::acceptor acceptor(mainContext);
  acceptor.assign(ipv6_ ? tcp::v6() : tcp::v4(), fd_);
  fd_ = -1;
  OncePerSecond acceptReports;
  for (;;) {
    asio::io_context& worker = workers.next();
    boost::system::error_code ec;
    tcp::socket socket = acceptor.accept(worker, ec);
    if (ec) {
      // Running out of descriptors must not end the server, nor lock new clients out behind the
      // ones that hold them: idle connections make room, oldest first, and only when none can go
      // does the loop back off. It says so once a second rather than on every retry.
      if (outOfResources(ec)) {
        if (acceptReports.due()) fail(ec, "accept");
        if (workers.shedIdle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    asio::post(worker, [socket = std::move(socket), &app, this]() mutable {
      startSession(std::move(socket), app, settings_);
    });
  }
}

}  // namespace site::http
