// The protocol side of cleartext HTTP/2 (prior knowledge), apart from any socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "server/app.hpp"
#include "server/http/server.hpp"

namespace site::http {

// What a client that speaks HTTP/2 with prior knowledge sends first.
inline constexpr std::string_view http2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The protocol side of one HTTP/2 connection, apart from its socket: bytes from the peer go in,
// frames for the peer come out. Requests are answered by |app| as soon as they are complete.
class Http2Connection {
 public:
  // |app| and |settings| must outlive the connection.
  Http2Connection(const Application& app, const ServerSettings& settings);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Takes bytes from the peer, the preface first; returns false once the connection must end.
  bool receive(std::span<const std::uint8_t> bytes);
  // Appends frames that are ready to |out| until it holds about |limit| bytes; returns false on a
  // failure that ends the connection.
  bool send(std::string& out, std::size_t limit);
  // Queues GOAWAY with |errorCode|; the connection ends once the frames before it are sent.
  void terminate(std::uint32_t errorCode);

  bool wantsRead() const;
  bool wantsWrite() const;
  // Returns whether no stream is open and nothing waits to be sent.
  bool idle() const;
  // Returns the number of frames waiting to be sent.
  std::size_t queuedFrames() const;
  // Returns how many answers have gone out completely; a new one counts as activity.
  std::uint64_t answersSent() const;
  // Returns how many bytes of request frames (HEADERS, CONTINUATION, DATA) have come in.
  std::uint64_t requestBytes() const;

 private:
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace site::http
