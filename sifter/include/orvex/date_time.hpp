#pragma once

// Zone-less, microsecond-exact date-times and instants, and the readers of date text: a strict
// ISO 8601 reader for the dates written in the event file (the wall-clock reading, and the
// offset when the text gives one), the syslog form of a DATE field, and a lenient reader for
// the bounds a user types, which tells a wall-clock reading from an instant.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <orvex/sifter_export.hpp>

namespace orvex {

using DateTime = std::chrono::local_time<std::chrono::microseconds>;
// A moment on the UTC time line, to the microsecond.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// The smallest and largest date-times, 0001-01-01 00:00:00.000000 and
// 9999-12-31 23:59:59.999999; they stand for absent bounds.
inline constexpr DateTime kSmallestDateTime{
    std::chrono::local_days{std::chrono::year{1} / std::chrono::January / 1}};
inline constexpr DateTime kLargestDateTime{
    std::chrono::local_days{std::chrono::year{9999} / std::chrono::December / 31} +
    std::chrono::hours{23} + std::chrono::minutes{59} + std::chrono::seconds{59} +
    std::chrono::microseconds{999999}};

// Reads an ISO 8601 date-time as event files write it:
//   date   YYYY-MM-DD, YYYYMMDD, YYYY-Www, YYYY-Www-D, or YYYY and YYYY-MM (these two take no
//          time); missing parts take their lowest value
//   then optionally exactly one separator character (any) and a time:
//   time   hh, hh:mm, hhmm, hh:mm:ss, hhmmss; after the seconds a fraction after "." or ","
//          (digits past the sixth are ignored); 24:00 is midnight of the next day
//   zone   optionally after the time: Z, +HH:MM, +HHMM, +HH (or with "-"); dropped, the
//          wall-clock reading is kept
// Throws ValueError quoting the text when it is anything else or names no real date-time.
ORVEX_SIFTER_API DateTime parse_iso_datetime(std::string_view text);

// An event date as its text gives it: the wall-clock reading, and the offset from UTC when the
// text has one ("Z" is +00:00).
struct StoredDate {
  DateTime wall;
  std::optional<std::chrono::seconds> offset;
  // The instant, for a date with an offset.
  Instant instant() const { return Instant{wall.time_since_epoch()} - *offset; }
};

// Reads what parse_iso_datetime reads, keeping the offset. Throws as it does.
ORVEX_SIFTER_API StoredDate parse_stored_date(std::string_view text);

// The syslog form of a date, without a year: "Dec  3 00:12:38" (a month's English abbreviation
// in any case, a day of one or two digits after one or two spaces, hh:mm:ss, optionally a
// fraction after "."). Returns the month (1-12), the day and the time of day, or std::nullopt
// for any other text. The day is checked against the month only once a year is chosen.
struct YearlessDate {
  unsigned month = 1, day = 1;
  std::chrono::microseconds time{0};
};
ORVEX_SIFTER_API std::optional<YearlessDate> parse_yearless_date(std::string_view text) noexcept;

// The year a yearless date is given: with `near`, the date of an earlier line, the one of the
// years around it that puts the date nearest to it (so Dec 31 after Jan 1 falls a year back, and
// Jan 1 after Dec 31 a year on); without, the latest year that does not put it more than a day
// after `now`. std::nullopt when no such year makes a real date (Feb 29), or the year would leave
// 1-9999.
ORVEX_SIFTER_API std::optional<DateTime> place_yearless_date(const YearlessDate& date,
                                                             std::optional<DateTime> near,
                                                             DateTime now);

// Reads a date-time as a user writes it, relative to `now` (the local wall-clock time):
//   ISO      2024-03-05, 20240305, either with " " or "T" and a time hh:mm[:ss[.ffffff]] and an
//            optional zone (Z, UTC, GMT, +HH:MM, +HHMM, +HH), which is dropped
//   numeric  2024/03/05, 2024.03.05 (a four-digit year first: year, month, day);
//            with slashes month first unless the first number cannot be a month: 03/05/2024,
//            03/05 (this year) are 5 March; with dots always day first, as the viewer's
//            summary writes dates: 05.03.2024, 5.3.2024, 05.03 (this year) are 5 March
//   named    March 5 2024, 5 Mar 2024, Mar 5, 2024, Mar 5th (this year); months in full or
//            abbreviated, any letter case
//   time     10:00, 10:00:30.5, 10:00 PM, 10pm, in any order with a date
//   words    now, today, yesterday, tomorrow (the last three at 00:00, or at a time given
//            after them: "yesterday 10:00")
//   relative -2h, +30min, -3d, 1 week ago, 2 hours ago; units s, sec, second, min, minute, h,
//            hour, d, day, w, week, singular or plural
//   unix     @SECONDS: whole seconds since 1970-01-01 00:00:00 UTC, optionally negative
//            (@1733687211, @-86400; no fraction, no "+"), as the local wall-clock time of that
//            instant; alone, with no other word
// A date alone means 00:00:00 of that date, a time alone that time on the day of `now`.
// Throws ValueError quoting the text when it cannot be read or is out of range.
ORVEX_SIFTER_API DateTime parse_user_datetime(std::string_view text, DateTime now);

// A date-time as the user wrote it, told apart by what it names: an instant when the text gives
// a zone or offset (Z, UTC, GMT, +03:00), is @SECONDS, now or a relative form (-2h, 3 days ago);
// otherwise a wall-clock reading (a date, a time, today, yesterday 10:00 ...).
struct UserTime {
  DateTime wall;  // as parse_user_datetime reads it
  std::optional<Instant> instant;
  // The text gave a zone: a date-time with a time of day, which an --until rule may move.
  bool zoned = false;
};
// `now` is the current instant, `local_now` its wall-clock reading in the viewer's zone.
// Throws as parse_user_datetime does.
ORVEX_SIFTER_API UserTime read_user_time(std::string_view text, Instant now, DateTime local_now);

// The local wall-clock time now, to the microsecond.
ORVEX_SIFTER_API DateTime local_now();

// Durations as --slack takes them: a number and a unit (s, min, h, d, w, as the relative dates
// write them; "90s", "15min", "1h", "2 hours"), or 0. Throws ValueError quoting the text for
// anything else, or a duration over 10000 days.
ORVEX_SIFTER_API std::chrono::microseconds parse_duration(std::string_view text);

}  // namespace orvex
