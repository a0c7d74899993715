#pragma once

// What is read: the inputs of a run, each one described once (its argument, the log it reads,
// its kind, its label, its damage notices and the iterator that reads it), all of them opened
// by open_inputs(), the one place that decides what kind of input an argument is and which
// iterator reads it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <orvex/event_iterator.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/field_query.hpp>
#include <orvex/viewer_options.hpp>

#include "input/temp_folder.hpp"
#include "print/damage_notices.hpp"
#include "print/printer.hpp"

namespace orvex {

// What every iterator of a run is given: the filters of the options, and what the printer
// reads of each event.
struct Reading {
  std::vector<std::string> priority, source;  // empty: no filter
  std::optional<EventPattern> pattern;        // -g
  std::vector<FieldQuery> where;              // -w
  Printer::Needs needs;
  std::chrono::microseconds slack{0};  // of a time range
  // Each event's zone hints are kept, for its moment: several inputs merged by time, dates
  // shown in another zone than they were written in, or times compared by value (--by).
  bool zone_hints = false;

  // The filters of `options` (which must have been checked: a bad pattern throws
  // PatternError, a bad query QueryError), for `printer`.
  static Reading of(const OrvexViewerOptions& options, const Printer& printer);
  // Sets the filters, the decoding and the damage reporter on `iterator`.
  void apply(OrvexEventIterator& iterator, DamageReporter* reporter) const;
};

// One input of a run.
struct Input {
  std::filesystem::path argument;  // as given on the command line
  std::filesystem::path file;      // the log read: the unpacked copy of a report archive
  // A report archive: read from its copy, which nobody writes (so never followed). Its copy
  // lies below `folder`.
  bool report = false;
  std::filesystem::path folder;
  // The report's host name for an archive, the file name otherwise; made unique among the
  // inputs by the path given.
  std::string label;
  // What goes before each of its events when several inputs are merged (Printer::prefix).
  std::string prefix;
  std::unique_ptr<DamageNotices> notices;
  // Null when the selection takes nothing of this input (the last lines of a merge are all of
  // other inputs).
  std::unique_ptr<OrvexEventIterator> iterator;
  // What the lines its first pass read held (list_events() fills it in).
  LineTally tally;
};

// The inputs of a run and the private folder that holds what was unpacked for them.
struct OpenInputs {
  std::vector<Input> inputs;
  std::unique_ptr<TempFolder> temp;  // null when no report archive was given
};

// Opens watch_file and more_files of `options`, in that order: each report archive (told by its
// file-name suffix) unpacked into the private temporary folder (several of them side by side,
// on up to `jobs` threads), then each input's iterator made for the selection (with its
// rotated files as one log under `rotated`), given `reading` and its damage notices on
// `notices`. With `for_follower` the iterators of logs keep their file at the end of the pass
// for a follower. Throws the first failure in argument order (an archive's before any log's):
// what unpacking a report throws, then what opening a log throws; the temporary folder is
// removed before the error leaves.
OpenInputs open_inputs(const OrvexViewerOptions& options, const Reading& reading,
                       std::ostream& notices, bool for_follower);

// True when `path` is read as a report archive.
bool is_report_archive(const std::filesystem::path& path);

}  // namespace orvex
