#include <orvex/reverse_event_iterator.hpp>

#include <algorithm>

#include <orvex/errors.hpp>

#include "backward_line_reader.hpp"
#include "time_bounds.hpp"

namespace orvex {

OrvexReverseEventIterator::OrvexReverseEventIterator(const std::filesystem::path& event_file_path,
                                                     ReverseSelection selection)
    : OrvexReverseEventIterator(event_file_path, selection, BackwardLineReader::kBlockSize) {}

OrvexReverseEventIterator::OrvexReverseEventIterator(const std::filesystem::path& event_file_path,
                                                     const ReverseSelection& selection,
                                                     std::size_t block_size)
    : LineSourceIterator(event_file_path), kind_(selection.kind) {
  using Kind = ReverseSelection::Kind;
  if (kind_ == Kind::recent) lines_left_ = selection.count;
  if (kind_ == Kind::time_range) {
    // The same reading of the bounds, end-of-day rule included, as the forward iterator's.
    const TimeBounds bounds = read_time_bounds(selection.since, selection.until);
    scan_ = std::make_unique<RangeScan>(bounds, /*backward=*/true);
    if (bounds.has_instant()) set_zone_hints(true);
    read_range_backwards();
  }
  // The recent-events iterator reads lines as bytes up to each LF and trims them; the other
  // two read them in text mode.
  const auto ends =
      kind_ == Kind::recent ? BackwardLineReader::LineEnds::lf : BackwardLineReader::LineEnds::text;
  reader_ = std::make_unique<BackwardLineReader>(file_, file_.size(), ends, block_size);
}

OrvexReverseEventIterator::~OrvexReverseEventIterator() = default;

DateTime OrvexReverseEventIterator::date_since() const noexcept {
  return scan_ ? scan_->bounds().since.wall : kSmallestDateTime;
}

DateTime OrvexReverseEventIterator::date_until() const noexcept {
  return scan_ ? scan_->bounds().until.wall : kLargestDateTime;
}

std::optional<OrvexEvent> OrvexReverseEventIterator::next() {
  while (std::optional<EventFile::Line> line = next_line()) {
    if (std::optional<OrvexEvent> event = decode_and_filter(*line)) return event;
  }
  return std::nullopt;
}

std::optional<EventFile::Line> OrvexReverseEventIterator::next_line(bool check_utf8) {
  if (!file_.is_open()) return std::nullopt;
  std::optional<EventFile::Line> line;
  switch (kind_) {
    case ReverseSelection::Kind::all:
      line = line_of_all(check_utf8);
      break;
    case ReverseSelection::Kind::recent:
      line = line_of_recent();
      break;
    case ReverseSelection::Kind::time_range:
      line = line_of_time_range();
      break;
  }
  if (!line) {
    if (kind_ == ReverseSelection::Kind::time_range) settle_range_damage(false);
    reader_.reset();
    file_.close();
  }
  return line;
}

std::optional<std::uint64_t> OrvexReverseEventIterator::lines_ahead() const {
  if (kind_ != ReverseSelection::Kind::recent) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(lines_left_, 0));
}

std::optional<ZoneHints> OrvexReverseEventIterator::line_hints() const {
  if (!tracks_zones()) return std::nullopt;
  return noted_hints();
}

std::optional<EventFile::Line> OrvexReverseEventIterator::line_of_all(bool check_utf8) {
  const EventFile::Line* peeked = reader_->peek();
  if (peeked == nullptr) return std::nullopt;
  EventFile::Line line;
  if (!check_utf8 && has_damage_reporter()) {
    // Left to the decoder's parser, which checks it anyway, as a forward read leaves it.
    line = *peeked;
    line.unchecked = true;
  } else {
    line = checked_line(*peeked, false);
  }
  reader_->pop();
  note_line_backward(line);
  return line;
}

std::optional<EventFile::Line> OrvexReverseEventIterator::line_of_recent() {
  while (lines_left_ > 0) {
    const EventFile::Line* peeked = reader_->peek();
    if (peeked == nullptr) break;
    if (!peeked->ended) {  // an unfinished last line is not one of the last complete lines
      reader_->pop();
      continue;
    }
    // Checked after trimming, its bad byte counted from the start of the whole line: a
    // decoder could only check the trimmed text.
    const EventFile::Line line = checked_line(*peeked, true);
    reader_->pop();
    --lines_left_;
    note_line_backward(line);
    return line;
  }
  return std::nullopt;
}

std::optional<EventFile::Line> OrvexReverseEventIterator::line_of_time_range() {
  while (const EventFile::Line* peeked = reader_->peek()) {
    const EventFile::Line line = checked_line(*peeked, false);
    // Taken before it is judged: a date that cannot be read raises with the line behind it, and
    // a later call goes on with the line before it.
    reader_->pop();
    const RangePlace place = place_in_range(line, *scan_);
    if (place == RangePlace::end) break;  // the mirror of the forward scan's end past the range
    if (place == RangePlace::inside) return line;
  }
  return std::nullopt;
}

}  // namespace orvex
