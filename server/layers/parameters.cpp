#include "server/layers/parameters.hpp"

#include <optional>

#include "text/ascii.hpp"
#include "text/percent_decoding.hpp"

namespace site {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// A header value of the shape `head; name=value; name="quoted value"`: the head, then the
// parameters with lower-cased names, quoted strings unescaped.
struct HeaderValue {
  std::string_view head;
  Parameters parameters;

  const std::string* parameter(std::string_view name) const {
    for (const auto& [n, v] : parameters)
      if (n == name) return &v;
    return nullptr;
  }
};

HeaderValue parseHeaderValue(std::string_view text) {
  HeaderValue value;
  std::size_t i = text.find(';');
  value.head = trim(text.substr(0, i));
  while (i < text.size()) {
    ++i;  // the ";"
    while (i < text.size() && isSpace(text[i])) ++i;
    const std::size_t nameEnd = text.find_first_of("=;", i);
    std::string name = lowercase(trim(text.substr(i, nameEnd - i)));
    i = nameEnd;
    std::string parameter;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && isSpace(text[i])) ++i;
      if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          parameter.push_back(text[i]);
        }
        i = text.find(';', i);
      } else {
        const std::size_t end = text.find(';', i);
        parameter = trim(text.substr(i, end - i));
        i = end;
      }
    }
    if (!name.empty()) value.parameters.emplace_back(std::move(name), std::move(parameter));
  }
  return value;
}

// One part of a multipart body, split into its header block and its content.
struct Part {
  std::string_view headers;
  std::string_view content;
};

const std::string_view crlf = "\r\n";

// Returns where the delimiter that ends a part starts, at or after |from|: a delimiter counts only
// when the close mark "--" or padding and a line break follow it, so text that merely begins like
// one stays in the part.
std::size_t nextDelimiter(std::string_view body, std::string_view delimiter, std::size_t from) {
  for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
    std::size_t after = at + delimiter.size();
    if (body.substr(after).starts_with("--")) return at;
    while (after < body.size() && isSpace(body[after])) ++after;
    if (body.substr(after).starts_with(crlf)) return at;
  }
  return std::string_view::npos;
}

// Returns the parts between the delimiters of |body|; a part that its delimiter does not close
// (a body cut short) is left out.
std::vector<Part> multipartParts(std::string_view body, std::string_view boundary) {
  std::vector<Part> parts;
  const std::string delimiter = "\r\n--" + std::string(boundary);
  const std::string_view dashBoundary = std::string_view(delimiter).substr(crlf.size());
  std::size_t at = 0;
  // The first delimiter may open the body, without the line break before it.
  if (body.starts_with(dashBoundary)) {
    at = dashBoundary.size();
  } else {
    at = nextDelimiter(body, delimiter, 0);
    if (at == std::string_view::npos) return parts;
    at += delimiter.size();
  }
  for (;;) {
    if (body.substr(at).starts_with("--")) return parts;  // the close delimiter
    while (at < body.size() && isSpace(body[at])) ++at;   // transport padding
    if (!body.substr(at).starts_with(crlf)) return parts;
    at += crlf.size();
    const std::size_t end = nextDelimiter(body, delimiter, at);
    if (end == std::string_view::npos) return parts;
    const std::string_view part = body.substr(at, end - at);
    if (part.starts_with(crlf)) {
      parts.push_back(Part{{}, part.substr(crlf.size())});
    } else if (const std::size_t blank = part.find("\r\n\r\n"); blank != std::string_view::npos) {
      parts.push_back(Part{part.substr(0, blank), part.substr(blank + 4)});
    }
    at = end + delimiter.size();
  }
}

// Returns the value of the header |name| in a part's header block, or nothing.
std::optional<std::string_view> partHeader(std::string_view headers, std::string_view name) {
  while (!headers.empty()) {
    const std::size_t end = headers.find(crlf);
    const std::string_view line = headers.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(trim(line.substr(0, colon)), name))
      return trim(line.substr(colon + 1));
    if (end == std::string_view::npos) break;
    headers.remove_prefix(end + crlf.size());
  }
  return std::nullopt;
}

}  // namespace

std::string formDecode(std::string_view text) { return percentDecode(text, true); }

Parameters urlEncodedParameters(std::string_view text) {
  Parameters parameters;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("&;");
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      parameters.emplace_back(formDecode(piece.substr(0, equals)),
                              equals == std::string_view::npos ? std::string() : formDecode(piece.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parameters;
}

Parameters multipartParameters(std::string_view body, std::string_view boundary) {
  Parameters fields, files;
  for (const Part& part : multipartParts(body, boundary)) {
    const std::optional<std::string_view> disposition = partHeader(part.headers, "Content-Disposition");
    if (!disposition) continue;
    const HeaderValue value = parseHeaderValue(*disposition);
    const std::string* name = value.parameter("name");
    if (!equalsIgnoringCase(value.head, "form-data") || !name) continue;
    if (const std::string* fileName = value.parameter("filename"))
      files.emplace_back(*name, "FILE: " + *fileName);
    else
      fields.emplace_back(*name, std::string(part.content));
  }
  for (auto& file : files) fields.push_back(std::move(file));
  return fields;
}

Parameters formParameters(std::string_view contentType, std::string_view body) {
  const HeaderValue type = parseHeaderValue(contentType);
  if (equalsIgnoringCase(type.head, "application/x-www-form-urlencoded")) return urlEncodedParameters(body);
  if (equalsIgnoringCase(type.head, "multipart/form-data")) {
    const std::string* boundary = type.parameter("boundary");
    if (boundary && !boundary->empty()) return multipartParameters(body, *boundary);
  }
  return {};
}

}  // namespace site
