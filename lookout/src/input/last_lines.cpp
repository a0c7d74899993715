#include "input/last_lines.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>

#include <orvex/date_time.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_moment.hpp>
#include <orvex/recent_event_iterator.hpp>
#include <orvex/time_zone.hpp>

namespace orvex {

namespace {

// Reads the places of the last lines of a file (see last_line_places).
class LastLineReader : public OrvexRecentEventIterator {
 public:
  using OrvexRecentEventIterator::OrvexRecentEventIterator;

  // The places of the lines selected, oldest first, and the index of the first dated one: the
  // instants of their dates, as the merge reads them.
  std::vector<Instant> places(std::optional<std::size_t>& first_dated) {
    const std::vector<std::uint64_t> starts = find_positions();
    std::vector<Instant> places;
    if (starts.size() < 2) return places;
    places.reserve(starts.size() - 1);
    const TimeZone local = TimeZone::local();
    const DateTime now = local_now();
    Instant place{kSmallestDateTime.time_since_epoch()};
    ZoneTracker zones = zone_tracker_before(file_, starts.front());
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      if (file_.tell() != starts[i]) file_.seek(static_cast<std::int64_t>(starts[i]), SEEK_SET);
      std::optional<EventFile::Line> line = file_.read_line();
      if (!line) break;  // cut short since the scan
      const ZoneHints hints = zones.hints(line->offset);
      zones.note(line->offset, line->text);
      if (std::optional<EventMoment> moment = event_line_moment(line->text, hints, local, now)) {
        place = std::max(place, moment->instant());
        if (!first_dated) first_dated = i;
      }
      places.push_back(place);
    }
    return places;
  }

  // The offset of the last dated line among those selected.
  std::optional<std::chrono::seconds> last_offset() {
    std::optional<std::chrono::seconds> offset;
    const std::vector<std::uint64_t> starts = find_positions();
    const TimeZone local = TimeZone::local();
    const DateTime now = local_now();
    if (starts.size() < 2) return offset;
    ZoneTracker zones = zone_tracker_before(file_, starts.front());
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      if (file_.tell() != starts[i]) file_.seek(static_cast<std::int64_t>(starts[i]), SEEK_SET);
      std::optional<EventFile::Line> line = file_.read_line();
      if (!line) break;
      const ZoneHints hints = zones.hints(line->offset);
      zones.note(line->offset, line->text);
      if (std::optional<EventMoment> moment = event_line_moment(line->text, hints, local, now)) {
        offset = moment->offset;
      }
    }
    return offset;
  }
};

// The places of the last `count` complete lines of `file`, oldest first, every line counted
// (blank and damaged ones too, as the last-lines selection counts them). A line without a
// readable date, and one dated earlier than a line before it, takes the place of the line
// before it, so the places never go back in time. For the first lines, when they are undated,
// up to kLookBack lines before them are read for a date; lines with none there are the
// earliest of all.
std::vector<Instant> last_line_places(const std::filesystem::path& file, std::int64_t count) {
  constexpr std::int64_t kLookBack = 4096;
  for (std::int64_t extra = 0;;
       extra = std::min(kLookBack, std::max<std::int64_t>(64, extra * 4))) {
    std::optional<std::size_t> first_dated;
    const std::int64_t asked =
        count > std::numeric_limits<std::int64_t>::max() - extra ? count : count + extra;
    std::vector<Instant> places = LastLineReader(file, asked).places(first_dated);
    const std::size_t first_counted =
        places.size() > static_cast<std::uint64_t>(count) ? places.size() - count : 0;
    // Counts near the largest have no more lines to look back at.
    const bool whole_file =
        places.size() < static_cast<std::uint64_t>(asked) || (extra > 0 && asked == count);
    if ((first_dated && *first_dated <= first_counted) || whole_file || extra == kLookBack) {
      places.erase(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(first_counted));
      return places;
    }
  }
}

}  // namespace

bool offsets_differ(const std::vector<std::filesystem::path>& inputs) {
  std::optional<std::chrono::seconds> seen;
  for (const std::filesystem::path& input : inputs) {
    std::optional<std::chrono::seconds> offset;
    try {
      offset = LastLineReader(input, 16).last_offset();
    } catch (const Error&) {
      continue;  // the listing reports what cannot be read
    }
    if (!offset) continue;
    if (seen && *seen != *offset) return true;
    seen = offset;
  }
  return false;
}

std::vector<std::int64_t> last_lines_per_input(const std::vector<std::filesystem::path>& inputs,
                                               std::int64_t count) {
  std::vector<std::vector<Instant>> places;
  places.reserve(inputs.size());
  for (const std::filesystem::path& input : inputs) {
    places.push_back(last_line_places(input, count));
  }
  std::vector<std::size_t> left(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) left[i] = places[i].size();
  std::vector<std::int64_t> taken(inputs.size(), 0);
  for (std::int64_t n = 0; n < count; ++n) {
    std::optional<std::size_t> latest;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (left[i] == 0) continue;
      if (!latest || places[i][left[i] - 1] >= places[*latest][left[*latest] - 1]) latest = i;
    }
    if (!latest) break;
    --left[*latest];
    ++taken[*latest];
  }
  return taken;
}

}  // namespace orvex
