#include "server/http/session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <array>

#include "server/http/http2.hpp"
#include "server/http/wire.hpp"

namespace site::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

void fail(const boost::system::error_code& ec, const char* what) {
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
      ec == asio::error::broken_pipe || ec == asio::error::timed_out || ec == asio::error::not_connected ||
      ec == asio::error::bad_descriptor)
    return;
  std::fprintf(stderr, "%s: %s\n", what, ec.message().c_str());
}

namespace {

constexpr std::size_t readSize = 8192;
// How long a connection that ends with input unread keeps reading and dropping it (see linger).
constexpr std::chrono::seconds lingerLimit{2};
constexpr std::string_view chunkedEnd = "0\r\n\r\n";

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Application& app, const ServerSettings& settings)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        app_(app),
        settings_(settings),
        buffer_(bufferLimit()) {}

  void start() {
    touch();
    armTimer(due());
    awaitRequest();
  }

 private:
  // Beast keeps a header, a chunk-size line or the trailer section whole in the buffer until it
  // can parse it; parse() refuses once that reaches the header limit, so one more read fits.
  std::size_t bufferLimit() const { return settings_.headerLimit + readSize; }

  // Something that counts as activity happened: the time-out starts again.
  void touch() { deadline_ = Clock::now() + settings_.connectionTimeout; }

  // The time-out, or the end of the time the request being read has to arrive, if sooner.
  Clock::time_point due() const { return std::min(deadline_, requestDue_); }

  // One timer per connection, re-armed only when it fires early, so activity costs no syscall.
  void armTimer(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->closed_) return;
      if (Clock::now() >= self->due()) return self->close();
      self->armTimer(self->due());
    });
  }

  void beginRequest() {
    requestDue_ = Clock::now() + settings_.requestTimeout;
    if (requestDue_ < timer_.expiry()) armTimer(requestDue_);
  }

  void endRequest() {
    requestDue_ = Clock::time_point::max();
    continueDue_ = false;
  }

  // Between requests the connection holds no buffer: it waits for readability first.
  void awaitRequest() {
    if (buffer_.size() > 0) return parse();
    buffer_ = beast::flat_buffer(bufferLimit());
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->end(ec, "wait");
      self->readMore();
    });
  }

  void readMore() {
    socket_.async_read_some(buffer_.prepare(readSize),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              if (ec) return self->end(ec, "read");
                              self->buffer_.commit(n);
                              if (n >= self->settings_.activityThreshold) self->touch();
                              self->parse();
                            });
  }

  // Only an HTTP/1.1 client waits for 100 (Continue), and only when it asked for it.
  bool expectsContinue() const {
    const auto& message = parser_->get();
    const auto expect = message.find(bhttp::field::expect);
    return message.version() >= 11 && expect != message.end() && equalsIgnoringCase(expect->value(), "100-continue");
  }

  void sendContinue() {
    continueDue_ = false;
    static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(interim.data(), interim.size()),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (ec) return self->end(ec, "write");
                        self->readMore();
                      });
  }

  void parse() {
    if (firstRequest_) {
      // A cleartext HTTP/2 client opens with the preface instead of a request line.
      const auto* data = static_cast<const char*>(buffer_.data().data());
      const std::string_view seen(data, std::min(buffer_.size(), http2Preface.size()));
      if (http2Preface.starts_with(seen)) {
        if (seen.size() < http2Preface.size()) return readMore();
        closed_ = true;
        timer_.cancel();
        return startHttp2Session(std::move(socket_), std::move(buffer_), app_, settings_);
      }
      firstRequest_ = false;
    }
    if (!parser_) {
      beginRequest();
      parser_ = std::make_unique<bhttp::request_parser<bhttp::string_body>>();
      parser_->header_limit(static_cast<std::uint32_t>(settings_.headerLimit));
      // The header alone first: Beast refuses a Content-Length over the body limit before it
      // counts the header as parsed, and such a request is answered from its header instead.
      parser_->body_limit(boost::none);
      parser_->eager(false);
    }
    while (buffer_.size() > 0 && !parser_->is_done()) {
      boost::system::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      bool tooLong = ec == bhttp::error::body_limit && parser_->is_header_done();
      if (parser_->is_header_done() && !parser_->eager()) {
        if (!framingIsSound()) return refuse(Refusal::badRequest);
        tooLong = parser_->content_length().value_or(0) > settings_.unreadBodyFlush;
        parser_->body_limit(settings_.unreadBodyFlush);
        parser_->eager(true);
        // A body answered from the header is never read, so its sender gets no 100 (Continue).
        continueDue_ = !tooLong && expectsContinue();
      }
      if (tooLong) {
        // A body too long to skip cheaply: answer from the header, then end the connection.
        bodyUnread_ = true;
        return dispatch();
      }
      if (ec == bhttp::error::need_more) break;
      if (ec) return refuse(Refusal::badRequest);
    }
    if (parser_->is_done()) return dispatch();
    // Beast bounds the header but neither a chunk-size line (its extensions) nor the trailer.
    if (buffer_.size() >= settings_.headerLimit) return refuse(Refusal::badRequest);
    // The body is read next, and the client holds it back until it hears that.
    if (continueDue_) return sendContinue();
    readMore();
  }

  // Beast frames a request body by Transfer-Encoding only when chunked comes last, and takes
  // chunking from HTTP/1.0 too; a front end may frame either differently, so the body could be
  // read here as the next request. Such a request is refused and the connection ends.
  bool framingIsSound() const {
    const auto& message = parser_->get();
    if (message.find(bhttp::field::transfer_encoding) == message.end()) return true;
    return message.version() >= 11 && parser_->chunked();
  }

  Request makeRequest() {
    auto& message = parser_->get();
    Request request;
    request.method = std::string(message.method_string());
    const std::string_view target = message.target();
    const std::size_t question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    request.version = message.version() == 10 ? 10 : 11;
    for (const auto& field : message) request.headers.pushBack(std::string(field.name_string()), std::string(field.value()));
    if (parser_->chunked()) {
      request.bodyLength = std::nullopt;
    } else {
      request.bodyLength = parser_->content_length().value_or(0);
    }
    if (!bodyUnread_) {
      request.body = std::move(message.body());
      request.bodyRead = true;
    }
    return request;
  }

  void failedRequest(const char* what) {
    std::fprintf(stderr, "request: %s\n", what);
    answer_ = refusalAnswer(Refusal::internalError);
    bodyUnread_ = true;  // the connection's state is unknown after a failure
  }

  void dispatch() {
    endRequest();
    const Request request = makeRequest();
    try {
      answer_ = app_(request);
    } catch (const std::exception& e) {
      failedRequest(e.what());
    } catch (...) {
      failedRequest("unknown failure");
    }
    const bool head = request.method == "HEAD";
    const std::string* connection = request.headers.find("Connection");
    keepAlive_ = request.version == 11 && !head && !bodyUnread_ &&
                 !(connection && equalsIgnoringCase(*connection, "close"));
    write(request.version, head ? Framing::none : request.version == 10 ? Framing::unframed : Framing::chunked);
  }

  void refuse(Refusal refusal) {
    endRequest();
    answer_ = refusalAnswer(refusal);
    keepAlive_ = false;
    bodyUnread_ = true;  // the rest of what the peer sends is never read
    write(11, Framing::unframed);
  }

  enum class Framing { chunked, unframed, none };

  // The whole answer goes out in one gathered write: head, body, chunk framing.
  void write(int version, Framing framing) {
    const std::string_view body = answer_.body.bytes();
    const bool chunked = framing == Framing::chunked;
    head_.clear();
    appendHead(head_, version, answer_, chunked);
    std::array<asio::const_buffer, 3> buffers;
    std::size_t count = 0;
    if (chunked && !body.empty()) {
      char size[24];
      const int length = std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      head_.append(size, static_cast<std::size_t>(length));
      buffers = {asio::buffer(head_), asio::buffer(body), asio::buffer("\r\n0\r\n\r\n", 7)};
      count = 3;
    } else if (chunked) {
      head_ += chunkedEnd;
      buffers[0] = asio::buffer(head_);
      count = 1;
    } else if (framing == Framing::unframed) {
      buffers = {asio::buffer(head_), asio::buffer(body), {}};
      count = 2;
    } else {
      buffers[0] = asio::buffer(head_);
      count = 1;
    }
    asio::async_write(socket_, std::span(buffers.data(), count),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (ec) return self->end(ec, "write");
                        self->answered();
                      });
  }

  void answered() {
    answer_ = Answer();
    if (!keepAlive_) return bodyUnread_ ? linger() : close();
    parser_.reset();
    head_ = std::string();
    touch();
    awaitRequest();
  }

  // Closing a socket with received bytes unread makes the kernel send a reset, and the reset
  // discards the answer still on its way, so a client that is still sending its body would
  // never see the answer. Instead send FIN after the answer and read and drop what comes until
  // the peer closes too, for at most lingerLimit.
  void linger() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_ = Clock::now() + lingerLimit;
    armTimer(deadline_);
    // What is left is dropped, and the drain's reads need the room.
    buffer_.consume(buffer_.size());
    drain();
  }

  void drain() {
    socket_.async_read_some(buffer_.prepare(readSize), [self = shared_from_this()](boost::system::error_code ec,
                                                                                  std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  void end(const boost::system::error_code& ec, const char* what) {
    if (!closed_) fail(ec, what);
    close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  const Application& app_;
  const ServerSettings& settings_;
  Clock::time_point deadline_;
  Clock::time_point requestDue_ = Clock::time_point::max();
  beast::flat_buffer buffer_;
  // On the heap and only while a request is read: an idle connection should cost little.
  std::unique_ptr<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string head_;
  Answer answer_;
  bool keepAlive_ = false;
  bool bodyUnread_ = false;
  bool continueDue_ = false;
  bool closed_ = false;
  bool firstRequest_ = true;
};

}  // namespace

void startSession(tcp::socket socket, const Application& app, const ServerSettings& settings) {
  std::make_shared<Session>(std::move(socket), app, settings)->start();
}

}  // namespace site::http
