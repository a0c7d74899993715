#pragma once

#include <optional>
#include <string_view>

namespace orvex {

// Finds the date field of a raw event line before any decoding, among the matches of the
// pattern
//   "(ISODATE|DATE)"\s*:\s*"([^"]+)"
// (\s being space, tab, LF, VT, FF, CR): the last one whose key is ISODATE, else the last one,
// and returns its second group, the text between the value's quotes, as a view into `line`.
// That is the date the event shows: decoding keeps the last value of a key named twice, and the
// summary reads ISODATE before DATE. Returns std::nullopt when the line has no match.
std::optional<std::string_view> find_date(std::string_view line) noexcept;

}  // namespace orvex
