/*
 * Maps the viewer options to the single iterator that reads one input, trying the same rules in
 * the same order everywhere: a since/until range, days_back, today, all, count, and today's events
 * when none is set. choose_iterator opens a file and, when reads_backwards holds, builds the
 * reverse iterator instead, handing it reverse_selection's version of those rules.
 * choose_stream_iterator repeats the forward rules for an already open stream, with a last-lines
 * iterator suited to streams. local_date_text turns a day count into the YYYY-MM-DD lower bound
 * that the date rules use.
 */
#include "input/iterator_choice.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include <orvex/all_events_iterator.hpp>
#include <orvex/errors.hpp>
#include <orvex/recent_event_iterator.hpp>
#include <orvex/reverse_event_iterator.hpp>
#include <orvex/stream_recent_event_iterator.hpp>
#include <orvex/time_range_event_iterator.hpp>

namespace orvex {

namespace {

// An empty string counts as absent, so an empty since or until falls through to the later rules.
bool holds(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

ReverseSelection reverse_selection(const OrvexViewerOptions& args) {
  if (holds(args.since) || holds(args.until)) {
    return ReverseSelection::time_range(args.since, args.until);
  }
  // days_back is tried before today, so when both are set the range starts at the days_back date;
  // a negative count gives a date after today.
  if (args.days_back != 0) return ReverseSelection::time_range(local_date_text(args.days_back), {});
  if (args.today) return ReverseSelection::time_range(local_date_text(0), {});
  if (args.all) return ReverseSelection::all();
  if (args.count != 0) return ReverseSelection::recent(args.count);
  // With no rule set, the selection is today's events: from today's local date, with no upper
  // bound.
  return ReverseSelection::time_range(local_date_text(0), {});
}

// Today's date comes from the local calendar, not UTC, and the day count is subtracted in whole
// calendar days before formatting.
std::string local_date_text(std::int64_t days_back) {
  using namespace std::chrono;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  sys_days today =
      year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} / day{unsigned(local.tm_mday)};
  // Beyond these the date has no four-digit year; refuse rather than wrap around.
  constexpr std::int64_t kMaxDays = 3660000;
  // 3660000 days is about 10,020 years, so the subtraction stays far inside the range
  // year_month_day can hold before the four-digit check below.
  if (days_back > kMaxDays || days_back < -kMaxDays) {
    throw ValueError("days back out of range: " + std::to_string(days_back));
  }
  year_month_day date{today - days{days_back}};
  int y = int(date.year());
  // Keeping y within 1..9999 makes %04d write exactly four digits, so the text is always 10
  // characters and fits the 16-byte buffer.
  if (y < 1 || y > 9999) throw ValueError("days back out of range: " + std::to_string(days_back));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, unsigned(date.month()),
                unsigned(date.day()));
  return text;
}

bool reads_backwards(const OrvexViewerOptions& args) { return args.reverse || args.last > 0; }

// Follows the order of the rules in choose_iterator: count wins only when since, until, days_back,
// today and all are all off.
bool selects_last_lines(const OrvexViewerOptions& args) {
  return !(holds(args.since) || holds(args.until)) && args.days_back == 0 && !args.today &&
         !args.all && args.count != 0;
}

std::unique_ptr<OrvexEventIterator> choose_iterator(const OrvexViewerOptions& args,
                                                    const std::filesystem::path& file) {
  // Backwards reading is decided first, so reverse or last overrides every forward iterator below.
  if (reads_backwards(args)) {
    return std::make_unique<OrvexReverseEventIterator>(file, reverse_selection(args));
  }
  if (holds(args.since) || holds(args.until)) {
    return std::make_unique<OrvexTimeRangeEventIterator>(file, args.since, args.until);
  }
  if (args.days_back != 0) {
    return std::make_unique<OrvexTimeRangeEventIterator>(file, local_date_text(args.days_back));
  }
  if (args.today) return std::make_unique<OrvexTimeRangeEventIterator>(file, local_date_text(0));
  if (args.all) return std::make_unique<OrvexAllEventsIterator>(file);
  if (args.count != 0) return std::make_unique<OrvexRecentEventIterator>(file, args.count);
  return std::make_unique<OrvexTimeRangeEventIterator>(file, local_date_text(0));
}

// stream is moved into whichever iterator is built; this function has no backwards branch.
std::unique_ptr<OrvexEventIterator> choose_stream_iterator(const OrvexViewerOptions& args,
                                                           OpenEventFile stream) {
  using Range = OrvexTimeRangeEventIterator;
  if (holds(args.since) || holds(args.until)) {
    return std::make_unique<Range>(std::move(stream), args.since, args.until);
  }
  if (args.days_back != 0) {
    return std::make_unique<Range>(std::move(stream), local_date_text(args.days_back),
                                   std::nullopt);
  }
  if (args.today)
    return std::make_unique<Range>(std::move(stream), local_date_text(0), std::nullopt);
  if (args.all) return std::make_unique<OrvexAllEventsIterator>(std::move(stream));
  if (args.count != 0) {
    return std::make_unique<OrvexStreamRecentEventIterator>(std::move(stream), args.count);
  }
  return std::make_unique<Range>(std::move(stream), local_date_text(0), std::nullopt);
}

}  // namespace orvex
