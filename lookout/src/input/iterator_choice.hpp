#pragma once

// Which iterator reads one input for the options' selection: the one place that decides it, for
// every input of a run alike.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <orvex/event_iterator.hpp>
#include <orvex/reverse_event_iterator.hpp>
#include <orvex/viewer_options.hpp>

namespace orvex {

// The local calendar date `days_back` days before today, as YYYY-MM-DD. Throws ValueError when
// that date has no four-digit year.
std::string local_date_text(std::int64_t days_back);

// True when the selection of `args` is read from the end backwards: newest first (reverse), or
// for the newest events alone (last).
bool reads_backwards(const OrvexViewerOptions& args);

// True when `args` selects the last lines (count), no earlier rule holding.
bool selects_last_lines(const OrvexViewerOptions& args);

// The selection of `args` for reading newest first: the same choice as the forward iterators,
// the first rule that holds winning.
ReverseSelection reverse_selection(const OrvexViewerOptions& args);

// A new iterator on `file` for the selection of `args`, the first rule that holds winning:
// since or until (a time range); days_back (from the local date that many days ago); today;
// all; count (the last lines); otherwise today's events. Read backwards (reads_backwards) the
// same selection newest first. No filter is set. Throws what the iterator's constructor throws, and
// ValueError for a days_back out of range.
std::unique_ptr<OrvexEventIterator> choose_iterator(const OrvexViewerOptions& args,
                                                    const std::filesystem::path& file);

// The same choice for a stream, read forwards from where it stands: the last lines are kept as
// they pass (OrvexStreamRecentEventIterator). A selection read backwards is not offered here:
// such a stream is read from its copy (spool_stream). Throws ValueError for a bound that cannot
// be read or a days_back out of range.
std::unique_ptr<OrvexEventIterator> choose_stream_iterator(const OrvexViewerOptions& args,
                                                           OpenEventFile stream);

}  // namespace orvex
