// What a connection of either protocol holds and how it ends.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "server/http/idle.hpp"

namespace site::http {

// One accepted socket, the one timer that times it out, and its place among the idle connections;
// the HTTP/1 session and the HTTP/2 session both end it here.
class Connection : public IdleConnection {
 protected:
  explicit Connection(boost::asio::ip::tcp::socket socket);
  ~Connection() = default;

  // Reports the failure |ec| of |what| unless the connection is closed already, then closes it.
  void end(const boost::system::error_code& ec, const char* what);
  // Closes the socket both ways at once and stops the timer; only the first call does anything.
  void close();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  bool closed_ = false;
};

}  // namespace site::http
