#include "server/http/session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/parse.hpp>
#include <sys/socket.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <array>
#include <utility>

#include "server/http/connection.hpp"
#include "server/http/dispatch.hpp"
#include "server/http/http2_connection.hpp"
#include "server/http/http2_session.hpp"
#include "server/http/wire.hpp"
#include "text/ascii.hpp"

namespace site::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t readSize = 8192;
// How long a connection that ends with input unread keeps reading and dropping it (see linger).
constexpr std::chrono::seconds lingerLimit{2};
constexpr std::string_view chunkedEnd = "0\r\n\r\n";

bool isToken(std::string_view text) {
  constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (const char c : text)
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') &&
        marks.find(c) == std::string_view::npos)
      return false;
  return true;
}

// Returns why the Transfer-Encoding fields of an HTTP/1.1 request keep it from being served, if
// they do. Beast frames a body as chunked whenever "chunked" comes last, whatever precedes it or
// hangs on it, where a front end may frame the same bytes otherwise and so take the body for the
// next request: only a lone "chunked" frames a body here. A coding before it is one this server
// does not implement (501); anything else is malformed (400).
std::optional<Refusal> transferCodingRefusal(const bhttp::fields& fields) {
  bool any = false, chunked = false, other = false, malformed = false;
  const auto [first, last] = fields.equal_range(bhttp::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    const std::string_view value = field->value();
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string_view element = trim(value.substr(at, comma - at));
      at = comma + 1;
      if (element.empty()) continue;
      const std::size_t semicolon = element.find(';');
      const std::string_view name = trim(element.substr(0, semicolon));
      // Chunked must come last, once, and takes no parameters.
      malformed = malformed || chunked || !isToken(name);
      any = true;
      if (equalsIgnoringCase(name, "chunked")) {
        chunked = true;
        malformed = malformed || semicolon != std::string_view::npos;
      } else {
        other = true;
      }
    }
  }
  if (!any || malformed || !chunked) return Refusal::badRequest;
  if (other) return Refusal::notImplemented;
  return std::nullopt;
}

// Returns whether a Transfer-Encoding field among the whole header lines of |lines| goes on over
// a continuation line (obs-fold). Beast unfolds such a value without a trace, where a front end
// that does not may see no chunked at all.
bool foldsTransferEncoding(std::string_view lines) {
  constexpr std::string_view name = "Transfer-Encoding:";
  bool inTransferEncoding = false;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size() - 1) + 1;
    const std::string_view line = lines.substr(at, end - at);
    at = end;
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (continuation && inTransferEncoding) return true;
    if (!continuation) inTransferEncoding = line.size() > name.size() && equalsIgnoringCase(line.substr(0, name.size()), name);
  }
  return false;
}

// Returns the path and query of |target|. A client sends a proxy's absolute form
// ("http://host/path?query") to an origin server too, and it must be routed as the origin form.
std::string_view originForm(std::string_view target) {
  if (target.starts_with('/')) return target;
  const auto uri = boost::urls::parse_absolute_uri(target);
  if (!uri || !uri->has_authority()) return target;
  return uri->encoded_target();
}

class Session : public std::enable_shared_from_this<Session>, public Connection {
 public:
  Session(asio::io_context& context, const tcp& protocol, int descriptor, const Application& app,
          const ServerSettings& settings)
      : Connection(context, protocol, descriptor), app_(app), settings_(settings), buffer_(bufferLimit()) {}

  // A client sends its first request with the connection, so it is usually here by the time the
  // connection is accepted: it is read at once, whole, and answered before anything waits.
  void start() {
    touch();
    const ssize_t n = ::recv(descriptor(), buffer_.prepare(readSize).data(), readSize, 0);
    if (n > 0) {
      buffer_.commit(static_cast<std::size_t>(n));
      inputDrained_ = static_cast<std::size_t>(n) < readSize;
      return parse();
    }
    if (n == 0) return end(asio::error::eof, "read");
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return end(systemError(errno), "read");
    awaitRequest();
  }

 private:
  static boost::system::error_code systemError(int error) { return {error, boost::system::system_category()}; }

  // The socket, for an operation that may wait: from the first such operation on, the connection
  // belongs to the event loop and its time-out runs.
  tcp::socket& waiting() {
    if (!attached()) {
      attach();
      armTimer(due());
    }
    return socket_;
  }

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
    // Before the first wait there is no timer to bring forward: the first wait arms it.
    if (attached() && requestDue_ < timer_.expiry()) armTimer(requestDue_);
  }

  void endRequest() {
    requestDue_ = Clock::time_point::max();
    continueDue_ = false;
  }

  // Between requests the connection holds no read buffer, only the few bytes of |first_|, which
  // take a short request whole. A read, unlike a wait for readability, costs the reactor no
  // epoll_ctl to arm, so the wait for the next request is one.
  void awaitRequest() {
    if (buffer_.size() > 0) return parse();
    buffer_ = beast::flat_buffer(bufferLimit());
    becomeIdle();
    waiting().async_read_some(asio::buffer(first_), [self = shared_from_this()](boost::system::error_code ec,
                                                                             std::size_t n) {
      self->leaveIdle();
      if (ec) return self->end(ec, "read");
      asio::buffer_copy(self->buffer_.prepare(n), asio::buffer(self->first_, n));
      self->buffer_.commit(n);
      // A full |first_| is the front of what one read of the whole would have taken: the next read
      // counts it towards the activity threshold.
      self->firstFilled_ = n == self->first_.size();
      self->inputDrained_ = !self->firstFilled_;
      self->parse();
    });
  }

  void readMore() {
    waiting().async_read_some(buffer_.prepare(readSize), [self = shared_from_this()](boost::system::error_code ec,
                                                                                   std::size_t n) {
      if (ec) return self->end(ec, "read");
      self->buffer_.commit(n);
      self->inputDrained_ = n < readSize;
      const std::size_t carried = std::exchange(self->firstFilled_, false) ? self->first_.size() : 0;
      if (n + carried >= self->settings_.activityThreshold) self->touch();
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
    asio::async_write(waiting(), asio::buffer(interim.data(), interim.size()),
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
        attach();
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
      transferEncodingFolded_ = false;
    }
    while (buffer_.size() > 0 && !parser_->is_done()) {
      boost::system::error_code ec;
      const bool inHeader = !parser_->is_header_done();
      const auto* data = static_cast<const char*>(buffer_.data().data());
      const std::size_t used = parser_->put(buffer_.data(), ec);
      // Beast takes header lines in whole fields, so a fold is within what one put used.
      if (inHeader && !transferEncodingFolded_) transferEncodingFolded_ = foldsTransferEncoding({data, used});
      buffer_.consume(used);
      bool tooLong = ec == bhttp::error::body_limit && parser_->is_header_done();
      if (parser_->is_header_done() && !parser_->eager()) {
        if (const auto refusal = headerRefusal()) return refuse(*refusal);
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

  // Returns why the request's header keeps it from being served, if it does; the connection
  // ends after the refusal. Beast takes chunking from HTTP/1.0 too, which a front end may not.
  std::optional<Refusal> headerRefusal() const {
    const auto& message = parser_->get();
    if (message.find(bhttp::field::transfer_encoding) != message.end()) {
      if (message.version() < 11 || transferEncodingFolded_) return Refusal::badRequest;
      if (const auto refusal = transferCodingRefusal(message)) return refusal;
    }
    // Every HTTP/1.1 request names its host once; HTTP/1.0 predates the field.
    const std::size_t hosts = message.count(bhttp::field::host);
    if (hosts > 1 || (hosts == 0 && message.version() >= 11)) return Refusal::badRequest;
    return std::nullopt;
  }

  Request makeRequest() {
    auto& message = parser_->get();
    Request request;
    request.method = std::string(message.method_string());
    const std::string_view target = originForm(message.target());
    const std::size_t question = target.find('?');
    request.path = question == 0 || target.empty() ? "/" : std::string(target.substr(0, question));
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

  void dispatch() {
    endRequest();
    const Request request = makeRequest();
    auto [answer, failed] = callApplication(app_, request);
    answer_ = std::move(answer);
    if (failed) bodyUnread_ = true;  // the connection's state is unknown after a failure
    const bool head = request.method == "HEAD";
    const std::string* connection = request.headers.find("Connection");
    peerDone_ = connection && equalsIgnoringCase(*connection, "close");
    keepAlive_ = request.version == 11 && !head && !bodyUnread_ && !peerDone_;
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
    // A head is a few hundred bytes: one allocation rather than a string's growth by doubling.
    head_.reserve(512);
    appendHead(head_, version, answer_, chunked);
    // The buffers go to Asio by value: it keeps them for as long as the write takes, where a view
    // of an array here would point into this frame once a write stops half-way and goes on later.
    // Unused places stay empty.
    std::array<asio::const_buffer, 3> buffers;
    if (chunked && !body.empty()) {
      char size[20];
      head_.append(size, std::to_chars(size, size + sizeof size, body.size(), 16).ptr);
      head_ += "\r\n";
      buffers = {asio::buffer(head_), asio::buffer(body), asio::buffer("\r\n0\r\n\r\n", 7)};
    } else if (chunked) {
      head_ += chunkedEnd;
      buffers[0] = asio::buffer(head_);
    } else if (framing == Framing::unframed) {
      buffers = {asio::buffer(head_), asio::buffer(body), {}};
    } else {
      buffers[0] = asio::buffer(head_);
    }
    // A kept-alive connection's later answers go through the event loop, so that what follows them
    // (the next pipelined request) runs in a turn of its own rather than one call deeper.
    if (attached() && keepAlive_) return send(buffers);
    sendAtOnce(buffers);
  }

  // An answer with one plain system call: the socket takes all of it unless its buffer is full, and
  // only then does the rest wait on the event loop. When the connection ends after it, it is held
  // back with MSG_MORE, so that its last segment leaves with the FIN that the close sends right
  // after, one segment fewer for both ends.
  void sendAtOnce(const std::array<asio::const_buffer, 3>& buffers) {
    std::array<iovec, 3> parts;
    msghdr message{};
    message.msg_iov = parts.data();
    for (const auto& buffer : buffers)
      if (buffer.size() > 0) parts[message.msg_iovlen++] = {const_cast<void*>(buffer.data()), buffer.size()};
    const ssize_t n = ::sendmsg(descriptor(), &message, MSG_NOSIGNAL | (keepAlive_ ? 0 : MSG_MORE));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return end(systemError(errno), "write");
    beast::buffers_suffix rest(buffers);
    rest.consume(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (beast::buffer_bytes(rest) == 0) return answered();
    send(rest);
  }

  template <typename Buffers>
  void send(const Buffers& buffers) {
    asio::async_write(waiting(), buffers, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (ec) return self->end(ec, "write");
      self->answered();
    });
  }

  void answered() {
    answer_ = Answer();
    // A client that said it is done sends nothing more; if nothing of its is left unread either,
    // the close alone sends the FIN.
    if (!keepAlive_) return bodyUnread_ ? linger() : close(peerDone_ && inputDrained_ && buffer_.size() == 0);
    parser_.reset();
    head_ = std::string();
    touch();
    // From the second request on, the event loop's operations end each step, so a run of pipelined
    // requests is answered one turn at a time rather than one call deeper each.
    waiting();
    awaitRequest();
  }

  // Closing a socket with received bytes unread makes the kernel send a reset, and the reset
  // discards the answer still on its way, so a client that is still sending its body would
  // never see the answer. Instead send FIN after the answer and read and drop what comes until
  // the peer closes too, for at most lingerLimit.
  void linger() {
    attach();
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

  void shed() override { close(); }

  const Application& app_;
  const ServerSettings& settings_;
  Clock::time_point deadline_;
  Clock::time_point requestDue_ = Clock::time_point::max();
  beast::flat_buffer buffer_;
  std::array<char, 128> first_;
  // On the heap and only while a request is read: an idle connection should cost little.
  std::unique_ptr<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string head_;
  Answer answer_;
  bool keepAlive_ = false;
  bool bodyUnread_ = false;
  bool continueDue_ = false;
  bool transferEncodingFolded_ = false;
  bool firstRequest_ = true;
  bool firstFilled_ = false;
  bool inputDrained_ = false;  // the last read took less than it could: the socket had no more
  bool peerDone_ = false;      // the request asked for the connection's close
};

}  // namespace

void startSession(asio::io_context& context, const tcp& protocol, int descriptor, const Application& app,
                  const ServerSettings& settings) {
  std::make_shared<Session>(context, protocol, descriptor, app, settings)->start();
}

}  // namespace site::http
