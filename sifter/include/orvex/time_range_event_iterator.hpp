#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <orvex/date_time.hpp>
#include <orvex/line_source_iterator.hpp>

namespace orvex {

// Iterate over events occurring within a specific time range: in file order, the events whose
// date lies between the two bounds, both inclusive. The date of a line is the value of its
// last "ISODATE" field, else of its last "DATE" field (the date the event shows), found in the
// raw line before any decoding, so lines outside the range are never decoded; lines without
// such a field are never shown. The file is taken to be in chronological order: the first
// dated line later than the upper bound ends the iteration (whatever it holds) and the rest of
// the file is not read; with a slack (set_range_slack) the range ends only once the log has
// moved on past it. Likewise a large file is not read from its start: the read begins at a
// place found by bisection over the file's bytes, each probe judged by a window of dated lines
// all earlier than the lower bound by more than the slack; an event dated inside the range
// that stands, out of order by more than the slack, among lines well before it is not seen
// (a slack as long as the log's span reads everything).
//
// A bound written as a plain date or time is compared with the wall clock an event's date
// shows, its offset not applied. A bound that names an instant (a zone or offset such as Z or
// +03:00, @SECONDS, now, -2h, 3 days ago) is compared with the instant of each event's date
// (see event_moment.hpp), and the iterator keeps zone hints for that.
class ORVEX_SIFTER_API OrvexTimeRangeEventIterator : public LineSourceIterator {
 public:
  // Opens `event_file_path` and reads the bounds with read_user_time against the clock; an
  // absent or empty bound is open. An upper bound that is a date at exactly midnight (in its
  // zone, for a zoned one) is moved to 23:59:59.999999 of that day, so a date alone includes
  // its whole day.
  // Throws FileNotFoundError, PermissionError, OSError for the file (first), then ValueError
  // quoting a bound that cannot be read.
  explicit OrvexTimeRangeEventIterator(const std::filesystem::path& event_file_path,
                                       std::optional<std::string> date_since = {},
                                       std::optional<std::string> date_until = {});
  // The same over `open_file` (a stream, say), read from where it stands. Throws ValueError
  // quoting a bound that cannot be read.
  OrvexTimeRangeEventIterator(OpenEventFile open_file, std::optional<std::string> date_since,
                              std::optional<std::string> date_until);
  ~OrvexTimeRangeEventIterator() override;

  // The next event in range that decodes and passes the filters, or std::nullopt at the end,
  // which closes the file; a further call signals the end again. A stream kept for a follower
  // (set_keep_file_at_end) is read on past the upper bound to what its writer has written so
  // far, unshown, so that the follower starts where a file's follower would: at the end.
  // Throws ValueError quoting a date value that is not ISO 8601 (the file stays open, after
  // that line), UnicodeDecodeError for a line that is not UTF-8, OSError when reading fails,
  // KeyboardInterrupt when SIGINT arrives during a long scan.
  std::optional<OrvexEvent> next() override;
  // The lines inside the range (see LineSourceIterator), the damage among the lines the range
  // reads reported as next() reports it. Throws what next() throws but for the decoding.
  std::optional<EventFile::Line> next_line(bool check_utf8 = true) override;
  std::optional<ZoneHints> line_hints() const override;

  // The bounds in force, after the end-of-day adjustment of the upper one, as wall-clock
  // readings (a zoned bound as written, @SECONDS and the relative forms in the local zone).
  DateTime date_since() const noexcept;
  DateTime date_until() const noexcept;

 private:
  [[gnu::visibility("hidden")]] static DateTime adjust_end_date(DateTime date_until);
  // A large regular file read from its start: the read begins instead at a place found by
  // bisection, before which every line lies before the range (the log being in time order
  // within the slack).
  [[gnu::visibility("hidden")]] void begin_within();

  std::unique_ptr<RangeScan> scan_;
};

}  // namespace orvex
