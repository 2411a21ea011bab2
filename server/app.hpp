// The one model that the HTTP layer, the two layers, the routes and the screening share.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii.hpp"

namespace site {

// An ordered header list; names keep the letter case they were added in and compare without it.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Returns the value of the first field named |name|, if any.
  const std::string* find(std::string_view name) const {
    for (const auto& [n, v] : fields_)
      if (equalsIgnoringCase(n, name)) return &v;
    return nullptr;
  }
  std::string* find(std::string_view name) {
    for (auto& [n, v] : fields_)
      if (equalsIgnoringCase(n, name)) return &v;
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  void pushFront(std::string name, std::string value) {
    makeRoom();
    fields_.insert(fields_.begin(), Field{std::move(name), std::move(value)});
  }
  void pushBack(std::string name, std::string value) {
    makeRoom();
    fields_.emplace_back(std::move(name), std::move(value));
  }
  // Removes every field named |name|.
  void eraseAll(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
  }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  const Field& operator[](std::size_t i) const { return fields_[i]; }

 private:
  // Every list of a request or an answer is built field by field; room for the usual few at once
  // spares the vector its growth by doubling.
  void makeRoom() {
    if (fields_.capacity() == 0) fields_.reserve(8);
  }

  std::vector<Field> fields_;
};

struct Request {
  std::string method;  // as sent, letter case included
  std::string path;    // the target up to its first "?", not decoded
  std::string query;   // the target after its first "?", not decoded; empty when there is none
  Headers headers;
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1, 20 for HTTP/2
  // The body's length when the request announced it; empty for a chunked body.
  std::optional<std::uint64_t> bodyLength;
  // The whole body, when the HTTP layer read it before dispatch (a known length it could afford).
  std::string body;
  bool bodyRead = false;
};

// A text fixed for the life of the process, with its gzip form made on first demand.
struct ConstantText {
  explicit ConstantText(std::string t) : text(std::move(t)) {}
  const std::string text;
  mutable std::once_flag gzipOnce;
  mutable std::string gzipped;
};

// An answer body: either bytes of its own or a constant shared by every answer that sends it.
// A constant body points into the application that made it, which must outlive the answer.
class Body {
 public:
  Body() = default;
  explicit Body(std::string owned) : owned_(std::move(owned)) {}
  explicit Body(const ConstantText& constant) : constant_(&constant) {}
  // Returns a body over |bytes|, which must outlive every answer that sends it (a constant's gzip form).
  static Body borrowed(std::string_view bytes) {
    Body b;
    b.borrowed_ = bytes;
    b.isBorrowed_ = true;
    return b;
  }

  std::string_view bytes() const {
    if (constant_) return constant_->text;
    return isBorrowed_ ? borrowed_ : std::string_view(owned_);
  }
  const ConstantText* constant() const { return constant_; }
  bool empty() const { return bytes().empty(); }

 private:
  std::string owned_;
  const ConstantText* constant_ = nullptr;
  std::string_view borrowed_;
  bool isBorrowed_ = false;
};

struct Answer {
  int code = 200;
  std::string reason = "OK";
  Headers headers;
  Body body;

  // Puts the pair in front of the header list; never replaces a header.
  void addHeader(std::string name, std::string value) {
    headers.pushFront(std::move(name), std::move(value));
  }
  void status(int newCode, std::string newReason) {
    code = newCode;
    reason = std::move(newReason);
  }
  void html(Body b) { setBody(std::move(b), "text/html; charset=utf-8"); }
  void text(Body b) { setBody(std::move(b), "text/plain; charset=utf-8"); }
  void html(std::string t) { html(Body(std::move(t))); }
  void text(std::string t) { text(Body(std::move(t))); }

 private:
  void setBody(Body b, const char* type) {
    if (!headers.contains("Content-Type")) headers.pushBack("Content-Type", type);
    body = std::move(b);
  }
};

using Application = std::function<Answer(const Request&)>;

}  // namespace site
