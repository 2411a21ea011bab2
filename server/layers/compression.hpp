// The outermost layer: gzip for clients that accept it, and "Vary" on every answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/app.hpp"

namespace site {

// Returns whether an "Accept-Encoding" |value| accepts gzip with a quality above zero.
bool acceptsGzip(std::string_view value);

// Returns the quality, in thousandths, of one "Accept-Encoding" item's |parameters| ("q=0.5"),
// or nothing when they are no valid quality.
std::optional<int> qualityValue(std::string_view parameters);

// Returns whether answers of |contentType| are worth compressing.
bool isCompressibleType(std::string_view contentType);

// Returns |headers| with "Accept-Encoding" recorded in their first "Vary" header.
Headers addVaryAcceptEncoding(Headers headers);

// Returns |bytes| deflated in gzip format at level 1; throws std::runtime_error when zlib fails.
std::string gzip(std::string_view bytes);

struct GzipSettings {
  // Applies only to answers that state a "Content-Length"; shorter ones go out as they are.
  std::uint64_t minimumLength;
  bool (*isCompressible)(std::string_view contentType);
};

inline constexpr GzipSettings gzipSettings{860, isCompressibleType};

// Returns |inner| behind the compression layer.
Application compressionLayer(const GzipSettings& settings, Application inner);

}  // namespace site
