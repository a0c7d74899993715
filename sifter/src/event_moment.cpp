#include <orvex/event_moment.hpp>

#include <algorithm>

#include <orvex/errors.hpp>

#include "date_finder.hpp"
#include "zone_look_back.hpp"

namespace orvex {

namespace {

// A date without an offset of its own, read in the zone the hints give, else in `local`.
EventMoment zoned(DateTime wall, const ZoneHints& hints, const TimeZone& local) {
  if (hints.offset) return {wall, *hints.offset, false};
  const Instant at = local.to_instant(wall);
  return {wall,
          std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch() -
                                                           at.time_since_epoch()),
          false};
}

// The stored date of a text the time range reads, without the cost of an exception for the
// syslog form, which starts with a letter.
std::optional<StoredDate> stored_date(std::string_view text) noexcept {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  try {
    return parse_stored_date(text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<EventMoment> read_moment(std::string_view date_text, const ZoneHints& hints,
                                       const TimeZone& local, DateTime now) noexcept {
  if (std::optional<StoredDate> date = stored_date(date_text)) {
    if (date->offset) return EventMoment{date->wall, *date->offset, true};
    return zoned(date->wall, hints, local);
  }
  std::optional<YearlessDate> yearless = parse_yearless_date(date_text);
  if (!yearless) return std::nullopt;
  std::optional<DateTime> wall = place_yearless_date(*yearless, hints.dated, now);
  if (!wall) return std::nullopt;
  return zoned(*wall, hints, local);
}

std::optional<EventMoment> event_line_moment(std::string_view line, const ZoneHints& hints,
                                             const TimeZone& local, DateTime now) noexcept {
  std::optional<std::string_view> text = find_date(line);
  if (!text) return std::nullopt;
  return read_moment(*text, hints, local, now);
}

std::optional<EventMoment> event_line_moment(std::string_view line,
                                             const std::function<const ZoneHints&()>& hints,
                                             const TimeZone& local, DateTime now) {
  std::optional<std::string_view> text = find_date(line);
  if (!text) return std::nullopt;
  if (std::optional<StoredDate> date = stored_date(*text)) {
    if (date->offset) return EventMoment{date->wall, *date->offset, true};
    return zoned(date->wall, hints(), local);
  }
  return read_moment(*text, hints(), local, now);
}

ZoneHints ZoneTracker::hints(std::uint64_t offset) const {
  ZoneHints hints;
  if (offset_ && offset - offset_->first <= kZoneReach) hints.offset = offset_->second;
  if (dated_ && offset - dated_->first <= kZoneReach) hints.dated = dated_->second;
  return hints;
}

void ZoneTracker::note(std::uint64_t offset, std::string_view line) {
  std::optional<std::string_view> text = find_date(line);
  if (!text) return;
  if (std::optional<StoredDate> date = stored_date(*text)) note(offset, *date);
}

void ZoneTracker::take_later(const ZoneTracker& later) {
  if (later.offset_) offset_ = later.offset_;
  if (later.dated_) dated_ = later.dated_;
}

void ZoneTracker::note(std::uint64_t offset, const StoredDate& date) {
  dated_.emplace(offset, date.wall);
  if (date.offset) offset_.emplace(offset, *date.offset);
}

void ZoneLookBack::extend(std::uint64_t offset) {
  // Only the lines from the one last asked about (included) up to this one are new; what lies
  // below them is known. Blocks about that size: the lines between two events.
  const std::uint64_t span = offset - asked_;
  BackwardLineReader reader(
      file_, offset, BackwardLineReader::LineEnds::text,
      static_cast<std::size_t>(std::clamp<std::uint64_t>(span + 1, 256, 64 << 10)));
  std::deque<Found> newer;
  bool has_offset = false;
  while (const EventFile::Line* line = reader.peek()) {
    if (line->offset < asked_) break;
    const std::uint64_t at = line->offset;
    std::optional<std::string_view> text = find_date(line->text);
    std::optional<StoredDate> date = text ? stored_date(*text) : std::nullopt;
    reader.pop();
    if (!date) continue;
    newer.push_back({at, date->offset, date->wall});
    if (date->offset) {
      has_offset = true;
      break;  // the nearest of both kinds
    }
  }
  asked_ = offset;
  if (newer.empty()) return;
  // Later lines asked about are higher still: only the nearest of each kind can serve them.
  found_.assign(1, newer.front());
  if (has_offset) with_offset_.assign(1, newer.back());
  if (with_offset_.size() > 1) with_offset_.resize(1);
}

void ZoneLookBack::push_lowest(const Found& found) {
  found_.push_back(found);
  if (found.offset) with_offset_.push_back(found);
}

void ZoneLookBack::drop_from(std::uint64_t offset) {
  while (!found_.empty() && found_.front().at >= offset) found_.pop_front();
  while (!with_offset_.empty() && with_offset_.front().at >= offset) with_offset_.pop_front();
}

void ZoneLookBack::search(std::uint64_t offset) {
  if (reader_ && offset > asked_) {
    extend(offset);
    extended_ = true;
    return;
  }
  if (!reader_ || (extended_ && offset != asked_)) {
    // Small blocks: the line before is what is usually wanted.
    reader_ = std::make_unique<BackwardLineReader>(file_, offset,
                                                   BackwardLineReader::LineEnds::text, 16 << 10);
    found_.clear();
    with_offset_.clear();
    exhausted_ = false;
    extended_ = false;
  }
  asked_ = offset;
  drop_from(offset);
  while (!exhausted_ && (found_.empty() || with_offset_.empty())) {
    const EventFile::Line* line = reader_->peek();
    if (line == nullptr) {
      exhausted_ = true;
      break;
    }
    if (line->offset >= offset) {  // between the line asked about and the last one
      reader_->pop();
      continue;
    }
    if (offset - line->offset > kZoneReach) break;  // a line asked about later may reach it
    const std::uint64_t at = line->offset;
    std::optional<std::string_view> text = find_date(line->text);
    std::optional<StoredDate> date = text ? stored_date(*text) : std::nullopt;
    reader_->pop();
    if (date) push_lowest({at, date->offset, date->wall});
  }
}

ZoneTracker zone_tracker_before(const EventFile& file, std::uint64_t offset) {
  if (offset == 0) return {};
  return ZoneLookBack(file).tracker(offset);
}

ZoneHints ZoneLookBack::hints(std::uint64_t offset) { return tracker(offset).hints(offset); }

ZoneTracker ZoneLookBack::tracker(std::uint64_t offset) {
  search(offset);
  ZoneTracker tracker;
  // Note the lower of the two first, so that the nearest of each kind is kept.
  if (!with_offset_.empty()) {
    const Found& found = with_offset_.front();
    tracker.note(found.at, StoredDate{*found.dated, found.offset});
  }
  if (!found_.empty()) tracker.note(found_.front().at, StoredDate{*found_.front().dated, {}});
  return tracker;
}

}  // namespace orvex
