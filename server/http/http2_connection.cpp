#include "server/http/http2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/http/dispatch.hpp"
#include "server/http/wire.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace site::http {

namespace {

// Every open stream may hold a request of up to the header limit and an answer, so this bounds
// what one connection can make us keep.
constexpr std::uint32_t maxConcurrentStreams = 100;
// A header block of the largest allowed size fits in four frames of the default size.
constexpr std::size_t maxContinuations = 8;
// SETTINGS and PING acknowledgements a peer that does not read may pile up.
constexpr std::size_t maxOutboundAcks = 1000;
// Peer resets: a burst and a refill per second, so rapid reset cannot make us answer without end.
constexpr std::uint64_t resetBurst = 1000;
constexpr std::uint64_t resetRate = 33;

// Names that belong to one HTTP/1 connection and make an HTTP/2 answer malformed.
bool isConnectionSpecific(std::string_view name) {
  for (std::string_view n : {"connection", "transfer-encoding", "keep-alive", "proxy-connection", "upgrade"})
    if (equalsIgnoringCase(name, n)) return true;
  return false;
}

nghttp2_nv field(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

std::string_view text(const std::uint8_t* bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

// The library is C, which nothing may unwind through: a failure in a callback ends the connection.
template <typename F>
int guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http2: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "http2: unknown failure\n");
  }
  return NGHTTP2_ERR_CALLBACK_FAILURE;
}

}  // namespace

struct Http2Connection::Core {
  struct Stream {
    Request request;
    std::size_t headerBytes = 0;
    bool tooLarge = false;    // the header block passed the limit: the layer refuses it
    bool dispatched = false;  // the application has answered; later request bytes are dropped
    bool bodyUnread = false;  // answered before the request ended
    bool head = false;
    bool answered = false;    // the answer's last frame has gone out
    bool waited = false;      // its header block has already been held back once (see overLimit)
    Answer answer;
    std::size_t sent = 0;
  };

  Core(const Application& a, const ServerSettings& s) : app(a), settings(s) {}
  ~Core() {
    if (session) nghttp2_session_del(session);
  }

  const Application& app;
  const ServerSettings& settings;
  nghttp2_session* session = nullptr;
  // Node-based, so a Stream stays where it is while the body source points at it.
  std::unordered_map<std::int32_t, Stream> streams;
  std::uint64_t answersSent = 0;
  std::uint64_t requestBytes = 0;
  // A stream whose refusal must go out before the rest of its header block is read, and the
  // frames taken from the library for that ahead of send().
  std::int32_t answerFirst = 0;
  std::string early;
  bool failed = false;  // the library could not make a frame: the connection ends

  static Core& of(void* userData) { return *static_cast<Core*>(userData); }

  Stream* find(std::int32_t id) {
    const auto it = streams.find(id);
    return it == streams.end() ? nullptr : &it->second;
  }

  static ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                          std::uint32_t* flags, nghttp2_data_source* source, void*) {
    Stream& stream = *static_cast<Stream*>(source->ptr);
    const std::string_view rest = stream.answer.body.bytes().substr(stream.sent);
    const std::size_t n = std::min(length, rest.size());
    std::memcpy(buffer, rest.data(), n);
    stream.sent += n;
    if (stream.sent == stream.answer.body.bytes().size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // The same answer as on HTTP/1.x, in HTTP/2's form: no reason phrase, lower-case names, no
  // connection headers, the body in DATA frames.
  void respond(std::int32_t id, Stream& stream) {
    const Answer& answer = stream.answer;
    const std::string status = std::to_string(answer.code);
    std::vector<std::string> names;
    names.reserve(answer.headers.size());
    std::vector<nghttp2_nv> fields;
    fields.reserve(answer.headers.size() + 3);
    fields.push_back(field(":status", status));
    if (!answer.headers.contains("Date")) fields.push_back(field("date", currentDate()));
    if (!answer.headers.contains("Server")) fields.push_back(field("server", productToken));
    for (const auto& [name, value] : answer.headers) {
      if (isConnectionSpecific(name)) continue;
      fields.push_back(field(names.emplace_back(lowercase(name)), value));
    }
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = readBody;
    const bool withBody = !stream.head && !answer.body.empty();
    if (nghttp2_submit_response(session, id, fields.data(), fields.size(), withBody ? &body : nullptr) != 0)
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
  }

  void dispatch(std::int32_t id, Stream& stream) {
    stream.dispatched = true;
    Request request = std::move(stream.request);
    stream.head = request.method == "HEAD";
    if (stream.tooLarge) {
      stream.answer = refusalAnswer(Refusal::badRequest);
    } else {
      request.bodyRead = !stream.bodyUnread;
      if (stream.bodyUnread) request.body.clear();
      stream.answer = callApplication(app, request).answer;
    }
    respond(id, stream);
  }

  static int onBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* userData) {
    if (hd->type == NGHTTP2_HEADERS || hd->type == NGHTTP2_CONTINUATION || hd->type == NGHTTP2_DATA)
      of(userData).requestBytes += hd->length + 9;
    return 0;
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* userData) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    of(userData).streams[frame->hd.stream_id].request.version = 20;
    return 0;
  }

  // The library checks every field it decodes before we see it, and one byte of a header block
  // can stand for a field of 4 KB in the dynamic table, so a block is not decoded past the limit:
  // the library then skips the rest of it and resets the stream. That reset would drop an answer
  // not yet sent, so the stream's refusal is first given one pause to go out (see receive).
  int overLimit(std::int32_t id, Stream& stream) {
    if (!stream.dispatched) {
      // The pseudo-headers came first, so the method stays: a HEAD still gets no body.
      stream.tooLarge = true;
      stream.request.headers = Headers();
      dispatch(id, stream);
    }
    if (!stream.answered && !stream.waited) {
      stream.waited = true;
      answerFirst = id;
      return NGHTTP2_ERR_PAUSE;
    }
    // After a complete answer the peer may stop sending the request without an error.
    if (stream.answered) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* userData) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Core& core = of(userData);
    Stream* stream = core.find(frame->hd.stream_id);
    if (!stream) return 0;
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts, the size we announce; trailers count too.
    stream->headerBytes += nameLength + valueLength + 32;
    if (stream->headerBytes > core.settings.headerLimit) return core.overLimit(frame->hd.stream_id, *stream);
    // Trailers carry nothing the application reads.
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    const std::string_view n = text(name, nameLength), v = text(value, valueLength);
    Request& request = stream->request;
    if (n == ":method") {
      request.method = v;
    } else if (n == ":path") {
      const std::size_t question = v.find('?');
      request.path = v.substr(0, question);
      if (question != std::string_view::npos) request.query = v.substr(question + 1);
    } else if (!n.starts_with(':')) {
      request.headers.pushBack(std::string(n), std::string(v));
    }
    return 0;
  }

  static int onDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                         void* userData) {
    Core& core = of(userData);
    Stream* stream = core.find(id);
    if (!stream || stream->dispatched) return 0;
    if (stream->request.body.size() + length > core.settings.unreadBodyFlush) {
      // Too long to hold: answer from the header, as HTTP/1.x does, and drop the rest.
      stream->bodyUnread = true;
      core.dispatch(id, *stream);
      return 0;
    }
    stream->request.body.append(text(data, length));
    return 0;
  }

  static int onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* userData) {
    Core& core = of(userData);
    const std::int32_t id = frame->hd.stream_id;
    Stream* stream = core.find(id);
    if (!stream || stream->dispatched) return 0;
    const bool ended = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      Request& request = stream->request;
      if (ended) {
        request.bodyLength = 0;
      } else if (const std::string* length = request.headers.find("content-length")) {
        request.bodyLength = decimalValue(*length);
      }
      const bool tooLong = request.bodyLength && *request.bodyLength > core.settings.unreadBodyFlush;
      // A body too long to hold is not waited for: the answer comes from the header, as on HTTP/1.x.
      if (tooLong) stream->bodyUnread = true;
      if (stream->tooLarge || ended || tooLong) core.dispatch(id, *stream);
      return 0;
    }
    if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) && ended) core.dispatch(id, *stream);
    return 0;
  }

  // No RST_STREAM when the answer ends before the request: the rest of its body is dropped as it
  // comes, paced by flow control, because clients (curl among them) fail a whole upload on that reset.
  static int onFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* userData) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    Core& core = of(userData);
    ++core.answersSent;
    if (Stream* stream = core.find(frame->hd.stream_id)) stream->answered = true;
    return 0;
  }

  // Appends the next frame the library has ready to |out|; false when there is none or it failed.
  bool takeFrame(std::string& out) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session, &data);
    if (n < 0) failed = true;
    if (n <= 0) return false;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    return true;
  }

  // Takes frames until the held-back stream's answer is out, or the flow-control windows stop it.
  void sendAnswerFirst() {
    const std::int32_t id = std::exchange(answerFirst, 0);
    for (Stream* stream = find(id); stream && !stream->answered; stream = find(id))
      if (!takeFrame(early)) return;
  }

  static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* userData) {
    of(userData).streams.erase(id);
    return 0;
  }
};

Http2Connection::Http2Connection(const Application& app, const ServerSettings& settings)
    : core_(std::make_unique<Core>(app, settings)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* option = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0)
    throw std::bad_alloc();
  // The callbacks that allocate or run the application are guarded; the others cannot throw.
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, Core::onBeginFrame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(
      callbacks, [](nghttp2_session* s, const nghttp2_frame* f, void* u) {
        return guarded([&] { return Core::onBeginHeaders(s, f, u); });
      });
  nghttp2_session_callbacks_set_on_header_callback(
      callbacks, [](nghttp2_session* s, const nghttp2_frame* f, const std::uint8_t* n, std::size_t nl,
                    const std::uint8_t* v, std::size_t vl, std::uint8_t flags, void* u) {
        return guarded([&] { return Core::onHeader(s, f, n, nl, v, vl, flags, u); });
      });
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      callbacks, [](nghttp2_session* s, std::uint8_t flags, std::int32_t id, const std::uint8_t* d, std::size_t n,
                    void* u) { return guarded([&] { return Core::onDataChunk(s, flags, id, d, n, u); }); });
  nghttp2_session_callbacks_set_on_frame_recv_callback(
      callbacks, [](nghttp2_session* s, const nghttp2_frame* f, void* u) {
        return guarded([&] { return Core::onFrameReceived(s, f, u); });
      });
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Core::onFrameSent);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Core::onStreamClose);
  nghttp2_option_set_no_closed_streams(option, 1);
  nghttp2_option_set_max_outbound_ack(option, maxOutboundAcks);
  nghttp2_option_set_max_continuations(option, maxContinuations);
  nghttp2_option_set_stream_reset_rate_limit(option, resetBurst, resetRate);
  const int rc = nghttp2_session_server_new2(&core_->session, callbacks, core_.get(), option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rc != 0) throw std::bad_alloc();
  const std::array<nghttp2_settings_entry, 2> entries{{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, maxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(settings.headerLimit)},
  }};
  nghttp2_submit_settings(core_->session, NGHTTP2_FLAG_NONE, entries.data(), entries.size());
}

Http2Connection::~Http2Connection() = default;

bool Http2Connection::receive(std::span<const std::uint8_t> bytes) {
  ssize_t rc;
  while ((rc = nghttp2_session_mem_recv(core_->session, bytes.data(), bytes.size())) >= 0) {
    bytes = bytes.subspan(static_cast<std::size_t>(rc));
    if (!core_->answerFirst) return true;
    core_->sendAnswerFirst();
  }
  // Whatever went wrong, the peer hears why before the connection ends.
  const bool flood = rc == NGHTTP2_ERR_FLOODED || rc == NGHTTP2_ERR_TOO_MANY_CONTINUATIONS;
  terminate(flood                                ? NGHTTP2_ENHANCE_YOUR_CALM
            : rc == NGHTTP2_ERR_CALLBACK_FAILURE ? NGHTTP2_INTERNAL_ERROR
                                                 : NGHTTP2_PROTOCOL_ERROR);
  return false;
}

bool Http2Connection::send(std::string& out, std::size_t limit) {
  if (!core_->early.empty()) {
    out += core_->early;
    std::string().swap(core_->early);
  }
  while (out.size() < limit)
    if (!core_->takeFrame(out)) break;
  return !core_->failed;
}

void Http2Connection::terminate(std::uint32_t errorCode) { nghttp2_session_terminate_session(core_->session, errorCode); }

bool Http2Connection::wantsRead() const { return nghttp2_session_want_read(core_->session) != 0; }
bool Http2Connection::wantsWrite() const {
  return !core_->early.empty() || nghttp2_session_want_write(core_->session) != 0;
}
bool Http2Connection::idle() const { return core_->streams.empty() && !wantsWrite(); }
std::size_t Http2Connection::queuedFrames() const { return nghttp2_session_get_outbound_queue_size(core_->session); }
std::uint64_t Http2Connection::answersSent() const { return core_->answersSent; }
std::uint64_t Http2Connection::requestBytes() const { return core_->requestBytes; }

}  // namespace site::http
