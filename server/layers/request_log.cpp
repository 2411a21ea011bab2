#include "server/layers/request_log.hpp"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "text/decimal.hpp"
#include "text/quoted_form.hpp"
#include "text/utf8.hpp"

namespace site {

// A body of 2048 bytes is captured, one of 2049 is not. Either the known bodyLength or a readable
// Content-Length can show that it is small; with neither, or when bodyRead is false, the result is
// empty, which callers treat as no body.
std::string_view capturedBody(const Request& request) {
  constexpr std::uint64_t limit = 2048;
  bool small = request.bodyLength && *request.bodyLength <= limit;
  if (!small) {
    const std::string* length = request.headers.find("Content-Length");
    const std::optional<std::uint64_t> n = length ? decimalValue(*length) : std::nullopt;
    small = n && *n <= limit;
  }
  return small && request.bodyRead ? std::string_view(request.body) : std::string_view();
}

// Form parameters replace those of the query string rather than joining them. A body of another
// type, or a form without fields, falls back to the query.
Parameters loggedParameters(const Request& request, std::string_view captured) {
  if (request.method != "GET" && request.method != "HEAD" && !captured.empty()) {
    if (const std::string* type = request.headers.find("Content-Type")) {
      Parameters form = formParameters(*type, captured);
      if (!form.empty()) return form;
    }
  }
  return urlEncodedParameters(request.query);
}

std::string parameterList(const Parameters& parameters) {
  std::string out = "[";
  for (const auto& [name, value] : parameters) {
    // More than the opening bracket means a pair is already there, so the comma goes between pairs
    // only.
    if (out.size() > 1) out += ',';
    out += '(';
    out += quotedForm(name);
    out += ',';
    out += quotedForm(value);
    out += ')';
  }
  out += ']';
  return out;
}

// Trailing zeros are dropped and whole seconds get no point: 2,000,000,000 ns gives "2s". For
// 1,500,000 ns the fraction becomes 1500000000, is padded to "001500000000" and trimmed to "0015",
// giving "0.0015s".
std::string elapsedText(std::chrono::nanoseconds elapsed) {
  const long long count = elapsed.count();
  // Negate in unsigned arithmetic so that the most negative count has a magnitude too.
  const unsigned long long magnitude = count < 0 ? 0ULL - static_cast<unsigned long long>(count) : count;
  constexpr unsigned long long perSecond = 1'000'000'000;
  std::string out = count < 0 ? "-" : "";
  out += std::to_string(magnitude / perSecond);
  if (const unsigned long long fraction = magnitude % perSecond; fraction != 0) {
    // Picoseconds: the clock's nanoseconds followed by three zeros, which trimming removes again.
    std::string digits = std::to_string(fraction * 1000);
    // Without the leading zeros the digits would lose their place value, and 1.5 ms would read as
    // 0.15 s.
    digits.insert(0, 12 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  out += 's';
  return out;
}

std::string withControlsEscaped(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    // A C1 control is escaped in its UTF-8 form, which a UTF-8 terminal acts on, and as a lone byte
    // outside any well-formed character, which an 8-bit terminal acts on; every other well-formed
    // character goes out whole.
    const std::size_t length = utf8SequenceLength(bytes, i);
    const std::size_t step = length == 0 ? 1 : length;
    unsigned char control = p[i];
    bool escape = control < 0x20 || control == 0x7F || (length == 0 && control <= 0x9F);
    if (length == 2 && control == 0xC2 && p[i + 1] <= 0x9F) escape = true, control = p[i + 1];
    i += step;
    if (!escape) {
      out.append(bytes.substr(i - step, step));
      continue;
    }
    // The quoted form of the one character, without its quotes.
    const std::string quoted = quotedForm(std::string_view(reinterpret_cast<const char*>(&control), 1));
    out.append(quoted, 1, quoted.size() - 2);
    // As in the quoted form, keep a following "H" or digit from reading as part of the escape.
    const char next = i < n ? bytes[i] : '\0';
    if ((control == 0x0E && next == 'H') || (control >= 0x80 && next >= '0' && next <= '9')) out += "\\&";
  }
  return out;
}

namespace {

// The values are the ANSI foreground colour codes that appendColoured writes out as numbers.
enum Colour { red = 31, green = 32, yellow = 33, blue = 34, magenta = 35, cyan = 36, white = 37 };

void appendColoured(std::string& out, Colour colour, std::string_view text) {
  out += "\x1b[";
  out += std::to_string(static_cast<int>(colour));
  out += 'm';
  out += text;
  // The reset ends the colour here, so text appended next has the terminal's default look.
  out += "\x1b[0m";
}

Colour methodColour(std::string_view method) {
  if (method == "GET" || method == "HEAD") return cyan;
  if (method == "PUT") return green;
  if (method == "POST") return yellow;
  if (method == "DELETE") return red;
  return magenta;
}

Colour statusColour(std::string_view code) {
  switch (code.empty() ? '\0' : code.front()) {
    case '2': return green;
    case '3': return yellow;
    case '4': return red;
    case '5': return magenta;
    default: return blue;
  }
}

// Shared by the entries a pipe takes whole, held alone by every other write that needs to be kept
// apart; writers first, so that a long entry is not kept waiting behind a stream of short ones.
class EntryLock {
 public:
  EntryLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

[[noreturn]] void throwWriteFailure(int error) {
  throw std::system_error(error, std::generic_category(), "request log");
}

// Writes all of |entry| to |fd|, in as many calls as the system takes it in.
void writeAll(int fd, std::string_view entry) {
  while (!entry.empty()) {
    const ssize_t n = ::write(fd, entry.data(), entry.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwWriteFailure(errno);
    }
    entry.remove_prefix(static_cast<std::size_t>(n));
  }
}

// How entries reach the output, decided once from what its descriptor is. Each entry goes straight
// to the descriptor in one write(2), where nothing waits for a stream buffer and its lock, wherever
// the system keeps concurrent writes whole: on a regular file (writes through one open file are
// serialised, and appends are atomic), on a pipe up to PIPE_BUF bytes, and on a device that is no
// terminal (/dev/null). A terminal and a socket may take a write in pieces, so there the entries
// queue on a lock; a stream without a descriptor is written and flushed under one.
class EntryWriter {
 public:
  explicit EntryWriter(std::FILE* out) : out_(out), fd_(fileno(out)), kind_(kindOf(fd_)) {}

  void write(const std::string& entry) {
    if (kind_ == Kind::stream) return writeToStream(entry);
    // A line the stream still holds (the start-up line, on a pipe or a file) goes out first.
    std::call_once(flushed_, [this] { std::fflush(out_); });
    if (kind_ == Kind::whole) return writeAll(fd_, entry);
    if (kind_ == Kind::pipe && entry.size() <= PIPE_BUF) {
      const std::shared_lock guard(lock_);
      return writeAll(fd_, entry);
    }
    const std::lock_guard guard(lock_);
    writeAll(fd_, entry);
  }

 private:
  enum class Kind { whole, pipe, locked, stream };

  static Kind kindOf(int fd) {
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0) return Kind::stream;
    if (S_ISREG(status.st_mode)) return Kind::whole;
    if (S_ISFIFO(status.st_mode)) return Kind::pipe;
    if (S_ISCHR(status.st_mode) && !::isatty(fd)) return Kind::whole;
    return Kind::locked;
  }

  void writeToStream(const std::string& entry) {
    const std::lock_guard guard(lock_);
    // Holding the stream across both calls keeps another thread's entry out of this one's flush.
    flockfile(out_);
    const bool written = std::fwrite(entry.data(), 1, entry.size(), out_) == entry.size();
    const bool flushed = std::fflush(out_) == 0;
    const int error = errno;
    funlockfile(out_);
    if (!written || !flushed) throwWriteFailure(error);
  }

  std::FILE* out_;
  int fd_;
  Kind kind_;
  std::once_flag flushed_;
  EntryLock lock_;
};

}  // namespace

std::string logEntry(const Request& request, std::string_view captured, const Parameters& parameters,
                     const Answer& answer, std::chrono::nanoseconds elapsed) {
  std::string entry;
  entry.reserve(256 + request.path.size() + captured.size());
  appendColoured(entry, methodColour(request.method), request.method);
  entry += ' ';
  entry += withControlsEscaped(request.path);
  entry += '\n';
  if (!parameters.empty()) {
    appendColoured(entry, white, "  Params: ");
    entry += parameterList(parameters);
    entry += '\n';
  }
  if (!captured.empty() && isValidUtf8(captured)) {
    appendColoured(entry, white, "  Request Body: ");
    entry += withControlsEscaped(captured);
    entry += '\n';
  }
  appendColoured(entry, white, "  Accept: ");
  if (const std::string* accept = request.headers.find("Accept")) entry += withControlsEscaped(*accept);
  entry += '\n';
  const std::string code = std::to_string(answer.code);
  appendColoured(entry, white, "  Status: ");
  appendColoured(entry, statusColour(code), code + " " + answer.reason);
  entry += ' ';
  entry += elapsedText(elapsed);
  entry += '\n';
  return entry;
}

Application requestLogLayer(Application inner, std::FILE* out) {
  return [inner = std::move(inner), writer = std::make_shared<EntryWriter>(out)](const Request& request) {
    const std::string_view captured = capturedBody(request);
    const Parameters parameters = loggedParameters(request, captured);
    const auto start = std::chrono::system_clock::now();
    Answer answer = inner(request);
    const auto end = std::chrono::system_clock::now();
    // Written before the answer is handed on, so every routed answer is logged.
    writer->write(logEntry(request, captured, parameters, answer,
                             std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)));
    return answer;
  };
}

}  // namespace site
