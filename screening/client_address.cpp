#include "screening/client_address.hpp"

#include <immintrin.h>

#include <cstring>

#include "screening/quoted_form.hpp"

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

// Both searches below compare a block of start positions at once against the needle's first
// and last byte and check the few candidates byte by byte (no call, so the loop stays in
// registers). On a list of 2,000 addresses that is about five times faster than memmem, whose
// cost is almost the whole of what screening adds to a page request.

bool matchesAt(const char* at, std::string_view needle) {
  std::size_t k = 1;
  while (k < needle.size() && at[k] == needle[k]) ++k;
  return k == needle.size();
}

bool tailContains(const char* p, std::size_t from, std::size_t starts, std::string_view needle) {
  for (std::size_t i = from; i < starts; ++i)
    if (p[i] == needle[0] && matchesAt(p + i, needle)) return true;
  return false;
}

__attribute__((target("avx2"))) bool containsAvx2(std::string_view text, std::string_view needle) {
  const std::size_t n = needle.size(), starts = text.size() - n + 1;
  const char* p = text.data();
  const __m256i first = _mm256_set1_epi8(needle[0]), last = _mm256_set1_epi8(needle[n - 1]);
  std::size_t i = 0;
  for (; i + 32 <= starts; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + n - 1));
    auto mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    for (; mask; mask &= mask - 1)
      if (matchesAt(p + i + __builtin_ctz(mask), needle)) return true;
  }
  return tailContains(p, i, starts, needle);
}

bool containsSse2(std::string_view text, std::string_view needle) {
  const std::size_t n = needle.size(), starts = text.size() - n + 1;
  const char* p = text.data();
  const __m128i first = _mm_set1_epi8(needle[0]), last = _mm_set1_epi8(needle[n - 1]);
  std::size_t i = 0;
  for (; i + 16 <= starts; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; mask; mask &= mask - 1)
      if (matchesAt(p + i + __builtin_ctz(mask), needle)) return true;
  }
  return tailContains(p, i, starts, needle);
}

bool haveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}

}  // namespace

bool isTorClient(std::string_view address, std::string_view exitListText) {
  if (address.empty()) return true;
  if (address.size() > exitListText.size()) return false;
  return haveAvx2() ? containsAvx2(exitListText, address) : containsSse2(exitListText, address);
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
