#pragma once

// Time zones: the rules that turn an instant into the wall-clock reading of a place and back.
//
//   TimeZone berlin = TimeZone::named("Europe/Berlin");
//   DateTime wall = berlin.to_wall(instant);            // what a Berlin clock showed
//   Instant again = berlin.to_instant(wall);            // the same instant
//
// A named zone is read from the system's time-zone database (the compiled files under
// /usr/share/zoneinfo, or the folder TZDIR names): its table of changes and, past the table, the
// rule the file ends with. The viewer's own zone follows TZ as the C library reads it (unset:
// /etc/localtime; empty: UTC; a zone name, ":name", a path, or a rule such as "EST5EDT").

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <orvex/date_time.hpp>
#include <orvex/sifter_export.hpp>

namespace orvex {

// Zone rules. Cheap to copy (the rules are shared); every operation is safe from several
// threads at once.
class ORVEX_SIFTER_API TimeZone {
 public:
  // UTC.
  TimeZone();
  static TimeZone utc() { return TimeZone(); }
  // The viewer's zone, as TZ says when this is called. Never throws: a TZ the reader does not
  // take is asked of the C library for each instant.
  static TimeZone local();
  // The zone of the database named `name` ("Europe/Berlin", "UTC", "Asia/Vladivostok").
  // Throws ValueError quoting the name when it names no readable zone file, or is not a plain
  // name (an absolute path, "..", a control character).
  static TimeZone named(std::string_view name);

  // The offset from UTC in force at `at`.
  std::chrono::seconds offset_at(Instant at) const;
  // The wall-clock reading at `at`.
  DateTime to_wall(Instant at) const { return DateTime{(at + offset_at(at)).time_since_epoch()}; }
  // The instant a clock of this zone reading `wall` stands for. A reading that a change of the
  // clock repeats (the hour after it goes back) is taken at its first occurrence; one that it
  // skips is read with the offset in force before the change.
  Instant to_instant(DateTime wall) const;

  // The name it was made from ("UTC" for UTC, "" for the viewer's zone).
  const std::string& name() const noexcept;

  struct Rules;  // the table and rule of a zone

 private:
  explicit TimeZone(std::shared_ptr<const Rules> rules);
  std::shared_ptr<const Rules> rules_;
};

// "+03:00", "-09:30", "+00:00"; seconds, when an offset has them, as "+00:19:32".
ORVEX_SIFTER_API std::string format_offset(std::chrono::seconds offset);

// `wall` as ISO 8601 text, "YYYY-MM-DDThh:mm:ss", then ".ffffff" when `fraction` is set, then
// `offset` as format_offset writes it.
ORVEX_SIFTER_API std::string format_iso_datetime(DateTime wall, std::chrono::seconds offset,
                                                 bool fraction);

}  // namespace orvex
