#include <orvex/time_range_event_iterator.hpp>

#include <utility>

#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

#include "date_finder.hpp"
#include "time_bounds.hpp"

namespace orvex {

namespace {

// Lines read between two looks at the interrupt flag: a scan of a large file that selects
// nothing still stops promptly on SIGINT.
constexpr unsigned kInterruptStride = 4096;

// A file smaller than this is read from its start: the scan costs less than the probes.
constexpr std::uint64_t kLeastBisected = 1 << 20;
// The bisection stops when the stretch left is this short.
constexpr std::uint64_t kFinestStretch = 64 << 10;
// A probe reads at most this much for its window of dated lines.
constexpr std::size_t kProbeBytes = 256 << 10;
// Zones lie within a day of UTC: a date without an offset against an instant is compared as
// if its zone were the farthest ahead.
constexpr std::chrono::hours kZoneReach{26};

// Whether the dated lines at a probe all lie well before the range: before its lower bound by
// more than the slack, so that (the log being in time order within the slack) no line before
// them lies inside. A probe is judged by a window of dated lines, never by one line alone, so
// that one forged or skewed line cannot steer the search; a window with too few dated lines
// says no.
class Probe {
 public:
  Probe(const RangeBound& since, std::chrono::microseconds slack) : since_(since), slack_(slack) {}

  bool all_before(const EventFile& file, std::uint64_t offset, std::uint64_t size) const {
    EventFile reader = file.another_reader();
    reader.keep_invalid_lines(true);
    if (!reader.seek_line_start(offset, size)) return false;
    int dated = 0;
    while (dated < OrvexEventIterator::kRangeWindow && reader.tell() < offset + kProbeBytes) {
      std::optional<EventFile::Line> line = reader.read_line(false, false);
      if (!line) break;
      std::optional<std::string_view> text = find_date(line->text);
      if (!text) continue;
      StoredDate date;
      try {
        date = parse_stored_date(*text);
      } catch (const ValueError&) {
        continue;
      }
      if (!before(date)) return false;
      ++dated;
    }
    return dated >= kLeastDated;
  }

 private:
  static constexpr int kLeastDated = 8;

  bool before(const StoredDate& date) const {
    if (!since_.instant) return date.wall < since_.wall - slack_;
    const Instant at =
        date.offset ? date.instant() : Instant{date.wall.time_since_epoch()} - kZoneReach;
    return at < *since_.instant - slack_;
  }

  RangeBound since_;
  std::chrono::microseconds slack_;
};

}  // namespace

void OrvexTimeRangeEventIterator::begin_within() {
  const RangeBound& since = scan_->bounds().since;
  if ((!since.instant && since.wall == kSmallestDateTime) || file_.is_stream() ||
      file_.tell() != 0 || !file_.is_regular()) {
    return;
  }
  const std::uint64_t size = file_.size();
  if (size < kLeastBisected) return;
  // The last place found whose window lies wholly before the range: the read begins there.
  const Probe probe(since, range_slack());
  std::uint64_t low = 0, high = size;
  while (high - low > kFinestStretch) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (probe.all_before(file_, middle, size)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  if (low == 0 || !file_.seek_line_start(low, size)) {
    file_.seek(0, SEEK_SET);
    return;
  }
  file_.number_from_here();
}

OrvexTimeRangeEventIterator::OrvexTimeRangeEventIterator(
    const std::filesystem::path& event_file_path, std::optional<std::string> date_since,
    std::optional<std::string> date_until)
    : LineSourceIterator(event_file_path) {
  const TimeBounds bounds = read_time_bounds(date_since, date_until);
  scan_ = std::make_unique<RangeScan>(bounds, /*backward=*/false);
  if (bounds.has_instant()) set_zone_hints(true);
}

OrvexTimeRangeEventIterator::OrvexTimeRangeEventIterator(OpenEventFile open_file,
                                                         std::optional<std::string> date_since,
                                                         std::optional<std::string> date_until)
    : LineSourceIterator(std::move(open_file)) {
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
  while (std::optional<EventFile::Line> line = next_line()) {
    if (std::optional<OrvexEvent> event = decode_and_filter(*line)) return event;
  }
  return std::nullopt;
}

std::optional<EventFile::Line> OrvexTimeRangeEventIterator::next_line(bool check_utf8) {
  if (pass_over()) return std::nullopt;
  if (!scan_->begun) {
    scan_->begun = true;
    begin_within();
  }
  bool past_range = false;
  while (std::optional<EventFile::Line> line = file_.read_line(!keeps_file_at_end(), check_utf8)) {
    if (++scan_->skipped == kInterruptStride) {
      scan_->skipped = 0;
      check_interrupt();
    }
    const RangePlace place = place_in_range(*line, *scan_);
    if (place == RangePlace::end) {
      past_range = true;
      break;
    }
    if (place == RangePlace::inside) return line;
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

std::optional<ZoneHints> OrvexTimeRangeEventIterator::line_hints() const {
  if (!tracks_zones()) return std::nullopt;
  return noted_hints();
}

}  // namespace orvex
