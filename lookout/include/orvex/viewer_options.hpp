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
  // Context: around each event that passes the filters, this many events of the selection
  // before and after it (whether they pass or not), groups apart by a line "--". Not for an
  // overview; JSON lines and CSV or TSV rows show the events that pass alone.
  std::int64_t context_before = 0, context_after = 0;
  bool json = false;
  // One row a event instead, under a header row: comma-separated (RFC 4180 quoting) or
  // tab-separated (tabs, line ends and backslashes escaped), one column for each of `fields`
  // (a field's name as -r shows it; "type" and "name" the localised ones; "INPUT" the input's
  // label; by default ISODATE, HOST, PRIORITY, type, name, user). A cell that a spreadsheet
  // would run as a formula gets a leading "'". On a terminal (`terminal`) cells are written
  // terminal-safe.
  bool csv = false, tsv = false;
  std::vector<std::string> fields;
  // With json, csv or tsv: rows for loading into a database instead, one level of columns
  // (FlatRows: the instant in UTC, host, program, priority and its level, the type key, the
  // localised type and name, user, uid, the input's label, its number there, and the stored
  // line as "raw").
  bool flat = false;
  bool terminal = false;
  // The same selection newest first, read backwards from the end of the file (not with follow).
  bool reverse = false;
  // Only the newest this many events that pass the filters within the selection, read backwards
  // as far as they need, and shown oldest first (newest first with reverse); 0: every event.
  std::int64_t last = 0;
  // Several inputs: the event logs or report archives after watch_file, merged with it by event
  // date; each summary line or key/value block is then preceded by its input's label.
  std::vector<std::filesystem::path> more_files;
  // Read the events from a ClickHouse table instead of watch_file (see StoreUrl): the
  // selection and the filters become the query, which the server runs.
  std::string from;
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
  // With stats, also a table of the events by the values of these fields (one, or two for
  // pairs): each value's count, share, first and last date, and for HOST the longest silence
  // and the time since the last event. The events are then counted on one thread.
  std::vector<std::string> by;
};

}  // namespace orvex
