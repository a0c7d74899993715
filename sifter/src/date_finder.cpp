// A hand-written finder is used instead of a regular-expression engine because it runs on
// every line of a time-range scan. It looks for the fixed text DATE" and checks
// around each hit. That yields the pattern's matches in order because:
// - a match starts with "DATE" or "ISODATE", so it contains DATE" at a fixed distance from its
//   start (1 or 4 bytes); the byte before the D tells which key it is, and at most one fits;
// - DATE" cannot overlap itself, so hits come at least 5 bytes apart and the match starts they
//   imply come in the same order as the hits;
// - after the key nothing can backtrack: \s* cannot take the ':' or the '"' that follows it,
//   and [^"]+ ends at the first quote. A hit that fails its tail is simply passed over.
// Matches of the pattern cannot overlap either (a match's value holds no quote, and a key
// starts with one), so the scan goes on after each match's value.

#include "date_finder.hpp"

#include <cstring>

#include <base/ascii.hpp>
#include <base/find.hpp>

namespace orvex {

std::optional<std::string_view> find_date(std::string_view line) noexcept {
  static constexpr char kNeedle[] = "DATE\"";
  constexpr std::size_t kNeedleSize = sizeof(kNeedle) - 1;
  const char* data = line.data();
  const std::size_t size = line.size();
  std::optional<std::string_view> last_isodate, last;
  std::size_t from = 0;
  std::size_t floor = 0;  // a key starts here or later: the quote before is the last value's
  while (size - from >= kNeedleSize) {
    const std::size_t found =
        base::find_text(line.substr(from), std::string_view(kNeedle, kNeedleSize));
    if (found == std::string_view::npos) break;
    const std::size_t at = from + found;
    from = at + kNeedleSize;
    const bool is_isodate = at >= floor + 4 && std::memcmp(data + at - 4, "\"ISO", 4) == 0;
    const bool is_key = is_isodate || (at >= floor + 1 && data[at - 1] == '"');
    if (!is_key) continue;
    std::size_t i = from;
    while (i < size && base::is_space(data[i])) ++i;
    if (i == size || data[i] != ':') continue;
    ++i;
    while (i < size && base::is_space(data[i])) ++i;
    if (i == size || data[i] != '"') continue;
    const std::size_t value = i + 1;
    if (value >= size) continue;
    const void* close = std::memchr(data + value, '"', size - value);
    if (close == nullptr) continue;
    const std::size_t value_end = static_cast<const char*>(close) - data;
    if (value_end == value) continue;
    last = line.substr(value, value_end - value);
    if (is_isodate) last_isodate = last;
    from = floor = value_end + 1;
  }
  return last_isodate ? last_isodate : last;
}

}  // namespace orvex
