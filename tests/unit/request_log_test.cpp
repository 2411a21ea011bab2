#include "server/layers/request_log.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace site {
namespace {

using namespace std::chrono_literals;

// Nanoseconds are written as decimal seconds with trailing zeros cut: 1s + 10ms gives 1.01s, not
// 1.010000000s. The sign has to survive a whole part of zero, as in -500ms, which gives -0.5s.
TEST(ElapsedText, Durations) {
  const struct {
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "0.000000001s"},
      {412345ns, "0.000412345s"},
      {500ms, "0.5s"},
      {1s, "1s"},
      {1s + 10ms, "1.01s"},
      {123456789012ns, "123.456789012s"},
      {-500ms, "-0.5s"},
      {-2s, "-2s"},
      {-1ns, "-0.000000001s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.text, elapsedText(c.elapsed));
  }
}

// A percent sign without two hex digits after it stays as text, and decoding goes on at the next
// character: in "%%41" the first sign is kept and "%41" becomes A.
TEST(FormDecode, Escapes) {
  const struct {
    const char* raw;
    std::string decoded;
  } cases[] = {
      {"a+b", "a b"},         {"%41%62", "Ab"},   {"%2b", "+"},           {"%zz", "%zz"},
      {"%4", "%4"},           {"%", "%"},         {"100%", "100%"},       {"%00x", std::string("\0x", 2)},
      {"%C3%A9", "\xC3\xA9"}, {"%%41", "%A"},     {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(c.decoded, formDecode(c.raw));
  }
}

// Pairs are split before they are decoded, so "%26=%3D" is one pair of "&" and "=". Only the first
// equals sign splits, empty pieces between separators are dropped, and a repeated name keeps both
// pairs in order.
TEST(UrlEncodedParameters, Pairs) {
  const struct {
    const char* text;
    Parameters pairs;
  } cases[] = {
      {"a=1&b", {{"a", "1"}, {"b", ""}}},
      {"a=1;b=2", {{"a", "1"}, {"b", "2"}}},
      {"", {}},
      {"&&a=&", {{"a", ""}}},
      {"x=a=b", {{"x", "a=b"}}},
      {"na+me=v%20al", {{"na me", "v al"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"=v", {{"", "v"}}},
      {"%26=%3D", {{"&", "="}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.pairs, urlEncodedParameters(c.text));
  }
}

// Files come after the plain fields whatever their place in the body: "up" is sent first but
// listed last, with its file name in place of its bytes. A part counts only once the delimiter
// after it is seen, so "b" in the cut-short body is missing. "--XyZ0" stays in the value because
// the 0 after the boundary makes it no delimiter.
TEST(MultipartParameters, Bodies) {
  const struct {
    const char* label;
    std::string body;
    Parameters pairs;
  } cases[] = {
      {"fields, then files",
       "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
       "file bytes\r\n"
       "--XyZ\r\ncontent-disposition: FORM-DATA; name=\"title\"\r\n\r\nHello\r\nworld\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=empty\r\n\r\n\r\n"
       "--XyZ--\r\n",
       {{"title", "Hello\r\nworld"}, {"empty", ""}, {"up", "FILE: a.txt"}}},
      {"preamble and epilogue",
       "ignored\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\nafter",
       {{"a", "1"}}},
      {"escaped quote in a name",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\\\"b\"; filename=\"\"\r\n\r\n\r\n--XyZ--",
       {{"a\"b", "FILE: "}}},
      {"padding after a delimiter", "--XyZ  \r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ--",
       {{"a", "1"}}},
      {"part without a name or disposition skipped",
       "--XyZ\r\nContent-Disposition: form-data\r\n\r\n1\r\n--XyZ\r\nContent-Type: text/plain\r\n\r\n2\r\n"
       "--XyZ\r\nContent-Disposition: attachment; name=x\r\n\r\n3\r\n--XyZ--",
       {}},
      {"cut short: the open part is left out",
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--XyZ\r\nContent-Disposition: form-data; "
       "name=b\r\n\r\n2",
       {{"a", "1"}}},
      {"boundary-like text inside a value", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n--XyZ0\r\n--XyZ--",
       {{"a", "--XyZ0"}}},
      {"no delimiter at all", "a=1", {}},
      {"empty body", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.pairs, multipartParameters(c.body, "XyZ"));
  }
}

// Media type and parameter names match whatever their letter case, and a boundary may be quoted.
// Without a usable boundary a multipart body gives no pairs, and neither does a type other than
// the two form types.
TEST(FormParameters, ContentTypes) {
  const std::string multipart = "--b1\r\nContent-Disposition: form-data; name=m\r\n\r\nv\r\n--b1--\r\n";
  const struct {
    const char* type;
    std::string body;
    Parameters pairs;
  } cases[] = {
      {"application/x-www-form-urlencoded", "x=1", {{"x", "1"}}},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "x=1", {{"x", "1"}}},
      {"text/plain", "x=1", {}},
      {"application/json", "{\"x\":1}", {}},
      {"multipart/form-data; boundary=b1", multipart, {{"m", "v"}}},
      {"multipart/form-data; charset=utf-8; BOUNDARY=\"b1\"", multipart, {{"m", "v"}}},
      {"multipart/form-data", multipart, {}},
      {"multipart/form-data; boundary=", multipart, {}},
      {"multipart/mixed; boundary=b1", multipart, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.pairs, formParameters(c.type, c.body));
  }
}

Request requestOf(std::string method, std::string path, std::string query, std::vector<Headers::Field> headers,
                  std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.query = std::move(query);
  for (auto& [n, v] : headers) r.headers.pushBack(n, v);
  // An empty body leaves bodyLength and bodyRead at their defaults, so a test can set them by
  // itself to build a half-filled request.
  if (!body.empty()) {
    r.bodyLength = body.size();
    r.body = std::move(body);
    r.bodyRead = true;
  }
  return r;
}

TEST(CapturedBody, OnlySmallBodiesOfKnownLength) {
  // One byte decides at the limit: 2,048 is still captured, 2,049 gives nothing at all rather than
  // a shortened body.
  const std::string small(2048, 'a'), large(2049, 'a');
  // bodyLength stays unset here, so the length can come only from the header.
  Request chunked = requestOf("POST", "/", "", {{"Content-Length", "5"}});
  chunked.body = "hello";
  chunked.bodyRead = true;
  Request unread = requestOf("POST", "/", "", {});
  unread.bodyLength = 5;
  const struct {
    const char* label;
    Request request;
    std::string_view captured;
  } cases[] = {
      {"2,048 bytes", requestOf("POST", "/", "", {}, small), small},
      {"2,049 bytes", requestOf("POST", "/", "", {}, large), ""},
      {"length from Content-Length", chunked, "hello"},
      {"no body", requestOf("GET", "/", "", {}), ""},
      {"not read by the HTTP layer", unread, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.captured, capturedBody(c.request));
  }
}

// The form "&" holds no pairs, so the query is used instead; when the form has a pair, the query
// is ignored and the two are not merged.
TEST(LoggedParameters, FormBeforeQuery) {
  const std::vector<Headers::Field> form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const struct {
    const char* label;
    Request request;
    Parameters pairs;
  } cases[] = {
      {"query", requestOf("GET", "/", "a=1&b", {}), {{"a", "1"}, {"b", ""}}},
      {"form wins", requestOf("POST", "/", "q=1", form, "x=1"), {{"x", "1"}}},
      {"empty form: the query", requestOf("POST", "/", "q=1", form, "&"), {{"q", "1"}}},
      {"GET bodies are no form", requestOf("GET", "/", "", form, "x=1"), {}},
      {"HEAD bodies are no form", requestOf("HEAD", "/", "", form, "x=1"), {}},
      {"other methods' bodies are", requestOf("PATCH", "/", "", form, "x=1"), {{"x", "1"}}},
      {"no Content-Type", requestOf("POST", "/", "", {}, "x=1"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.pairs, loggedParameters(c.request, capturedBody(c.request)));
  }
}

TEST(ParameterList, QuotedPairs) {
  EXPECT_EQ("[(\"a\",\"1\"),(\"b\",\"\")]", parameterList({{"a", "1"}, {"b", ""}}));
  EXPECT_EQ("[(\"\\\"\",\"\\195\\169\\&1\")]", parameterList({{"\"", "\xC3\xA9" "1"}}));
  EXPECT_EQ("[]", parameterList({}));
}

TEST(WithControlsEscaped, Texts) {
  const struct {
    const char* label;
    std::string raw;
    std::string written;
  } cases[] = {
      {"plain", "/plain/path?", "/plain/path?"},
      {"ESC", "\x1b[31mred", "\\ESC[31mred"},
      {"line breaks and tab", "a\nb\r\t", "a\\nb\\r\\t"},
      {"NUL and DEL", std::string("\0\x7f", 2), "\\NUL\\DEL"},
      {"SO before H", "\x0eH", "\\SO\\&H"},
      {"SO before h", "\x0e" "h", "\\SOh"},
      {"a backslash as it stands", "\\n", "\\n"},
      {"ESC before a digit", "x\x1b" "1", "x\\ESC1"},
      {"C1 in UTF-8", "caf\xC3\xA9 \xC2\x85", "caf\xC3\xA9 \\133"},
      {"CSI in UTF-8 before a digit", "/x\xC2\x9B" "2J", "/x\\155\\&2J"},
      {"last C1 in UTF-8", "\xC2\x9F" "1", "\\159\\&1"},
      {"lone CSI, ST and OSC bytes", "a\x9b" "31m\x9c\x9d" "0;t", "a\\155\\&31m\\156\\157\\&0;t"},
      {"lone first and last C1 bytes", "\x80\x9f", "\\128\\159"},
      {"CSI after a cut-short sequence", "\xE2\x9B" "2J", "\xE2\\155\\&2J"},
      {"CSI inside an overlong form", "\xC1\x9B", "\xC1\\155"},
      {"no-break space and e acute", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      {"continuation bytes of whole characters", "\xE2\x82\xAC \xE2\x9B\x9B \xF0\x9F\x98\x80",
       "\xE2\x82\xAC \xE2\x9B\x9B \xF0\x9F\x98\x80"},
      {"other lone bytes", "\xA0\xFF\xC3", "\xA0\xFF\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.written, withControlsEscaped(c.raw));
  }
}

// Captures what the layer writes, entry by entry.
class Sink {
 public:
  Sink() : file_(open_memstream(&data_, &size_)) {}
  // The stream must be closed first: fclose may still write to the buffer, which is then the
  // caller's to free.
  ~Sink() {
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  // Declared last so that data_ and size_ are initialised before open_memstream gets their
  // addresses; initialising them later would overwrite what it stored.
  std::FILE* file_;
};

Application answering(int code, std::string reason) {
  return [=](const Request&) {
    Answer a;
    a.status(code, reason);
    a.text("body");
    return a;
  };
}

// The entry with its elapsed time replaced by "T", which no test can know.
std::string withoutTime(const std::string& entry) {
  // The space before the number and the "s" and newline after it tie the match to the end of an
  // entry, so "0.000412345s" goes while the status code stays.
  static const std::regex time(R"( -?\d+(\.\d{1,12})?s\n)");
  return std::regex_replace(entry, time, " T\n");
}

const std::string white = "\x1b[37m", reset = "\x1b[0m";

std::string line(const std::string& label, const std::string& rest) { return white + label + reset + rest + "\n"; }

TEST(RequestLogLayer, Entries) {
  const std::string form = "application/x-www-form-urlencoded";
  const struct {
    const char* label;
    Request request;
    int code;
    const char* reason;
    std::string entry;
  } cases[] = {
      {"query parameters", requestOf("GET", "/", "a=1&b", {{"Accept", "text/html"}}), 200, "OK",
       "\x1b[36mGET\x1b[0m /\n" + line("  Params: ", "[(\"a\",\"1\"),(\"b\",\"\")]") +
           line("  Accept: ", "text/html") + line("  Status: ", "\x1b[32m200 OK\x1b[0m T")},
      {"URL-encoded POST", requestOf("POST", "/", "", {{"Content-Type", form}, {"Accept", "*/*"}}, "x=1"), 405,
       "Method Not Allowed",
       "\x1b[33mPOST\x1b[0m /\n" + line("  Params: ", "[(\"x\",\"1\")]") + line("  Request Body: ", "x=1") +
           line("  Accept: ", "*/*") + line("  Status: ", "\x1b[31m405 Method Not Allowed\x1b[0m T")},
      {"large body", requestOf("POST", "/", "", {{"Content-Type", form}}, std::string(3000, 'a')), 405,
       "Method Not Allowed",
       "\x1b[33mPOST\x1b[0m /\n" + line("  Accept: ", "") +
           line("  Status: ", "\x1b[31m405 Method Not Allowed\x1b[0m T")},
      {"body that is no UTF-8", requestOf("PUT", "/x", "", {}, "\xFF"), 404, "Not Found",
       "\x1b[32mPUT\x1b[0m /x\n" + line("  Accept: ", "") + line("  Status: ", "\x1b[31m404 Not Found\x1b[0m T")},
      {"controls escaped",
       requestOf("DELETE", "/a\x1b[2Jb", "", {{"Accept", "x\ny"}}, "evil\x1b[31m\n\x7f\xC2\x9B" "2J"), 500, "Oops",
       "\x1b[31mDELETE\x1b[0m /a\\ESC[2Jb\n" + line("  Request Body: ", "evil\\ESC[31m\\n\\DEL\\155\\&2J") +
           line("  Accept: ", "x\\ny") + line("  Status: ", "\x1b[35m500 Oops\x1b[0m T")},
      {"C1 controls escaped in the path and Accept, as UTF-8 and as lone bytes",
       requestOf("GET", "/x\xC2\x9B" "2J\x9b" "1m", "", {{"Accept", "a\xC2\x9B" "31m\x9d" "0;t\x9c"}}), 200, "OK",
       "\x1b[36mGET\x1b[0m /x\\155\\&2J\\155\\&1m\n" + line("  Accept: ", "a\\155\\&31m\\157\\&0;t\\156") +
           line("  Status: ", "\x1b[32m200 OK\x1b[0m T")},
      {"other method, other statuses", requestOf("OPTIONS", "/", "", {}), 302, "Found",
       "\x1b[35mOPTIONS\x1b[0m /\n" + line("  Accept: ", "") + line("  Status: ", "\x1b[33m302 Found\x1b[0m T")},
      {"informational status", requestOf("HEAD", "/", "", {}), 101, "Switching",
       "\x1b[36mHEAD\x1b[0m /\n" + line("  Accept: ", "") + line("  Status: ", "\x1b[34m101 Switching\x1b[0m T")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sink sink;
    const Answer a = requestLogLayer(answering(c.code, c.reason), sink.file())(c.request);
    EXPECT_EQ(c.code, a.code);
    EXPECT_EQ("body", a.body.bytes());
    EXPECT_EQ(c.entry, withoutTime(sink.text()));
  }
}

TEST(RequestLogLayer, EntryFlushedBeforeTheAnswerIsHandedOn) {
  // A memory stream shows its bytes only once flushed, as a pipe's reader would.
  char* data = nullptr;
  std::size_t size = 0;
  // Sink is not used here, as its text() flushes by itself and would hide a missing flush in the
  // layer.
  std::FILE* file = open_memstream(&data, &size);
  requestLogLayer(answering(200, "OK"), file)(requestOf("GET", "/", "", {}));
  EXPECT_EQ("\x1b[36mGET\x1b[0m /\n" + line("  Accept: ", "") + line("  Status: ", "\x1b[32m200 OK\x1b[0m T"),
            withoutTime(std::string(data, size)));
  std::fclose(file);
  std::free(data);
}

// An output the layer writes to, and everything that reached it once the stream is closed.
struct Output {
  std::FILE* file;
  std::function<std::string()> closeAndRead;
};

Output memoryStream() {
  auto sink = std::make_shared<Sink>();
  return {sink->file(), [sink] { return sink->text(); }};
}

Output regularFile() {
  std::FILE* file = std::tmpfile();
  return {file, [file] {
            std::fflush(file);
            std::rewind(file);
            std::string text;
            char piece[65536];
            while (const std::size_t n = std::fread(piece, 1, sizeof piece, file)) text.append(piece, n);
            std::fclose(file);
            return text;
          }};
}

// Read all along, as a pipe must be once it is full.
Output pipeOutput() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  auto text = std::make_shared<std::string>();
  auto reader = std::make_shared<std::thread>([fd = ends[0], text] {
    char piece[65536];
    while (const ssize_t n = ::read(fd, piece, sizeof piece)) {
      if (n < 0) break;
      text->append(piece, static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  std::FILE* file = ::fdopen(ends[1], "w");
  return {file, [file, text, reader] {
            std::fclose(file);
            reader->join();
            return *text;
          }};
}

TEST(RequestLogLayer, ConcurrentEntriesNeverInterleave) {
  // Half the threads log paths longer than a pipe takes in one piece.
  const auto pathOf = [](int t) { return "/t" + std::to_string(t) + std::string(t % 2 ? 5000 : 0, 'a'); };
  const struct {
    const char* label;
    Output (*open)();
  } outputs[] = {{"memory stream", memoryStream}, {"regular file", regularFile}, {"pipe", pipeOutput}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.label);
    Output output = o.open();
    // A line the stream holds before the first entry, as the start-up line is held.
    std::fputs("held\n", output.file);
    const Application app = requestLogLayer(answering(200, "OK"), output.file);
    constexpr int threadCount = 8, requestsEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&app, &pathOf, t] {
        for (int i = 0; i < requestsEach; ++i) app(requestOf("GET", pathOf(t), "", {}));
      });
    for (auto& thread : threads) thread.join();
    const std::string text = withoutTime(output.closeAndRead());
    const auto entryOf = [&pathOf](int t) {
      return "\x1b[36mGET\x1b[0m " + pathOf(t) + "\n" + line("  Accept: ", "") +
             line("  Status: ", "\x1b[32m200 OK\x1b[0m T");
    };
    ASSERT_EQ(0u, text.find("held\n"));
    std::vector<int> seen(threadCount);
    for (std::size_t at = 5; at < text.size();) {
      int which = -1;
      for (int t = 0; t < threadCount; ++t)
        if (text.compare(at, entryOf(t).size(), entryOf(t)) == 0) which = t;
      ASSERT_NE(-1, which) << "no whole entry at byte " << at;
      ++seen[which];
      at += entryOf(which).size();
    }
    EXPECT_EQ(std::vector<int>(threadCount, requestsEach), seen);
  }
}

TEST(RequestLogLayer, FailedWriteFailsTheRequest) {
  // Opening for reading succeeds, but a write to such a stream fails, which the layer has to
  // report instead of returning an answer without its entry.
  std::FILE* closedForWriting = std::fopen("/dev/null", "r");
  ASSERT_NE(nullptr, closedForWriting);
  const Application app = requestLogLayer(answering(200, "OK"), closedForWriting);
  EXPECT_THROW(app(requestOf("GET", "/", "", {})), std::system_error);
  std::fclose(closedForWriting);
}

}  // namespace
}  // namespace site
