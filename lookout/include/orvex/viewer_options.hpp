#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// The options record that the front end fills from the command line. The viewer keeps no
// defaults of its own. A field "holds" when it is not empty, not false and not zero.
struct OrvexViewerOptions {
  std::filesystem::path watch_file;           // the event file, or a report archive
  std::vector<std::string> priority, source;  // filters; empty: unset
  bool follow = false;                        // then print events appended to the file
  bool follow_name = false;                   // follow by name; implies follow; not for archives
  std::int64_t poll_ms = 0;                   // follow mode's poll interval; 0: its default
  std::optional<std::string> since, until;    // a time range; empty text counts as unset
  std::int64_t days_back = 0;                 // events from the local date this many days ago
  bool today = false, all = false;
  std::int64_t count = 0;             // the events of the last this many lines
  std::optional<std::string> format;  // formatter options, passed on unchanged
  bool more_info = false, raw = false, nocolor = false, iso_date = false;
  // Additions: keep only events some text value of which matches `grep` (a PCRE2 pattern,
  // case-insensitive when it has no upper-case letter unless `case_sensitive`); print each
  // event as one line of JSON, members in stored order, instead of the formatter's layouts.
  std::optional<std::string> grep;
  bool case_sensitive = false;
  // Field queries (FIELD=VALUE, FIELD!=VALUE, FIELD~PATTERN; see FieldQueries): those on one
  // field are alternatives, those on different fields all must hold; with the other filters as
  // AND. A pattern follows the case rule of grep.
  std::vector<std::string> where;
  bool json = false;
  // The same selection newest first, read backwards from the end of the file (not with follow).
  bool reverse = false;
  // Several inputs: the event logs or report archives after watch_file, merged with it by event
  // date; each summary line or key/value block is then preceded by its input's label.
  std::vector<std::filesystem::path> more_files;
  // Read the rotated files beside the log (beside the log inside a report archive too), oldest
  // first, then the log itself, as one log.
  bool rotated = false;
  // Worker threads: for a whole listing (--all) of one input, and for decoding and filtering
  // the inputs of a merge; 1 keeps everything on one thread.
  unsigned jobs = 2;
  // Instead of the events, an overview of them: totals, counts by priority and by type, and a
  // timeline, as text `columns` characters wide (coloured unless nocolor), or with json as one
  // JSON object. Not with follow: the overview is written at the end of the first pass.
  bool stats = false;
  unsigned columns = 80;
  // How a time range ends (OrvexEventIterator::set_range_slack): zero, the first line past its
  // end; otherwise once the log has moved on past it by more than this.
  std::chrono::microseconds slack{0};
  // Dates shown in UTC (utc), or in the zone of the time-zone database named `tz`, instead of
  // the stored wall clock; machine-readable dates keep their offsets either way.
  bool utc = false;
  std::string tz;
};

}  // namespace orvex
