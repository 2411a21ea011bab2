#include "server/http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "server/http/connection.hpp"
#include "server/http/http2_connection.hpp"

namespace site::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t readSize = 16384;
// Bytes gathered from the library before a write starts.
constexpr std::size_t writeBatch = 65536;
// While a write is pending, reading stops once this many frames wait behind it, so a peer that
// sends without reading is slowed down to the pace at which it reads.
constexpr std::size_t maxQueuedFrames = 64;

class Session : public std::enable_shared_from_this<Session>, public Connection {
 public:
  Session(tcp::socket socket, const Application& app, const ServerSettings& settings)
      : Connection(std::move(socket)), settings_(settings), connection_(app, settings) {}

  void start(beast::flat_buffer received) {
    boost::system::error_code ignored;
    // Reads happen only once the socket is readable, but must never block the worker if it is not.
    socket_.non_blocking(true, ignored);
    touch();
    armTimer();
    const auto* data = static_cast<const std::uint8_t*>(received.data().data());
    if (!connection_.receive({data, received.size()})) receiveEnded_ = true;
    pump();
  }

 private:
  void touch() { deadline_ = Clock::now() + settings_.connectionTimeout; }

  // In the close wait or closed: nothing more goes out, and what comes in is dropped.
  bool closing() const { return closeWaiting_ || closed_; }

  // One timer per connection, re-armed only when it fires early, so activity costs no syscall.
  void armTimer() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->closed_) return;
      if (Clock::now() < self->deadline_) return self->armTimer();
      if (self->closing() || self->receiveEnded_) return self->close();
      // Idle too long: say goodbye, then give the peer the close wait to leave.
      self->receiveEnded_ = true;
      self->deadline_ = Clock::now() + self->settings_.http2CloseWait;
      self->armTimer();
      self->connection_.terminate(NGHTTP2_NO_ERROR);
      self->pump();
    });
  }

  void noteAnswers() {
    if (connection_.answersSent() == answersSeen_) return;
    answersSeen_ = connection_.answersSent();
    if (!receiveEnded_) touch();
  }

  void pump() {
    if (closing()) return;
    write();
    read();
    // Waiting for the peer with no stream open and nothing to say: it may go to make room.
    if (reading_ && !writing_ && connection_.idle()) becomeIdle(); else leaveIdle();
  }

  // Waits for readability before taking a buffer, and then reads into the worker's buffer, which
  // the library has consumed before anything else runs on this thread: an idle connection holds
  // no read buffer of its own.
  void read() {
    if (reading_ || closing() || receiveEnded_ || !connection_.wantsRead()) return;
    if (writing_ && connection_.queuedFrames() > maxQueuedFrames) return;
    awaitReadable();
  }

  void awaitReadable() {
    reading_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      self->reading_ = false;
      self->leaveIdle();
      if (self->closed_) return;
      if (ec) return self->closing() ? self->close() : self->end(ec, "wait");
      thread_local std::array<std::uint8_t, readSize> buffer;
      const std::size_t n = self->socket_.read_some(asio::buffer(buffer), ec);
      if (ec == asio::error::would_block) return self->closing() ? self->awaitReadable() : self->pump();
      // In the close wait everything is dropped until the peer closes.
      if (self->closing()) return ec ? self->close() : self->awaitReadable();
      if (ec) return self->end(ec, "read");
      const std::uint64_t requestBytes = self->connection_.requestBytes();
      if (!self->connection_.receive({buffer.data(), n})) self->receiveEnded_ = true;
      // Only request data counts: control frames move nothing along, and a peer whose window
      // holds our answers back could send them for ever.
      if (self->connection_.requestBytes() - requestBytes >= self->settings_.activityThreshold) self->touch();
      self->noteAnswers();
      self->pump();
    });
  }

  void write() {
    if (writing_) return;
    output_.clear();
    if (!connection_.send(output_, writeBatch)) return close();
    noteAnswers();
    if (output_.empty()) {
      // Nothing more to send for now: an idle connection keeps no write buffer either.
      std::string().swap(output_);
      if (receiveEnded_ || (!connection_.wantsRead() && !connection_.wantsWrite())) closeWait();
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(output_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                  std::size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      if (ec) return self->end(ec, "write");
      self->pump();
    });
  }

  // Everything is said: stop sending and give the peer the close wait to close its side first,
  // so that our close cannot reset frames it has not read yet.
  void closeWait() {
    if (closing()) return;
    closeWaiting_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_ = std::min(deadline_, Clock::now() + settings_.http2CloseWait);
    armTimer();
    if (!reading_) awaitReadable();
  }

  // GOAWAY first, so that the peer knows no request of its own was dropped.
  void shed() override {
    connection_.terminate(NGHTTP2_NO_ERROR);
    std::string goaway;
    boost::system::error_code ignored;
    if (connection_.send(goaway, writeBatch)) socket_.write_some(asio::buffer(goaway), ignored);
    close();
  }

  const ServerSettings& settings_;
  Http2Connection connection_;
  Clock::time_point deadline_;
  std::string output_;
  std::uint64_t answersSeen_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool receiveEnded_ = false;  // the peer broke the protocol or timed out: only sending is left
  bool closeWaiting_ = false;
};

}  // namespace

void startHttp2Session(tcp::socket socket, beast::flat_buffer received, const Application& app,
                       const ServerSettings& settings) {
  std::make_shared<Session>(std::move(socket), app, settings)->start(std::move(received));
}

}  // namespace site::http
