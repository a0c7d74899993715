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

RangeBound read_bound(const std::optional<std::string>& text, Instant now, DateTime local,
                      bool until) {
  if (!is_given(text)) {
    return {until ? kLargestDateTime : kSmallestDateTime, std::nullopt};
  }
  const UserTime read = read_user_time(*text, now, local);
  if (!until) return {read.wall, read.instant};
  const DateTime wall = end_of_day_if_midnight(read.wall);
  if (!read.instant) return {wall, std::nullopt};
  // An instant of a date-time with a zone moves with its reading; @SECONDS, now and the
  // relative forms name a moment, not a day.
  if (read.zoned) return {wall, *read.instant + (wall - read.wall)};
  return {read.wall, read.instant};
}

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
  const DateTime local = local_now();
  const Instant now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return {read_bound(since, now, local, false), read_bound(until, now, local, true)};
}

RangeScan::RangeScan(TimeBounds bounds, bool backward)
    : bounds_(bounds),
      backward_(backward),
      local_(bounds.has_instant() ? TimeZone::local() : TimeZone::utc()) {}

bool RangeScan::ends(bool past, std::chrono::microseconds distance,
                     std::chrono::microseconds slack) noexcept {
  if (!past) {
    run_ = 0;
    return false;
  }
  if (slack.count() <= 0) return true;
  run_ = distance > slack ? run_ + 1 : 0;
  return run_ >= OrvexEventIterator::kRangeWindow;
}

void RangeScan::remember_past(const EventFile::Line& line, std::string_view date_text) {
  if (past_ || noticed_) return;
  past_ = Past{line, base::quoted(date_text)};
  past_->line.text = {};
}

std::optional<RangeScan::Past> RangeScan::take_notice(bool inside) {
  if (!inside || !past_ || noticed_) return std::nullopt;
  noticed_ = true;
  return std::move(past_);
}

OrvexEventIterator::RangePlace OrvexEventIterator::place_in_range(const EventFile::Line& line,
                                                                  RangeScan& scan) {
  std::optional<std::string_view> date_text = find_date(line.text);
  if (!date_text) {
    // Undated lines are no events of a range; those that are not even JSON are damage.
    if (has_damage_reporter() && (!line.text.empty() || line.too_long || line.hole)) {
      judge_unplaced(line);
    }
    return RangePlace::none;
  }
  StoredDate date;
  try {
    date = parse_stored_date(*date_text);
  } catch (const ValueError&) {
    if (!report_unplaced(line, Damage::Kind::unreadable_date, base::quoted(*date_text))) throw;
    return RangePlace::none;
  }
  // The hints of this line, before it is noted for the lines after it.
  ZoneHints hints;
  if (tracks_zones()) {
    if (scan.backward()) {
      note_line_backward(line, &date);
    } else {
      note_line(line, date);
    }
    hints = noted_hints();
  }
  const TimeBounds& bounds = scan.bounds();
  Instant instant{};
  if (bounds.has_instant()) {
    if (date.offset) {
      instant = date.instant();
    } else if (hints.offset) {
      instant = Instant{date.wall.time_since_epoch()} - *hints.offset;
    } else {
      instant = scan.local().to_instant(date.wall);
    }
  }
  // How far the date lies before the lower bound and after the upper one (positive: outside).
  auto beyond = [&](const RangeBound& bound, bool after) {
    const std::chrono::microseconds gap =
        bound.instant ? instant - *bound.instant : date.wall - bound.wall;
    return after ? gap : -gap;
  };
  const std::chrono::microseconds before = beyond(bounds.since, false);
  const std::chrono::microseconds after = beyond(bounds.until, true);
  const RangePlace place = before.count() > 0  ? RangePlace::before
                           : after.count() > 0 ? RangePlace::after
                                               : RangePlace::inside;
  const bool inside = place == RangePlace::inside;
  const bool past = place == (scan.backward() ? RangePlace::before : RangePlace::after);
  if (scan.ends(past, scan.backward() ? before : after, range_slack())) {
    note_range_place(RangePlace::end, false);
    return RangePlace::end;
  }
  if (past) scan.remember_past(line, *date_text);
  // The notice of the line past the end comes before the damage held since it.
  if (std::optional<RangeScan::Past> notice = scan.take_notice(inside)) {
    report_out_of_order(notice->line, std::move(notice->date));
  }
  note_range_place(place, past);
  return place;
}

}  // namespace orvex
