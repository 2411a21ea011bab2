#include "server/http/http2.hpp"

#include <boost/asio/write.hpp>

#include "server/http/wire.hpp"

namespace site::http {

// Until HTTP/2 is served, a preface gets the refusal any unparsable request gets.
void startHttp2Session(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer, const Application&,
                       const ServerSettings&) {
  std::string out;
  const Answer answer = refusalAnswer(Refusal::badRequest);
  appendHead(out, 11, answer, false);
  out += answer.body.bytes();
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(out), ec);
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}

}  // namespace site::http
