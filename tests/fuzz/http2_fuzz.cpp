// libFuzzer target for HTTP/2 framing: the input is what a client sends after the connection
// preface. It goes into the protocol side of an HTTP/2 connection (nghttp2 with our callbacks,
// limits and answers) without a socket, so every run is a few microseconds of framing alone.
//
// The first byte picks the size of the pieces the input arrives in, so that frames and header
// blocks are split at every kind of place; the rest is the stream. Frames that come out are
// pulled after every piece, as the socket side does, and thrown away. HTTP/2 through the socket
// side is request_fuzz's, whose corpus holds streams that open with the preface.
//   tests/fuzz/run.sh --build-only && cmake --build build/fuzz --target http2_fuzz
//   mkdir -p build/fuzz/grown-http2
//   build/fuzz/tests/fuzz/http2_fuzz -max_total_time=60 build/fuzz/grown-http2 tests/fuzz/http2_corpus
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "server/http/http2_connection.hpp"

namespace {

// Echoes enough of the request into the answer that bodies, headers and HEAD all take their paths.
site::Answer echo(const site::Request& request) {
  if (request.path == "/throw") throw std::runtime_error("thrown");
  site::Answer answer;
  answer.addHeader("X-Method", request.method);
  answer.addHeader("Connection", "close");
  answer.status(request.headers.empty() ? 404 : 200, "Whatever");
  answer.text(request.path + request.query + request.body);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const site::http::ServerSettings settings;
  static const site::Application app = echo;
  static const std::size_t pieces[] = {1, 2, 3, 9, 16, 100, 4096};
  const std::size_t piece = data[0] < 7 ? pieces[data[0]] : size;
  ++data;
  --size;

  site::http::Http2Connection connection(app, settings);
  const auto preface = site::http::http2Preface;
  if (!connection.receive({reinterpret_cast<const std::uint8_t*>(preface.data()), preface.size()})) return 0;
  std::string out;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    const bool going = connection.receive({data + at, n});
    // Drains what is ready; a stuck window keeps frames back, which is the library's business.
    for (int round = 0; round < 64 && connection.wantsWrite(); ++round) {
      out.clear();
      if (!connection.send(out, 65536) || out.empty()) break;
    }
    if (!going || !connection.wantsRead()) break;
  }
  return 0;
}
