// libFuzzer target for the request path: the input is what a client sends on one connection. It
// goes through the real HTTP/1.x session (Beast's parser, the limits, framing, the HTTP/2 preface
// hook) into the compression and request-log layers and the route table, as the server runs them.
//
// The first byte picks how the bytes are cut into writes, so that the session meets a request
// split at every kind of place; the rest is the stream. The answers are read and thrown away.
#include <signal.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "screening/client_address.hpp"
#include "server/http/server.hpp"
#include "server/http/session.hpp"
#include "server/layers/compression.hpp"
#include "server/layers/request_log.hpp"
#include "server/page/notice.hpp"
#include "server/routes.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

site::ExitListResponse sampleList() {
  site::ExitListResponse response;
  response.statusCode = 200;
  response.statusMessage = "OK";
  response.headers = {{"Content-Type", "text/plain"}};
  response.body = "185.220.101.1\n2a0b:f4c2:2::1\n";
  response.request.host = "list.example";
  return response;
}

// The site's application, wired as start-up wires it; the log goes to /dev/null.
const site::Application& application() {
  static site::ExitListText exitList(sampleList());
  static std::FILE* log = std::fopen("/dev/null", "w");
  static const site::Application app = [] {
    site::Screening screening{[](const site::Request& request) { return site::isListed(request, exitList); },
                              site::torNotice()};
    return site::compressionLayer(site::gzipSettings, site::requestLogLayer(site::routes(std::move(screening)), log));
  }();
  return app;
}

// Writes |bytes| in pieces of |piece| bytes, one after another, then ends the sending side.
struct Client : std::enable_shared_from_this<Client> {
  Client(local::socket s, std::string b, std::size_t p) : socket(std::move(s)), bytes(std::move(b)), piece(p) {}

  void start() {
    writeNext();
    readNext();
  }
  void writeNext() {
    if (sent == bytes.size()) {
      boost::system::error_code ignored;
      socket.shutdown(local::socket::shutdown_send, ignored);
      return;
    }
    // Only the opening kilobyte is cut small: past it, byte-sized writes cost time and find little.
    const std::size_t n = sent < 1024 ? std::min(piece, bytes.size() - sent) : bytes.size() - sent;
    asio::async_write(socket, asio::buffer(bytes.data() + sent, n),
                      [self = shared_from_this(), n](boost::system::error_code ec, std::size_t) {
                        if (ec) return;  // the server refused and closed; that is an answer too
                        self->sent += n;
                        self->writeNext();
                      });
  }
  void readNext() {
    socket.async_read_some(asio::buffer(answer), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (!ec) self->readNext();
    });
  }

  local::socket socket;
  std::string bytes;
  std::size_t piece;
  std::size_t sent = 0;
  char answer[16384];
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A server write to a peer that left must fail that connection, as in the real process.
  ::signal(SIGPIPE, SIG_IGN);
  application();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const site::http::ServerSettings settings;
  static const std::size_t pieces[] = {1, 2, 3, 7, 16, 64, 512, 4096};
  const std::size_t piece = data[0] < 8 ? pieces[data[0]] : static_cast<std::size_t>(-1);
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  asio::io_context context(1);
  // A socket pair rather than TCP: no handshake, no port left in TIME_WAIT per input.
  // The server's end non-blocking, as accept4 hands it over.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
  local::socket client(context);
  client.assign(local(), fds[1]);

  // The client's first piece goes out first, so that the session finds it at its start, as it
  // finds most requests, and reads and answers it before anything waits.
  std::make_shared<Client>(std::move(client), std::move(bytes), piece)->start();
  site::http::startSession(context, tcp::v4(), fds[0], application(), settings);
  // Ends once the session has closed: on the client's end of input at the latest.
  context.run();
  return 0;
}
