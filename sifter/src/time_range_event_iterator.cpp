#include <orvex/time_range_event_iterator.hpp>

#include <utility>

#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

#include "time_bounds.hpp"

namespace orvex {

namespace {

// Lines read between two looks at the interrupt flag: a scan of a large file that selects
// nothing still stops promptly on SIGINT.
constexpr unsigned kInterruptStride = 4096;

}  // namespace

OrvexTimeRangeEventIterator::OrvexTimeRangeEventIterator(
    const std::filesystem::path& event_file_path, std::optional<std::string> date_since,
    std::optional<std::string> date_until)
    : OrvexEventIterator(event_file_path) {
  const TimeBounds bounds = read_time_bounds(date_since, date_until);
  scan_ = std::make_unique<RangeScan>(bounds, /*backward=*/false);
  if (bounds.has_instant()) set_zone_hints(true);
}

OrvexTimeRangeEventIterator::OrvexTimeRangeEventIterator(OpenEventFile open_file,
                                                         std::optional<std::string> date_since,
                                                         std::optional<std::string> date_until)
    : OrvexEventIterator(std::move(open_file)) {
  const TimeBounds bounds = read_time_bounds(date_since, date_until);
  scan_ = std::make_unique<RangeScan>(bounds, /*backward=*/false);
  if (bounds.has_instant()) set_zone_hints(true);
}

OrvexTimeRangeEventIterator::~OrvexTimeRangeEventIterator() = default;

DateTime OrvexTimeRangeEventIterator::date_since() const noexcept {
  return scan_->bounds().since.wall;
}

DateTime OrvexTimeRangeEventIterator::date_until() const noexcept {
  return scan_->bounds().until.wall;
}

DateTime OrvexTimeRangeEventIterator::adjust_end_date(DateTime date_until) {
  return end_of_day_if_midnight(date_until);
}

std::optional<OrvexEvent> OrvexTimeRangeEventIterator::next() {
  if (pass_over()) return std::nullopt;
  unsigned skipped = 0;
  bool past_range = false;
  while (std::optional<EventFile::Line> line = file_.read_line(!keeps_file_at_end())) {
    if (++skipped == kInterruptStride) {
      skipped = 0;
      check_interrupt();
    }
    const RangePlace place = place_in_range(*line, *scan_);
    if (place == RangePlace::end) {
      past_range = true;
      break;
    }
    if (place != RangePlace::inside) continue;
    if (std::optional<OrvexEvent> event = decode_and_filter(*line)) return event;
  }
  settle_range_damage(/*at_end_of_file=*/!past_range);
  if (past_range && keeps_file_at_end() && file_.is_stream()) {
    // A stream cannot be opened afresh at its end: what is there now is passed over instead.
    while (file_.read_block(/*whole_lines=*/true)) {
    }
    past_range = false;
  }
  // Stopped at the upper bound, the pass has not seen the end: a follower starts afresh.
  end_pass(/*at_end_of_file=*/!past_range);
  return std::nullopt;
}

}  // namespace orvex
