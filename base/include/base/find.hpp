#pragma once

// Finding a short text in a line, and comparing keys: the filters' look at raw lines, the date
// finder and the readers of members do it for every line read, where the C library's general
// search and comparison cost more than the rest of the line's handling.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvex::base {

// The offset of the first occurrence of `needle` in `text`, or std::string_view::npos. Sixteen
// places at a time are tried by their first and last byte; only those that match both are
// compared whole.
inline std::size_t find_text(std::string_view text, std::string_view needle) noexcept {
  const std::size_t n = text.size(), m = needle.size();
  if (m == 0) return 0;
  if (m > n) return std::string_view::npos;
  const char* data = text.data();
  if (m == 1) {
    const void* hit = std::memchr(data, needle[0], n);
    return hit == nullptr ? std::string_view::npos : static_cast<const char*>(hit) - data;
  }
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  std::size_t i = 0;
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + m - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + at + 1, needle.data() + 1, m - 2) == 0) return at;
      mask &= mask - 1;
    }
  }
  for (; i + m <= n; ++i) {
    if (data[i] == needle.front() && std::memcmp(data + i, needle.data(), m) == 0) return i;
  }
  return std::string_view::npos;
}

// Whether two keys of JSON members are equal. Keys are short: up to sixteen bytes are compared
// by two overlapping loads, without the call a comparison of unknown length makes.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 4 && n <= 8) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 4);
    std::memcpy(&a1, a.data() + n - 4, 4);
    std::memcpy(&b0, b.data(), 4);
    std::memcpy(&b1, b.data() + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n > 8 && n <= 16) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return a == b;
}

}  // namespace orvex::base
