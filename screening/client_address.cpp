#include "screening/client_address.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "text/quoted_form.hpp"

namespace site {

AddressHeaderValues addressHeaderValues(const Request& request) {
  AddressHeaderValues values;
  for (std::size_t i = 0; i < addressHeaders.size(); ++i)
    if (const std::string* v = request.headers.find(addressHeaders[i])) values[i] = *v;
  return values;
}

std::string clientAddress(const AddressHeaderValues& values) {
  for (const auto& value : values) {
    if (!value) continue;
    std::string quoted = quotedFormOfText(*value);
    return quoted.substr(1, quoted.size() - 2);
  }
  return "NO_IP";
}

namespace {

// The search compares a block of start positions at once against the needle's first and last
// byte and checks the few candidates byte by byte (no call, so the loop stays in registers). On a
// list of 2,000 addresses that is about five times faster than memmem, whose cost is almost the
// whole of what screening adds to a page request. A block is as wide as the processor's vectors;
// the positions after the last whole block, and all of them on a processor whose vectors this file
// does not know, go one at a time.

bool matchesAt(const char* at, std::string_view needle) {
  std::size_t k = 1;
  while (k < needle.size() && at[k] == needle[k]) ++k;
  return k == needle.size();
}

struct OnePosition {
  static constexpr std::size_t width = 1;
  explicit OnePosition(std::string_view needle) : first(needle.front()), last(needle.back()), lastAt(needle.size() - 1) {}
  // Returns a bit for each position of the block at |at| whose first and last byte match.
  unsigned candidates(const char* at) const { return at[0] == first && at[lastAt] == last; }
  char first, last;
  std::size_t lastAt;
};

#if defined(__SSE2__)
struct SixteenPositions {
  static constexpr std::size_t width = 16;
  explicit SixteenPositions(std::string_view needle)
      : first(_mm_set1_epi8(needle.front())), last(_mm_set1_epi8(needle.back())), lastAt(needle.size() - 1) {}
  unsigned candidates(const char* at) const {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + lastAt));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
  }
  __m128i first, last;
  std::size_t lastAt;
};
#endif

#if defined(__x86_64__) || defined(__i386__)
// Compiled for AVX2 whatever the build targets, and only run where the processor has it.
struct ThirtyTwoPositions {
  static constexpr std::size_t width = 32;
  [[gnu::target("avx2")]] explicit ThirtyTwoPositions(std::string_view needle)
      : first(_mm256_set1_epi8(needle.front())), last(_mm256_set1_epi8(needle.back())), lastAt(needle.size() - 1) {}
  [[gnu::target("avx2")]] unsigned candidates(const char* at) const {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + lastAt));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
  }
  __m256i first, last;
  std::size_t lastAt;
};
#endif

// Returns whether |needle| starts at a position of |text| from |from| on, |Block::width| positions
// at a time and the rest one at a time.
template <typename Block>
bool containsFrom(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t starts = text.size() - needle.size() + 1;
  const Block block(needle);
  std::size_t i = from;
  for (; i + Block::width <= starts; i += Block::width)
    for (unsigned mask = block.candidates(text.data() + i); mask; mask &= mask - 1)
      if (matchesAt(text.data() + i + __builtin_ctz(mask), needle)) return true;
  if constexpr (Block::width == 1) return false;
  else return containsFrom<OnePosition>(text, needle, i);
}

#if defined(__x86_64__) || defined(__i386__)
// Flattened, so that the whole search is compiled here for AVX2.
[[gnu::target("avx2"), gnu::flatten]] bool containsAvx2(std::string_view text, std::string_view needle) {
  return containsFrom<ThirtyTwoPositions>(text, needle, 0);
}

bool haveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

bool contains(std::string_view text, std::string_view needle) {
#if defined(__x86_64__) || defined(__i386__)
  if (haveAvx2()) return containsAvx2(text, needle);
#endif
#if defined(__SSE2__)
  return containsFrom<SixteenPositions>(text, needle, 0);
#else
  return containsFrom<OnePosition>(text, needle, 0);
#endif
}

}  // namespace

bool isTorClient(std::string_view address, std::string_view exitListText) {
  if (address.empty()) return true;
  if (address.size() > exitListText.size()) return false;
  return contains(exitListText, address);
}

bool isListed(const Request& request, ExitListText& exitListText) {
  // Only the first present header counts, so the later lookups are skipped.
  for (const std::string_view name : addressHeaders) {
    if (const std::string* v = request.headers.find(name)) {
      AddressHeaderValues values;
      values[0] = *v;
      return isTorClient(clientAddress(values), exitListText.get());
    }
  }
  return isTorClient("NO_IP", exitListText.get());
}

}  // namespace site
