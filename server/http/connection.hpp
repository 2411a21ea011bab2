// What a connection of either protocol holds and how it ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "server/http/idle.hpp"

namespace site::http {

// One accepted socket, the one timer that times it out, and its place among the idle connections;
// the HTTP/1 session and the HTTP/2 session both end it here.
class Connection : public IdleConnection {
 protected:
  // A socket that is already the event loop's.
  explicit Connection(boost::asio::ip::tcp::socket socket);
  // A descriptor just accepted, non-blocking and held by nothing else. It stays out of the event
  // loop until attach(): a connection whose request is there and whose answer fits in the socket
  // is served with plain system calls and never costs the loop a registration.
  Connection(boost::asio::io_context& context, const boost::asio::ip::tcp& protocol, int descriptor);
  ~Connection();

  // Also true once closed: a closed connection has no descriptor left to hand over.
  bool attached() const { return descriptor_ < 0; }
  // Hands the descriptor to socket_, for the operations that wait on the event loop.
  void attach();
  // The descriptor, attached or not.
  int descriptor() { return attached() ? socket_.native_handle() : descriptor_; }

  // Reports the failure |ec| of |what| unless the connection is closed already, then closes it.
  void end(const boost::system::error_code& ec, const char* what);
  // Closes the socket both ways at once and stops the timer; only the first call does anything.
  // Closing over unread input resets the connection, and a reset destroys what is still on its way
  // to the peer, so a shutdown sends that and the FIN first, unless the caller knows that nothing
  // was left unread and nothing more is coming (|drained|).
  void close(bool drained = false);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  bool closed_ = false;

 private:
  boost::asio::ip::tcp protocol_;
  int descriptor_ = -1;
};

}  // namespace site::http
