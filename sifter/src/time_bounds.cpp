// The time range of a selection: its bounds as the user wrote them, and the one step that
// places a line's date against them, which every iterator of a range (forward, backward, over
// a log set) takes for each line.

#include "time_bounds.hpp"

#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_iterator.hpp>

#include "date_finder.hpp"

namespace orvex {

namespace {

bool is_given(const std::optional<std::string>& bound) { return bound && !bound->empty(); }

}  // namespace

DateTime end_of_day_if_midnight(DateTime until) {
  const auto day = std::chrono::floor<std::chrono::days>(until);
  if (until != day) return until;
  // The last microsecond of the day, not 23:59:59 sharp: event dates carry fractions of a
  // second, and the events of the day's last second belong to the day too.
  return until + std::chrono::days{1} - std::chrono::microseconds{1};
}

TimeBounds read_time_bounds(const std::optional<std::string>& since,
                            const std::optional<std::string>& until) {
  const DateTime now = local_now();
  return {is_given(since) ? parse_user_datetime(*since, now) : kSmallestDateTime,
          end_of_day_if_midnight(is_given(until) ? parse_user_datetime(*until, now)
                                                 : kLargestDateTime)};
}

OrvexEventIterator::RangePlace OrvexEventIterator::place_in_range(const EventFile::Line& line,
                                                                  DateTime since, DateTime until) {
  std::optional<std::string_view> date_text = find_date(line.text);
  if (!date_text) {
    // Undated lines are no events of a range; those that are not even JSON are damage.
    if (has_damage_reporter() && (!line.text.empty() || line.too_long || line.hole)) {
      judge_unplaced(line);
    }
    return RangePlace::none;
  }
  DateTime date;
  try {
    date = parse_iso_datetime(*date_text);
  } catch (const ValueError&) {
    if (!report_unplaced(line, Damage::Kind::unreadable_date, base::quoted(*date_text))) throw;
    return RangePlace::none;
  }
  const RangePlace place = date < since   ? RangePlace::before
                           : date > until ? RangePlace::after
                                          : RangePlace::inside;
  note_range_place(place);
  return place;
}

}  // namespace orvex
