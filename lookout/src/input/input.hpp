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
#include <orvex/event_viewer.hpp>
#include <orvex/field_query.hpp>
#include <orvex/log_set_iterator.hpp>
#include <orvex/store_url.hpp>
#include <orvex/viewer_options.hpp>

#include "input/spool.hpp"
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
  std::filesystem::path argument;  // as given on the command line, or as found in a folder
  // The log read: the unpacked copy of a report archive, the copy of a stream read backwards;
  // for a stream read as it comes, the argument.
  std::filesystem::path file;
  InputKind kind = InputKind::log;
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
  // What feeds a stream (a compressed log's decompressor, a database's answer), and the copy of
  // a stream read backwards: both outlive the readers of what they hold.
  std::unique_ptr<PartStream> decompressed;
  // A database table read as a stream of its rows' lines (--from).
  std::optional<StoreUrl> store;
  Spool spool;
  // Null when the selection takes nothing of this input (the last lines of a merge are all of
  // other inputs, or the input was left out as damaged).
  std::unique_ptr<OrvexEventIterator> iterator;
  // A stream whose first pass read its copy: the stream itself, for a follower to read on.
  std::optional<OpenEventFile> stream;
  // Left out, one of several inputs, because it could not be read (an archive that cannot be
  // unpacked, a corrupt compressed log): said in a notice, and the run ends with status 1.
  bool failed = false;
  // What the lines its first pass read held (list_events() fills it in).
  LineTally tally;
};

// The inputs of a run and the private folder that holds what was unpacked for them.
struct OpenInputs {
  std::vector<Input> inputs;
  std::unique_ptr<TempFolder> temp;  // null when no report archive was given
  // Something of the inputs was left out (a folder that could not be read): the run ends with
  // status 1, as for an input left out.
  bool incomplete = false;
};

// Opens watch_file and more_files of `options`, in that order, each as its kind says
// (input_kind): a folder stands for the event logs below it, each an input labelled by the
// name of its folder; each report archive is unpacked into the private temporary folder
// (several of them side by side, on up to `jobs` threads); a stream, or the stream of a
// compressed log, is read as it comes, or first copied (spool_stream) when the selection reads
// backwards; then each input's iterator is made for the selection (with its rotated files as
// one log under `rotated`), given `reading` and its damage notices on `notices`. With
// `for_follower` the iterators of logs keep their file at the end of the pass for a follower,
// and a stream is read as far as its writer has written. Throws the first failure in argument
// order (an archive's before any log's): what unpacking a report throws, then what opening a
// log throws; the temporary folder is removed before the error leaves. Of several inputs, a
// report that cannot be unpacked (ReadError, KeyError) and a compressed log that cannot be
// decompressed are left out (`failed`) with a notice naming them instead. A folder below which
// no log is found throws FileNotFoundError saying what was looked for.
OpenInputs open_inputs(const OrvexViewerOptions& options, const Reading& reading,
                       std::ostream& notices, bool for_follower);

// True when `path` is read as a report archive.
bool is_report_archive(const std::filesystem::path& path);

// After its stream ended: a notice, and the input marked failed, when a compressed log's data
// was corrupt or cut short. Waits for nothing when the stream has not ended.
void check_decompression(Input& input, const EventFile& stream);

}  // namespace orvex
