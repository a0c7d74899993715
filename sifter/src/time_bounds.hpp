#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <orvex/date_time.hpp>
#include <orvex/event_file.hpp>
#include <orvex/event_iterator.hpp>
#include <orvex/time_zone.hpp>

namespace orvex {

// One end of a time range: a wall-clock reading, compared with the wall clock an event's date
// shows (as written, its offset not applied), or an instant, compared with the instant of the
// event's date (see event_moment.hpp).
struct RangeBound {
  DateTime wall;  // the reading as written (for an instant, as parse_user_datetime reads it)
  std::optional<Instant> instant;
};

struct TimeBounds {
  RangeBound since, until;
  // Whether a bound names an instant, so that events are placed by their instants.
  bool has_instant() const noexcept { return since.instant || until.instant; }
};

// The bounds of a time range as the user wrote them, read with read_user_time against one
// reading of the clock: an absent or empty bound is open; an upper bound that is a date at
// exactly midnight, or a zoned date-time at midnight of its zone, runs to the day's last
// microsecond, while @SECONDS, now and the relative forms name the moment they name. Throws
// ValueError quoting a bound it cannot read.
TimeBounds read_time_bounds(const std::optional<std::string>& since,
                            const std::optional<std::string>& until);

// `until`, moved to the last microsecond of its day when it is exactly midnight.
DateTime end_of_day_if_midnight(DateTime until);

// One read of a time range in one direction: its bounds, and what tells when the range has ended
// there (see OrvexEventIterator::set_range_slack).
class RangeScan {
 public:
  RangeScan(TimeBounds bounds, bool backward);

  const TimeBounds& bounds() const noexcept { return bounds_; }
  bool backward() const noexcept { return backward_; }
  // The viewer's zone, for dates without an offset against an instant.
  const TimeZone& local() const noexcept { return local_; }

  // A dated line has been placed: `past` the end the read goes towards, by `distance`, or not.
  // With `slack` zero the first line past ends the range. Returns true when the range ends at
  // this line.
  bool ends(bool past, std::chrono::microseconds distance,
            std::chrono::microseconds slack) noexcept;
  // After a line past the end: remember it for the notice, once.
  void remember_past(const EventFile::Line& line, std::string_view date_text);
  // The line past the end that lines inside the range followed, to be reported now, once.
  struct Past {
    EventFile::Line line;
    std::string date;
  };
  std::optional<Past> take_notice(bool inside);

  // Whether the read has begun (a forward read of a file first looks for where to begin).
  bool begun = false;
  // Lines read since the last look at the interrupt flag.
  unsigned skipped = 0;

 private:
  TimeBounds bounds_;
  bool backward_;
  TimeZone local_;
  int run_ = 0;  // dated lines read in a row past the end by more than the slack
  std::optional<Past> past_;
  bool noticed_ = false;
};

}  // namespace orvex
