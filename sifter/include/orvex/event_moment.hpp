#pragma once

// The moment of an event: the instant its stored date stands for. A date with an offset ("Z",
// "+03:00") is an instant as it is. A date without one is a wall-clock reading of its file's
// zone: the offset of the nearest earlier line of the same file that had one, when that line
// starts at most kZoneReach bytes before it, else the viewer's zone. A DATE in the syslog form
// ("Dec  3 00:12:38") has no year: it takes the year that puts it nearest to the nearest earlier
// line of the file with a full date (within the same reach), else the latest year that does not
// put it more than a day after the viewer's clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <orvex/date_time.hpp>
#include <orvex/sifter_export.hpp>
#include <orvex/time_zone.hpp>

namespace orvex {

// How far back a line without an offset looks for one: far enough for any run of undated or
// zoneless lines a writer leaves, near enough that reading backwards stays a read of the tail.
inline constexpr std::uint64_t kZoneReach = std::uint64_t{1} << 20;

// What a line without an offset, or without a year, takes from the lines before it.
struct ZoneHints {
  std::optional<std::chrono::seconds> offset;  // of the nearest earlier line with one
  std::optional<DateTime> dated;               // the wall clock of the nearest one with a year
  friend bool operator==(const ZoneHints&, const ZoneHints&) = default;
};

struct EventMoment {
  DateTime wall;                // as stored; a syslog date with its year
  std::chrono::seconds offset;  // as stored, else from the hints, else the viewer's zone's
  bool stored_offset = false;   // the text gave the offset
  Instant instant() const { return Instant{wall.time_since_epoch()} - offset; }
};

// The moment of `date_text` (the text of a line's date field, as the time range finds it) for a
// line with `hints`; `local` is the viewer's zone and `now` its wall clock, for a yearless date
// with no earlier line to go by. std::nullopt when the text is neither ISO 8601 as the time range
// reads it nor the syslog form. Never throws.
ORVEX_SIFTER_API std::optional<EventMoment> read_moment(std::string_view date_text,
                                                        const ZoneHints& hints,
                                                        const TimeZone& local,
                                                        DateTime now) noexcept;

// The same for a raw event line: its last "ISODATE", else last "DATE" field.
ORVEX_SIFTER_API std::optional<EventMoment> event_line_moment(std::string_view line,
                                                              const ZoneHints& hints,
                                                              const TimeZone& local,
                                                              DateTime now) noexcept;
// The same, the hints asked of `hints` only for a date without an offset or a year. Throws
// what `hints` throws.
ORVEX_SIFTER_API std::optional<EventMoment> event_line_moment(
    std::string_view line, const std::function<const ZoneHints&()>& hints, const TimeZone& local,
    DateTime now);

// Follows the lines of one file in file order and gives each the hints of the lines before it.
class ORVEX_SIFTER_API ZoneTracker {
 public:
  // The hints for the line that starts at `offset`, from the lines noted before it.
  ZoneHints hints(std::uint64_t offset) const;
  // Notes the line that starts at `offset`, its date found in `line`.
  void note(std::uint64_t offset, std::string_view line);
  // Notes a line whose date text was read as `date`.
  void note(std::uint64_t offset, const StoredDate& date);
  void reset() { *this = ZoneTracker(); }
  // What `later`, a tracker of lines after those noted here, knows replaces what this one does.
  void take_later(const ZoneTracker& later);
  // Whether it knows a line with an offset and one with a year.
  bool complete() const noexcept { return offset_ && dated_; }

 private:
  std::optional<std::pair<std::uint64_t, std::chrono::seconds>> offset_;
  std::optional<std::pair<std::uint64_t, DateTime>> dated_;
};

class EventFile;

// A tracker that knows the lines of `file` before the line that starts at `offset`: they are
// read back, up to kZoneReach bytes. Throws what reading throws.
ORVEX_SIFTER_API ZoneTracker zone_tracker_before(const EventFile& file, std::uint64_t offset);

}  // namespace orvex
