#include "server/http/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "server/http/dispatch.hpp"

namespace site::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A socket over a descriptor that accept4 made non-blocking and that nothing else holds. Asio,
// handed a descriptor it did not open, takes it for blocking (so its first operation costs an
// ioctl) and for perhaps shared (so its close first removes it from epoll, where the kernel does
// that with the last close): two system calls per connection that this one needs neither of.
class AcceptedSocket : public tcp::socket {
 public:
  AcceptedSocket(const asio::any_io_executor& executor, const tcp& protocol, int descriptor)
      : tcp::socket(executor, protocol, descriptor) {
    namespace ops = asio::detail::socket_ops;
    auto& state = impl_.get_implementation().state_;
    state = static_cast<ops::state_type>((state | ops::internal_non_blocking) & ~ops::possible_dup);
  }
};

}  // namespace

Connection::Connection(tcp::socket socket)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), protocol_(tcp::v4()) {}

Connection::Connection(asio::io_context& context, const tcp& protocol, int descriptor)
    : socket_(context), timer_(context), protocol_(protocol), descriptor_(descriptor) {}

Connection::~Connection() {
  if (!attached()) ::close(descriptor_);
}

void Connection::attach() {
  if (attached()) return;
  socket_ = AcceptedSocket(socket_.get_executor(), protocol_, std::exchange(descriptor_, -1));
}

void Connection::end(const boost::system::error_code& ec, const char* what) {
  if (!closed_) fail(ec, what);
  close();
}

void Connection::close(bool drained) {
  if (closed_) return;
  closed_ = true;
  if (!attached()) {
    if (!drained) ::shutdown(descriptor_, SHUT_RDWR);
    ::close(std::exchange(descriptor_, -1));
    return;
  }
  boost::system::error_code ignored;
  if (!drained) socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
}

}  // namespace site::http
