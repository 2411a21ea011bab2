// The protocol side of an HTTP/2 connection against an nghttp2 client in the same process: what
// the application is handed for each request, and what the client gets back; then the socket
// side over loopback, for its time-out.
#include "server/http/http2_connection.hpp"
#include "server/http/http2_session.hpp"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace site::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  Fields headers;  // :status first, in wire order
  std::string body;
  bool ended = false;
};

// An nghttp2 client session wired to an Http2Connection; bytes go back and forth until both rest.
class Client {
 public:
  // Wires both ends together without sending anything; bytes move in exchange(). The callbacks get
  // this object as their user pointer, so it must stay at one address for as long as the session
  // lives.
  explicit Client(const Application& app) : server_(app, settings_) {
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* self) {
          // Indexing by stream id creates the reply on its first field; nghttp2 calls this once
          // per field, in wire order.
          static_cast<Client*>(self)->replies_[frame->hd.stream_id].headers.emplace_back(
              std::string(reinterpret_cast<const char*>(name), nameLength),
              std::string(reinterpret_cast<const char*>(value), valueLength));
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                      void* self) {
          static_cast<Client*>(self)->replies_[id].body.append(reinterpret_cast<const char*>(data), length);
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* self) {
          if (frame->hd.type == NGHTTP2_GOAWAY) static_cast<Client*>(self)->goaway = frame->goaway.error_code;
          return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, std::int32_t id, std::uint32_t error, void* self) {
          // A stream that was reset with an error leaves ended false, even if its headers and body
          // arrived.
          static_cast<Client*>(self)->replies_[id].ended = error == NGHTTP2_NO_ERROR;
          return 0;
        });
    nghttp2_session_client_new(&session_, callbacks, this);
    // The session has its own copy of the callbacks by now.
    nghttp2_session_callbacks_del(callbacks);
    // Queued first, since a client has to open an HTTP/2 connection with its preface and a
    // SETTINGS frame.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Client() { nghttp2_session_del(session_); }

  // Submits a request; |body| goes in DATA frames of at most |piece| bytes when not empty.
  std::int32_t request(const Fields& fields, std::string body = {}) {
    std::vector<nghttp2_nv> nva;
    // The entries just point into the strings. With no flags set, nghttp2 copies names and values
    // on submission, so the caller's fields need not outlive this call.
    for (const auto& [n, v] : fields)
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    // nghttp2 copies the provider but reads the body later, during exchange(), so text and send
    // offset are kept in bodies_, where their address stays fixed.
    auto& source = bodies_.emplace_back(std::move(body), 0);
    nghttp2_data_provider provider{};
    provider.source.ptr = &source;
    provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                                std::uint32_t* flags, nghttp2_data_source* source, void*) -> ssize_t {
      auto& [bytes, sent] = *static_cast<std::pair<std::string, std::size_t>*>(source->ptr);
      // length is the room nghttp2 offers, so a long body takes several calls, each continuing at
      // sent. The end flag goes with the last bytes.
      const std::size_t n = std::min(length, bytes.size() - sent);
      std::copy_n(bytes.data() + sent, n, buffer);
      sent += n;
      if (sent == bytes.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    // Without a provider the HEADERS frame itself ends the stream, so the server sees a request
    // with no body.
    return nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                  source.first.empty() ? nullptr : &provider, nullptr);
  }

  // Moves bytes both ways until neither side has more; returns false once the server has given up
  // on the connection (its last frames delivered).
  bool exchange() {
    bool going = true;
    // The cap turns two sides that keep answering each other into a test failure in place of a
    // hang.
    for (int round = 0; round < 100; ++round) {
      bool moved = false;
      const std::uint8_t* data;
      // going is tested first, so nothing more is taken from the client once the server has given
      // up. The server's output is still collected below, which is how a final GOAWAY arrives.
      for (ssize_t n; going && (n = nghttp2_session_mem_send(session_, &data)) > 0; moved = true)
        going = server_.receive({data, static_cast<std::size_t>(n)});
      std::string out;
      EXPECT_TRUE(server_.send(out, 1 << 20));
      if (!out.empty()) {
        moved = true;
        EXPECT_GE(nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), 0);
      }
      if (!moved) return going;
    }
    ADD_FAILURE() << "the two sides never came to rest";
    return going;
  }

  // Creates an empty reply for an id that has none, so check that headers is not empty before
  // indexing it.
  Reply& reply(std::int32_t id) { return replies_[id]; }
  std::optional<std::uint32_t> goaway;  // the error code of the server's GOAWAY, once one came

 private:
  // Has to stay above server_: members are initialised in declaration order, and the constructor
  // hands this one to server_.
  ServerSettings settings_;
  Http2Connection server_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Reply> replies_;
  // One client has room for 16 requests, with or without a body; a 17th would reallocate the
  // vector and leave nghttp2 with pointers to the old elements.
  std::vector<std::pair<std::string, std::size_t>> bodies_ = [] {
    std::vector<std::pair<std::string, std::size_t>> v;
    v.reserve(16);  // the data sources must not move
    return v;
  }();
};

// Puts the pseudo-header fields first, as HTTP/2 requires them before regular ones.
Fields request(std::string method, std::string path, Fields headers = {}) {
  Fields fields{{":method", std::move(method)}, {":scheme", "http"}, {":authority", "x"}, {":path", std::move(path)}};
  fields.insert(fields.end(), headers.begin(), headers.end());
  return fields;
}

// An application that keeps every request it is handed in |seen| and answers "ok".
Application recording(std::vector<Request>& seen) {
  return [&seen](const Request& r) {
    seen.push_back(r);
    Answer a;
    a.text("ok");
    return a;
  };
}

TEST(Http2Connection, HandsTheApplicationWhatHttp1Would) {
  struct Case {
    const char* what;
    Fields fields;
    std::string body;
    std::string method, path, query;
    Fields headers;
    std::optional<std::uint64_t> bodyLength;
    bool bodyRead;
    std::size_t bodyBytes;
  };
  const std::string small = "x=1", large(9000, 'y');
  const Case cases[] = {
      {"GET with a query", request("GET", "/a/b?c=1&d", {{"accept", "*/*"}, {"x-forwarded-for", "1.2.3.4"}}), "",
       "GET", "/a/b", "c=1&d", {{"accept", "*/*"}, {"x-forwarded-for", "1.2.3.4"}}, 0, true, 0},
      {"small body with a length", request("POST", "/", {{"content-length", "3"}}), small, "POST", "/", "",
       {{"content-length", "3"}}, 3, true, 3},
      {"small body without a length", request("PUT", "/?", {}), small, "PUT", "/", "", {}, std::nullopt, true, 3},
      {"announced body over the flush", request("POST", "/", {{"content-length", "9000"}}), large, "POST", "/", "",
       {{"content-length", "9000"}}, 9000, false, 0},
      {"unannounced body over the flush", request("POST", "/", {}), large, "POST", "/", "", {}, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Request> seen;
    const Application app = recording(seen);
    Client client(app);
    const std::int32_t id = client.request(c.fields, c.body);
    ASSERT_TRUE(client.exchange());
    ASSERT_EQ(seen.size(), 1u);
    const Request& r = seen[0];
    EXPECT_EQ(r.version, 20);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    Fields headers(r.headers.begin(), r.headers.end());
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(r.bodyLength, c.bodyLength);
    EXPECT_EQ(r.bodyRead, c.bodyRead);
    EXPECT_EQ(r.body.size(), c.bodyBytes);
    if (c.bodyRead) {
      EXPECT_EQ(r.body, c.body);
    }
    // The answer goes out complete even when the request's body was not waited for.
    EXPECT_EQ(client.reply(id).body, "ok");
    EXPECT_TRUE(client.reply(id).ended);
  }
}

TEST(Http2Connection, AnswersInHttp2Form) {
  // Fields added later with addHeader land further forward, so Onion-Location comes out before
  // Cache-Control. Names turn lower-case, and Connection and Transfer-Encoding must vanish because
  // HTTP/2 forbids them.
  const Application app = [](const Request& r) {
    if (r.path == "/throw") throw std::runtime_error("handler failed");
    Answer a;
    a.addHeader("Cache-Control", "no-cache");
    a.addHeader("Onion-Location", "http://x.onion");
    a.addHeader("Connection", "close");
    a.addHeader("Transfer-Encoding", "chunked");
    a.status(405, "Method Not Allowed");
    a.text("refused");
    return a;
  };
  struct Case {
    const char* what;
    Fields fields;
    std::string status;
    std::vector<std::string> names;
    std::string body;
  };
  const std::vector<std::string> routeNames{":status",        "date",          "server",      "onion-location",
                                            "cache-control", "content-type"};
  // The x-big value of 52000 bytes breaks the header limit, and the 400 in place of 405 shows that
  // the application's answer was not used. HEAD gets the same fields as GET but no body, for
  // refusals too.
  const Case cases[] = {
      {"GET", request("GET", "/"), "405", routeNames, "refused"},
      {"HEAD", request("HEAD", "/"), "405", routeNames, ""},
      {"a failing handler", request("GET", "/throw"), "500", {":status", "date", "server", "content-type"},
       "Something went wrong"},
      {"a header list over the limit", request("GET", "/", {{"x-big", std::string(52000, 'a')}}), "400",
       {":status", "date", "server", "content-type"}, "Bad Request"},
      {"HEAD with a header list over the limit", request("HEAD", "/", {{"x-big", std::string(52000, 'a')}}), "400",
       {":status", "date", "server", "content-type"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(app);
    const std::int32_t id = client.request(c.fields);
    ASSERT_TRUE(client.exchange());
    const Reply& reply = client.reply(id);
    ASSERT_FALSE(reply.headers.empty());
    EXPECT_EQ(reply.headers[0].second, c.status);
    std::vector<std::string> names;
    for (const auto& [n, v] : reply.headers) names.push_back(n);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_TRUE(reply.ended);
  }
}

// --- Raw frames, for input that no client library would send.

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t id, std::string_view payload = {}) {
  std::string f;
  for (int shift = 16; shift >= 0; shift -= 8) f += static_cast<char>(payload.size() >> shift);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(id >> shift);
  f += payload;
  return f;
}

constexpr std::uint8_t DATA = 0, HEADERS = 1, PRIORITY = 2, RST_STREAM = 3, SETTINGS = 4, PING = 6, GOAWAY = 7,
                        WINDOW_UPDATE = 8, CONTINUATION = 9;
constexpr std::uint8_t END_STREAM = 1, END_HEADERS = 4;
// :method GET, :scheme http, :path / from the static table, then :authority x.
const std::string getRoot("\x82\x86\x84\x01\x01x", 6);

// What the server said, frame by frame, its header blocks read through one HPACK decoder as a
// client's would be.
struct Heard {
  std::map<std::int32_t, std::string> status;
  std::map<std::int32_t, std::string> body;
  std::map<std::int32_t, std::uint32_t> reset;
  std::optional<std::uint32_t> goaway;
};

Heard hear(std::string_view bytes) {
  Heard heard;
  nghttp2_hd_inflater* inflater;
  nghttp2_hd_inflate_new(&inflater);
  const auto u32 = [](std::string_view b) {
    return std::uint32_t(std::uint8_t(b[0])) << 24 | std::uint32_t(std::uint8_t(b[1])) << 16 |
           std::uint32_t(std::uint8_t(b[2])) << 8 | std::uint8_t(b[3]);
  };
  for (std::size_t at = 0; at + 9 <= bytes.size();) {
    const std::size_t length = u32(bytes.substr(at, 4)) >> 8;
    const std::uint8_t type = bytes[at + 3];
    const std::int32_t id = static_cast<std::int32_t>(u32(bytes.substr(at + 5, 4)) & 0x7fffffff);
    std::string_view payload = bytes.substr(at + 9, length);
    at += 9 + length;
    if (type == DATA) heard.body[id].append(payload);
    if (type == RST_STREAM) heard.reset[id] = u32(payload);
    if (type == GOAWAY) heard.goaway = u32(payload.substr(4));
    if (type != HEADERS) continue;
    // The server's answers carry no padding or priority and fit in one frame.
    auto* in = reinterpret_cast<const std::uint8_t*>(payload.data());
    std::size_t left = payload.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
      EXPECT_GE(used, 0);
      if (used < 0) break;
      in += used;
      left -= static_cast<std::size_t>(used);
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) && std::string_view(reinterpret_cast<char*>(nv.name), nv.namelen) == ":status")
        heard.status[id] = std::string(reinterpret_cast<char*>(nv.value), nv.valuelen);
      if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
    }
    nghttp2_hd_inflate_end_headers(inflater);
  }
  nghttp2_hd_inflate_del(inflater);
  return heard;
}

// Hands |frames| to a new connection after the preface and SETTINGS, as one read each, and returns
// everything the server sent; false in |going| once the server gave up on the connection.
std::string converse(Http2Connection& server, const std::vector<std::string>& frames, bool& going) {
  std::string out;
  const std::string start = std::string(http2Preface) + frame(SETTINGS, 0, 0);
  going = server.receive({reinterpret_cast<const std::uint8_t*>(start.data()), start.size()});
  for (const std::string& f : frames) {
    if (going) going = server.receive({reinterpret_cast<const std::uint8_t*>(f.data()), f.size()});
    EXPECT_TRUE(server.send(out, 1 << 20));
  }
  return out;
}

// One header block of 147 KB after |start|: a 4,000-byte field entered into the dynamic table,
// then one-byte references to it, in HEADERS and eight CONTINUATIONs of the default frame size.
// Each reference decodes to 4,000 bytes, so the whole block would be some 570 MB of header list.
// Its last field is malformed, which only a decoder that went on past the limit would see.
std::vector<std::string> hpackBomb(std::uint32_t id, const std::string& start) {
  constexpr std::size_t frameSize = 16384;
  // A literal with incremental indexing and a new name, "x-a", whose value's length is 4,000.
  std::string block = start + std::string("\x40\x03x-a\x7f\xa1\x1e", 8) + std::string(4000, 'a');
  // An upper-case name, which HTTP/2 forbids.
  const std::string malformed("\x00\x01X\x01" "a", 5);
  // Index 62: the newest entry of the dynamic table, the one just made.
  block.resize(9 * frameSize - malformed.size(), '\xbe');
  block += malformed;
  std::vector<std::string> frames;
  for (std::size_t at = 0; at < block.size(); at += frameSize) {
    const bool first = at == 0, last = at + frameSize >= block.size();
    frames.push_back(frame(first ? HEADERS : CONTINUATION, (first ? END_STREAM : 0) | (last ? END_HEADERS : 0), id,
                           std::string_view(block).substr(at, frameSize)));
  }
  return frames;
}

TEST(Http2Connection, AHeaderBlockIsNotDecodedPastTheLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> frames;
  };
  std::vector<std::string> inTrailers{frame(HEADERS, END_HEADERS, 1, getRoot)};
  for (std::string& f : hpackBomb(1, "")) inTrailers.push_back(std::move(f));
  const Case cases[] = {
      {"the request's header block", hpackBomb(1, getRoot)},
      {"its trailers", inTrailers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Request> seen;
    const Application app = recording(seen);
    const ServerSettings settings;
    Http2Connection server(app, settings);
    std::vector<std::string> frames = c.frames;
    // The next request refers to the field the block entered: the dynamic table is still the peer's.
    frames.push_back(frame(HEADERS, END_STREAM | END_HEADERS, 3, getRoot + "\xbe"));
    bool going;
    const Heard heard = hear(converse(server, frames, going));
    EXPECT_TRUE(going);
    EXPECT_FALSE(heard.goaway);
    // Refused as any header list over the limit is, without the application; the rest of the
    // request is then declined without an error.
    EXPECT_EQ(heard.status, (std::map<std::int32_t, std::string>{{1, "400"}, {3, "200"}}));
    EXPECT_EQ(heard.body, (std::map<std::int32_t, std::string>{{1, "Bad Request"}, {3, "ok"}}));
    EXPECT_EQ(heard.reset, (std::map<std::int32_t, std::uint32_t>{{1, NGHTTP2_NO_ERROR}}));
    ASSERT_EQ(seen.size(), 1u);
    const std::string* field = seen[0].headers.find("x-a");
    EXPECT_EQ(field ? *field : "", std::string(4000, 'a'));
  }
}

TEST(Http2Connection, AHandlerThatThrowsAnythingGetsThe500AsOnHttp1) {
  // Not a std::exception: it still gets the layer's 500, and the connection goes on.
  const Application app = [](const Request& r) -> Answer {
    if (r.path == "/throw") throw 42;
    Answer a;
    a.text("ok");
    return a;
  };
  Client client(app);
  const std::int32_t failed = client.request(request("GET", "/throw"));
  const std::int32_t next = client.request(request("GET", "/"));
  EXPECT_TRUE(client.exchange());
  EXPECT_EQ(client.goaway, std::nullopt);
  ASSERT_FALSE(client.reply(failed).headers.empty());
  EXPECT_EQ(client.reply(failed).headers[0].second, "500");
  EXPECT_EQ(client.reply(failed).body, "Something went wrong");
  EXPECT_TRUE(client.reply(failed).ended);
  EXPECT_EQ(client.reply(next).body, "ok");
}

// The socket side over loopback, with a time-out short enough to wait for. The peer lets no
// answer out (it announces a window of 0), then sends the same bytes every 200 ms, more than the
// activity threshold each time: only request data keeps the connection open.
TEST(Http2Session, OnlyRequestDataCountsAsActivity) {
  using namespace std::chrono_literals;
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  const auto times = [](std::size_t n, const std::string& f) {
    std::string s;
    while (n--) s += f;
    return s;
  };
  struct Case {
    const char* what;
    std::string every;
    bool staysOpen;
  };
  const Case cases[] = {
      {"PRIORITY", times(150, frame(PRIORITY, 0, 3, std::string("\0\0\0\0\x0f", 5))), false},
      {"PING", times(124, frame(PING, 0, 0, std::string(8, 'p'))), false},
      {"SETTINGS", times(230, frame(SETTINGS, 0, 0)), false},
      {"WINDOW_UPDATE of the connection", times(160, frame(WINDOW_UPDATE, 0, 0, std::string("\0\0\0\x01", 4))), false},
      {"the request body", frame(DATA, 0, 1, std::string(2100, 'y')), true},
  };
  // SETTINGS_INITIAL_WINDOW_SIZE 0; a POST that goes on sending its body, and a GET.
  const std::string start = std::string(http2Preface) + frame(SETTINGS, 0, 0, std::string("\0\x04\0\0\0\0", 6)) +
                            frame(HEADERS, END_HEADERS, 1, std::string("\x83\x86\x84\x01\x01x", 6)) +
                            frame(HEADERS, END_STREAM | END_HEADERS, 3, getRoot);
  const Application app = [](const Request&) {
    Answer a;
    a.text("held back by the window");
    return a;
  };
  ServerSettings settings;
  settings.connectionTimeout = 1s;
  settings.http2CloseWait = 100ms;

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  struct Peer {
    tcp::socket socket;
    std::string heard;
    bool closed = false;
  };
  std::vector<Peer> peers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    startHttp2Session(acceptor.accept(), {}, app, settings);
    asio::write(client, asio::buffer(start));
    client.non_blocking(true);
    peers.push_back(Peer{std::move(client), {}, false});
  }
  std::thread server([&] { io.run(); });
  // Two and a half time-outs: long enough for the close wait, short of another time-out.
  for (auto until = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < until;) {
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      boost::system::error_code ec;
      if (!peer.closed) asio::write(peer.socket, asio::buffer(cases[i].every), ec);
      for (char buffer[65536]; !peer.closed;) {
        const std::size_t n = peer.socket.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block) break;
        peer.closed = ec.failed();
        peer.heard.append(buffer, n);
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  for (std::size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(!peers[i].closed, cases[i].staysOpen);
    // Closed for the time-out, with a goodbye.
    if (peers[i].closed) {
      EXPECT_EQ(hear(peers[i].heard).goaway, std::optional<std::uint32_t>(NGHTTP2_NO_ERROR));
    }
  }
  peers.clear();
  work.reset();
  io.stop();
  server.join();
}

}  // namespace
}  // namespace site::http
