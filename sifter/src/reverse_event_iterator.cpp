#include <orvex/reverse_event_iterator.hpp>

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
    : OrvexEventIterator(event_file_path), kind_(selection.kind) {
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
  if (!file_.is_open()) return std::nullopt;
  std::optional<OrvexEvent> event;
  switch (kind_) {
    case ReverseSelection::Kind::all:
      event = next_of_all();
      break;
    case ReverseSelection::Kind::recent:
      event = next_of_recent();
      break;
    case ReverseSelection::Kind::time_range:
      event = next_of_time_range();
      break;
  }
  if (!event) {
    if (kind_ == ReverseSelection::Kind::time_range) settle_range_damage(false);
    reader_.reset();
    file_.close();
  }
  return event;
}

std::optional<OrvexEvent> OrvexReverseEventIterator::next_of_all() {
  while (const EventFile::Line* peeked = reader_->peek()) {
    const EventFile::Line line = checked_line(*peeked, false);
    reader_->pop();
    note_line_backward(line);
    if (std::optional<OrvexEvent> event = decode_and_filter(line)) return event;
  }
  return std::nullopt;
}

std::optional<OrvexEvent> OrvexReverseEventIterator::next_of_recent() {
  while (lines_left_ > 0) {
    const EventFile::Line* peeked = reader_->peek();
    if (peeked == nullptr) break;
    if (!peeked->ended) {  // an unfinished last line is not one of the last complete lines
      reader_->pop();
      continue;
    }
    const EventFile::Line line = checked_line(*peeked, true);
    reader_->pop();
    --lines_left_;
    note_line_backward(line);
    if (std::optional<OrvexEvent> event = decode_and_filter(line)) return event;
  }
  return std::nullopt;
}

std::optional<OrvexEvent> OrvexReverseEventIterator::next_of_time_range() {
  while (const EventFile::Line* peeked = reader_->peek()) {
    const EventFile::Line line = checked_line(*peeked, false);
    // Taken before it is judged: a date that cannot be read raises with the line behind it, and
    // a later call goes on with the line before it.
    reader_->pop();
    const RangePlace place = place_in_range(line, *scan_);
    if (place == RangePlace::end) break;  // the mirror of the forward scan's end past the range
    if (place != RangePlace::inside) continue;
    if (std::optional<OrvexEvent> event = decode_and_filter(line)) return event;
  }
  return std::nullopt;
}

}  // namespace orvex
