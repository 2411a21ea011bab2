#include "screening/https_client.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "text/ascii.hpp"
#include "text/quoted_form.hpp"

namespace site {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// One allowance for a whole exchange up to the end of the answer head, not for each step; every
// redirect hop starts a new one.
constexpr auto connectAndHeadTime = std::chrono::seconds(30);
// Counts the bytes of a line without its line ending.
constexpr std::size_t maxHeadLine = 4096;
constexpr std::size_t maxHeaderFields = 100;

// Holds the OpenSSL context behind a pointer, so users of HttpsClient need not see its type.
struct HttpsClient::Tls {
  ssl::context context{ssl::context::tls_client};
};

HttpsClient::HttpsClient(std::unique_ptr<Tls> tls) : tls_(std::move(tls)) {}
// The move constructor and the destructor are defined here, where Tls is complete, because
// deleting through the unique_ptr needs the full type.
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::string withDetails(std::string_view word, std::string_view details) {
  return "(" + std::string(word) + " " + std::string(details) + ")";
}

// URLs write an IPv6 host as "[::1]", while the resolver and the certificate check need the bare
// "::1".
std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

namespace {

// ---- Trusted certificates ----

// Adds every PEM certificate in the file |path| to |store|; returns how many it read.
int addCertificateFile(X509_STORE* store, const std::filesystem::path& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) return 0;
  int count = 0;
  // The store takes its own reference to each certificate it accepts, so this one is freed either
  // way.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the file reads as an error
  return count;
}

// Adds the certificates of a file, or of every file in a directory, to |store|.
int addCertificates(X509_STORE* store, const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code forms make a missing path count as neither directory nor file, so it adds 0
  // certificates and does not throw. Subdirectories are not entered.
  if (std::filesystem::is_directory(path, ec)) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec))
      if (entry.is_regular_file(ec)) count += addCertificateFile(store, entry.path());
    return count;
  }
  return std::filesystem::is_regular_file(path, ec) ? addCertificateFile(store, path) : 0;
}

// Returns the first match. The pointer leads into the list, so it must not be used once the list
// is changed or destroyed.
const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (equalsIgnoringCase(n, name)) return &v;
  return nullptr;
}

[[noreturn]] void fail(const std::string& cause) { throw ExchangeFailure(cause); }

}  // namespace

HttpsClient newTlsManager() {
  auto tls = std::make_unique<HttpsClient::Tls>();
  // Makes the handshake fail unless the server's certificate leads to one in the store; with an
  // empty store, none does.
  tls->context.set_verify_mode(ssl::verify_peer);
  X509_STORE* store = SSL_CTX_get_cert_store(tls->context.native_handle());
  const char* configured = std::getenv("SYSTEM_CERTIFICATE_PATH");
  // A configured path replaces the usual places and is not added to them. Places that do not exist
  // add nothing, so the list below can name those of several systems.
  if (configured && *configured) {
    addCertificates(store, configured);
  } else {
    for (const char* path : {"/etc/ssl/certs/", "/system/etc/security/cacerts/", "/usr/local/share/certs/",
                             "/etc/ssl/cert.pem"})
      addCertificates(store, path);
  }
  return HttpsClient(std::move(tls));
}

const std::string* redirectLocation(const RawAnswer& answer) {
  if (answer.code < 300 || answer.code > 399) return nullptr;
  return findHeader(answer.headers, "Location");
}

namespace {

// ---- One answer ----

// Collects one answer as received: names in their letter case, fields in order.
class AnswerParser : public http::basic_parser<false> {
 public:
  RawAnswer answer;
  std::size_t fields = 0;
  // Set once the head is read: the body of a redirect is read past, never kept.
  bool keepBody = true;
  std::size_t bodyLimit = 0;
  std::optional<std::uint64_t> contentLength;
  std::uint64_t bodyBytes = 0;  // received, kept or not

 private:
  bool inHeader_ = true;

  std::size_t take(beast::string_view body, error_code& ec) {
    bodyBytes += body.size();
    if (!keepBody) return body.size();
    if (body.size() > bodyLimit - answer.body.size()) {
      ec = http::error::body_limit;
      return 0;
    }
    answer.body.append(body.data(), body.size());
    return body.size();
  }

  void on_request_impl(http::verb, beast::string_view, beast::string_view, int, error_code&) override {}
  void on_response_impl(int code, beast::string_view reason, int version, error_code&) override {
    answer.code = code;
    answer.reason = reason;
    answer.version = version;
  }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, error_code&) override {
    if (!inHeader_) return;  // trailer fields of a chunked body are not headers of the answer
    answer.headers.emplace_back(name, value);
    ++fields;
  }
  void on_header_impl(error_code&) override { inHeader_ = false; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) contentLength = *length;
  }
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(error_code&) override {}
};

// Checks the line limits of an answer head as its bytes arrive, before the parser sees it whole.
class HeadLimits {
 public:
  // Scans |bytes| that follow those seen before; returns a failure cause, empty while within limits.
  std::string scan(std::string_view bytes) {
    // The state lives in the members, so a line may be split over several calls. Once the head has
    // ended, further bytes belong to the body and are not counted.
    for (char c : bytes) {
      if (done_) break;
      if (c != '\n') {
        lastWasCr_ = c == '\r';
        // A line may still end in CR LF, so one byte more is allowed until its end shows.
        if (++lineLength_ > maxHeadLine + 1) return "OverlongHeaders";
        continue;
      }
      const std::size_t length = lineLength_ - (lastWasCr_ ? 1 : 0);
      lineLength_ = 0;
      lastWasCr_ = false;
      if (length > maxHeadLine) return "OverlongHeaders";
      if (length == 0) {  // the blank line ends the head; one before the status line is skipped
        done_ = lines_ > 0;
        continue;
      }
      // The extra line is the status line: 101 lines pass, and the 102nd fails.
      if (++lines_ > maxHeaderFields + 1) return "TooManyHeaderFields";
    }
    return "";
  }

 private:
  std::size_t lineLength_ = 0;
  std::size_t lines_ = 0;
  bool lastWasCr_ = false;
  bool done_ = false;
};

std::string tooLarge(std::size_t limit) {
  return withDetails("ResponseBodyTooLarge", "over " + std::to_string(limit) + " bytes");
}

// A peer may close the connection without the TLS closing message, which reads as
// stream_truncated. Either way no more bytes will come, and the callers judge what that means for
// the answer.
bool isEndOfStream(const error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

// Returns line |index| (0 is the status line) of the head at the start of |head|.
std::string headLine(std::string_view head, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const auto lf = head.find('\n');
    if (lf == std::string_view::npos) return "";
    head.remove_prefix(lf + 1);
  }
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// The error code's own text may say only that verification failed; the verify result adds the
// cause, such as an expired certificate.
std::string tlsFailure(const error_code& ec, SSL* ssl) {
  std::string details = ec.message();
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) details += ": " + std::string(X509_verify_cert_error_string(verify));
  return withDetails("InternalException", details);
}

// Makes each co_await return its error code beside the result instead of throwing, so every await
// has to be followed by a check.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Reads one answer head (after any 103 answers) from |stream|; |timeoutCause| names a time-out.
template <typename Stream>
asio::awaitable<std::unique_ptr<AnswerParser>> readHead(Stream& stream, beast::flat_buffer& buffer,
                                                        bool noBody, const char* timeoutCause,
                                                        HeaderList& earlyHints) {
  bool receivedAny = buffer.size() > 0;
  for (;;) {
    auto parser = std::make_unique<AnswerParser>();
    parser->header_limit(std::numeric_limits<std::uint32_t>::max());
    parser->body_limit(boost::none);
    parser->skip(noBody);
    HeadLimits limits;
    std::size_t scanned = 0;
    for (;;) {
      const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (auto cause = limits.scan(pending.substr(scanned)); !cause.empty()) fail(cause);
      scanned = pending.size();
      error_code ec;
      const std::size_t used = pending.empty() ? 0 : parser->put(buffer.data(), ec);
      if (!pending.empty() && ec && ec != http::error::need_more) {
        const bool inStatusLine = parser->answer.code == 0;
        const std::string line = headLine(pending, inStatusLine ? 0 : parser->fields + 1);
        fail(withDetails(inStatusLine ? "InvalidStatusLine" : "InvalidHeader", quotedForm(line)));
      }
      buffer.consume(used);
      scanned -= used;
      if (parser->is_header_done()) break;
      auto [rec, n] = co_await stream.async_read_some(buffer.prepare(16384), tuple);
      buffer.commit(n);
      if (n > 0) receivedAny = true;
      if (rec == beast::error::timeout) fail(timeoutCause);
      if (isEndOfStream(rec)) fail(receivedAny ? "IncompleteHeaders" : "NoResponseDataReceived");
      if (rec) fail(withDetails("InternalException", rec.message()));
    }
    const int code = parser->answer.code;
    if (code < 100 || code > 199) co_return parser;
    // An informational answer comes before the real one; only early hints are kept, and as they
    // add up, all of them together get the field limit of one head.
    if (code != 103) continue;
    if (earlyHints.size() + parser->answer.headers.size() > maxHeaderFields) fail("TooManyHeaderFields");
    for (auto& field : parser->answer.headers) earlyHints.push_back(std::move(field));
  }
}

// Reads the rest of the answer whose head |parser| holds.
template <typename Stream>
asio::awaitable<void> readBody(Stream& stream, beast::flat_buffer& buffer, AnswerParser& parser) {
  parser.eager(true);
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::body_limit) fail(tooLarge(parser.bodyLimit));
      if (ec && ec != http::error::need_more) fail("InvalidChunkHeaders");
      if (parser.is_done()) break;
      if (used > 0 && buffer.size() > 0) continue;
    }
    auto [rec, n] = co_await stream.async_read_some(buffer.prepare(65536), tuple);
    buffer.commit(n);
    if (n > 0) continue;
    if (isEndOfStream(rec)) {
      if (parser.need_eof()) {
        error_code ec;
        parser.put_eof(ec);
        break;
      }
      if (parser.chunked()) fail("InvalidChunkHeaders");
      const auto expected = parser.contentLength.value_or(0);
      fail(withDetails("ResponseBodyTooShort",
                       std::to_string(expected) + " " + std::to_string(parser.bodyBytes)));
    }
    if (rec) fail(withDetails("InternalException", rec.message()));
  }
}

// Opens a CONNECT tunnel through the proxy on |stream| to the host of |request|.
asio::awaitable<void> openTunnel(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                 const ClientRequest& request, const std::string& authorization) {
  const std::string authority = request.host + ":" + std::to_string(request.port);
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!authorization.empty()) head += "Proxy-Authorization: " + authorization + "\r\n";
  head += "\r\n";
  auto [wec, written] = co_await asio::async_write(stream, asio::buffer(head), tuple);
  if (wec == beast::error::timeout) fail("ConnectionTimeout");
  if (wec) fail(withDetails("ConnectionFailure", "send: " + wec.message()));
  HeaderList ignored;
  auto parser = co_await readHead(stream, buffer, true, "ConnectionTimeout", ignored);
  const int code = parser->answer.code;
  if (code < 200 || code > 299) {
    fail(withDetails("ProxyConnectException", quotedForm(request.proxy->host) + " " +
                                                  std::to_string(request.proxy->port) + " (" +
                                                  statusForm(code, parser->answer.reason) + ")"));
  }
}

// Sends |request| on a fresh connection and reads its whole answer, the body as received. The
// coroutine outlives the expression that starts it, so it takes its texts by value.
asio::awaitable<RawAnswer> runExchange(ssl::context& tls, const ClientRequest request,
                                       const std::string proxyAuthorization, std::size_t bodyLimit) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + connectAndHeadTime;
  const std::string host = unbracketed(request.host);
  const std::string peerHost = request.proxy ? unbracketed(request.proxy->host) : host;
  const int peerPort = request.proxy ? request.proxy->port : request.port;

  tcp::resolver resolver(executor);
  asio::steady_timer resolveTimer(executor, deadline);
  bool resolveTimedOut = false;
  resolveTimer.async_wait([&](error_code ec) {
    if (!ec) {
      resolveTimedOut = true;
      resolver.cancel();
    }
  });
  auto [rec, endpoints] = co_await resolver.async_resolve(peerHost, std::to_string(peerPort), tuple);
  resolveTimer.cancel();
  if (resolveTimedOut) fail("ConnectionTimeout");
  if (rec) fail(withDetails("ConnectionFailure", "getaddrinfo: " + rec.message()));

  beast::tcp_stream tcpStream(executor);
  tcpStream.expires_at(deadline);
  auto [cec, endpoint] = co_await tcpStream.async_connect(endpoints, tuple);
  if (cec == beast::error::timeout) fail("ConnectionTimeout");
  if (cec) fail(withDetails("ConnectionFailure", "connect: " + cec.message()));

  beast::flat_buffer buffer;
  if (request.proxy) co_await openTunnel(tcpStream, buffer, request, proxyAuthorization);

  beast::ssl_stream<beast::tcp_stream> stream(std::move(tcpStream), tls);
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  error_code addressError;
  asio::ip::make_address(host, addressError);
  if (!addressError) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  beast::get_lowest_layer(stream).expires_at(deadline);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, tuple);
  if (hec == beast::error::timeout) fail("ConnectionTimeout");
  if (hec) fail(tlsFailure(hec, ssl));

  std::string head = request.method + " " + request.path + request.queryString + " HTTP/" +
                     std::to_string(request.versionMajor) + "." + std::to_string(request.versionMinor) +
                     "\r\nHost: " + request.host +
                     (request.port == 443 ? "" : ":" + std::to_string(request.port)) +
                     "\r\nAccept-Encoding: gzip\r\n";
  for (const auto& [name, value] : request.requestHeaders) head += name + ": " + value + "\r\n";
  head += "\r\n";
  auto [wec, written] = co_await asio::async_write(stream, asio::buffer(head), tuple);
  if (wec == beast::error::timeout) fail("ResponseTimeout");
  if (wec) fail(withDetails("InternalException", wec.message()));

  HeaderList earlyHints;
  auto parser = co_await readHead(stream, buffer, request.method == "HEAD", "ResponseTimeout", earlyHints);
  // Only the head is timed: a slow body still arrives.
  beast::get_lowest_layer(stream).expires_never();
  parser->keepBody = !redirectLocation(parser->answer);
  parser->bodyLimit = bodyLimit;
  co_await readBody(stream, buffer, *parser);
  parser->answer.earlyHints = std::move(earlyHints);
  co_return std::move(parser->answer);
}

}  // namespace

std::string gunzip(std::string_view body, std::size_t limit) {
  if (body.empty()) return "";
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) fail(withDetails("HttpZlibException", "inflateInit2"));
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  char chunk[65536];
  int rc = Z_OK;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - zs.avail_out;
    if (produced > limit - out.size()) {
      inflateEnd(&zs);
      fail(tooLarge(limit));
    }
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      inflateEnd(&zs);
      fail(withDetails("HttpZlibException", "truncated gzip stream"));
    }
    const std::string message = zs.msg ? zs.msg : "error " + std::to_string(rc);
    inflateEnd(&zs);
    fail(withDetails("HttpZlibException", message));
  }
  inflateEnd(&zs);
  return out;
}

namespace {

// The body is decoded for the whole list only: a redirect's is never kept, a tar archive is kept
// as it came, and a request may ask for the raw body.
bool decodes(const ClientRequest& request, const RawAnswer& answer) {
  const std::string* encoding = findHeader(answer.headers, "Content-Encoding");
  const std::string* type = findHeader(answer.headers, "Content-Type");
  return !request.rawBody && !redirectLocation(answer) && encoding && *encoding == "gzip" &&
         !(type && *type == "application/x-tar");
}

}  // namespace

RawAnswer exchange(HttpsClient& client, const ClientRequest& request, const std::string& proxyAuthorization,
                   std::size_t bodyLimit) {
  asio::io_context io;
  auto pending = asio::co_spawn(io, runExchange(client.tls().context, request, proxyAuthorization, bodyLimit),
                                asio::use_future);
  io.run();
  RawAnswer answer = pending.get();
  if (decodes(request, answer)) answer.body = gunzip(answer.body, bodyLimit);
  return answer;
}

}  // namespace site
