#include <orvex/stream_recent_event_iterator.hpp>

#include <utility>

namespace orvex {

OrvexStreamRecentEventIterator::OrvexStreamRecentEventIterator(OpenEventFile stream,
                                                               std::int64_t count)
    : OrvexEventIterator(std::move(stream)), count_(count) {
  // Lines end at LF alone, as the backward scan of a file counts them; each is checked for
  // UTF-8 once trimmed.
  file_.set_mode(EventFile::Mode::binary);
}

OrvexStreamRecentEventIterator::~OrvexStreamRecentEventIterator() = default;

void OrvexStreamRecentEventIterator::read_stream() {
  read_ = true;
  if (count_ <= 0) return;
  const auto most = static_cast<std::uint64_t>(count_);
  while (std::optional<EventFile::Line> line = file_.read_line(/*take_unfinished=*/false)) {
    Kept kept;
    if (kept_.size() == most) {
      // The oldest line goes; its buffer serves the new one.
      kept = std::move(kept_.front());
      kept_.pop_front();
    }
    kept.size = line->text.size();
    kept.text.assign(line->text);
    // The fast parser may read a little past the text.
    kept.text.append(EventFile::kPadding, '\0');
    kept.line = *line;
    kept_.push_back(std::move(kept));
  }
}

std::optional<OrvexEvent> OrvexStreamRecentEventIterator::next() {
  if (!file_.is_open() || pass_over()) return std::nullopt;
  if (!read_) read_stream();
  while (!kept_.empty()) {
    Kept kept = std::move(kept_.front());
    kept_.pop_front();
    EventFile::Line line = kept.line;
    // The text lives on in `held_` while the caller looks at line().
    held_ = std::move(kept.text);
    line.text = std::string_view(held_.data(), kept.size);
    if (std::optional<OrvexEvent> event = decode_and_filter(checked_line(line, true))) {
      return event;
    }
  }
  // What is left of the stream (an unfinished line, what comes later) is a follower's.
  end_pass(/*at_end_of_file=*/true);
  return std::nullopt;
}

}  // namespace orvex
