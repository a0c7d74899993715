#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <orvex/event_iterator.hpp>

namespace orvex {

// The recent events of a stream, which cannot be read from its end: the events of its last
// `count` complete lines (ended by LF, or by a run of NUL bytes), oldest first, as
// OrvexRecentEventIterator selects them in a file. The stream is read forwards once, the last
// `count` lines kept as they pass, so memory follows the lines kept, not the stream; the events
// come once the stream has ended (or, kept for a follower, once it has nothing more to read for
// now: see EventFile::read_only_ready). An unfinished last line is never read. Each line is
// trimmed of ASCII white space before decoding; line numbers count from where the stream was
// when the iterator got it.
class ORVEX_SIFTER_API OrvexStreamRecentEventIterator : public OrvexEventIterator {
 public:
  // Reads `stream` from where it stands; a count of 0 or less selects nothing.
  OrvexStreamRecentEventIterator(OpenEventFile stream, std::int64_t count);
  ~OrvexStreamRecentEventIterator() override;

  // The event of the next kept line that decodes and passes the filters, or std::nullopt at the
  // end. The first call reads the stream. Throws UnicodeDecodeError for a kept line that is not
  // UTF-8 without a damage reporter, OSError when reading fails, KeyboardInterrupt when a
  // termination signal arrives while the stream is read.
  std::optional<OrvexEvent> next() override;

 private:
  struct Kept {
    std::string text;  // followed by EventFile::kPadding NUL bytes
    std::size_t size = 0;
    EventFile::Line line;
  };
  [[gnu::visibility("hidden")]] void read_stream();

  std::int64_t count_;
  bool read_ = false;
  std::deque<Kept> kept_;
  std::string held_;  // the text of the line given out last
};

}  // namespace orvex
