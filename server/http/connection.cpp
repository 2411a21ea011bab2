#include "server/http/connection.hpp"

#include "server/http/dispatch.hpp"

namespace site::http {

Connection::Connection(boost::asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), timer_(socket_.get_executor()) {}

void Connection::end(const boost::system::error_code& ec, const char* what) {
  if (!closed_) fail(ec, what);
  close();
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
}

}  // namespace site::http
