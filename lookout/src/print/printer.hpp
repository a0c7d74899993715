#pragma once

// How the events of a run are written: one printer, chosen once from the options, receives the
// run's events one at a time and turns each into text (a summary line, a key/value block, an
// expression's text, a JSON line) or counts it (the overview).
//
// A printer works like a sink: begin() before the first event, add() for each event, finish()
// after the last. The listing may lay out events on worker threads: each worker then has a
// printer of its own (worker()), whose text the listing writes in order, and whose counts it
// hands to the run's printer (take_counts(), add_counts()) in the same order, so that the
// output is the same on one thread and on several.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvex/event.hpp>
#include <orvex/event_filter.hpp>
#include <orvex/event_moment.hpp>
#include <orvex/time_zone.hpp>
#include <orvex/viewer_options.hpp>

namespace orvex {

// One event as the listing hands it to a printer.
struct ListedEvent {
  // The built event (the printer may change it in place), or null when the printer asked for
  // none (Printer::Needs::events false).
  OrvexEvent* event = nullptr;
  std::string_view line;                  // the event's line as stored
  const EventOutline* outline = nullptr;  // when the printer asked for outlines
  std::string_view label;                 // its input's label, for %INPUT
  std::string_view prefix;                // what goes before its text (see Printer::prefix)
  // The moment of its date, when the listing keeps moments (a merge, dates shown in a zone)
  // and the date has one.
  const EventMoment* moment = nullptr;
};

class Printer {
 public:
  virtual ~Printer() = default;
  Printer() = default;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // What the iterators must give this printer.
  struct Needs {
    bool events = true;  // built events; else lines only (decided on the parser's document)
    // With events: the fields the printer reads, when it reads no others (so that the rest
    // need not be built); std::nullopt when it may read any.
    std::optional<std::vector<std::string>> fields = std::nullopt;
    // Without events: the outline of each event, its type read from this field, and the test
    // an event must pass to be counted (see OrvexEventIterator::set_outline_field); the printer
    // owns it.
    std::optional<std::string> outline_field = std::nullopt;
    const OutlineCheck* outline_check = nullptr;
  };
  virtual Needs needs() const = 0;

  // A printer of the same output for a worker thread; the counts it collects wait for
  // take_counts().
  virtual std::unique_ptr<Printer> worker() const = 0;

  // Text before the first event (a header row). Nothing by default.
  virtual void begin(std::string& out);

  enum class Outcome {
    shown,      // its text and a line end were appended to `out` (or it was counted)
    not_shown,  // nothing appended
    error,      // the layout cannot show it: nothing appended, `why` says why
  };
  // Appends the text of `event` to `out`, or counts it. Throws only what is no fault of the
  // event (an OSError).
  virtual Outcome add(ListedEvent& event, std::string& out, std::string& why) = 0;

  // The counts a worker's printer collected since the last take; null for a printer that
  // counts nothing.
  struct Counts {
    virtual ~Counts() = default;
  };
  virtual std::unique_ptr<Counts> take_counts();
  // Counts `counts` (a worker printer's) as if its events were added here, in order; returns
  // how many events they were.
  virtual std::uint64_t add_counts(const Counts& counts);

  // Text after the last event: the overview. `damaged`: the damaged lines the run skipped.
  virtual void finish(std::string& out, std::uint64_t damaged);

  // Whether events are counted rather than written.
  virtual bool counts() const noexcept { return false; }
  // Whether the printer decides itself which events pass the filters: the iterators then give
  // every event of the selection.
  virtual bool filters() const noexcept { return false; }
  // Whether every event must reach this printer, in order, on one thread: no worker() lays out
  // any of them.
  virtual bool in_order() const noexcept { return false; }

  // What goes before each event of an input labelled `label` when several inputs are merged,
  // `width` the widest label: nothing by default.
  virtual std::string prefix(std::string_view label, std::size_t width) const;

  // The inputs merged carry different offsets: each time shown in the stored wall clock is
  // followed by its offset, so that the order can be understood. Nothing by default.
  virtual void show_offsets() {}
};

// The printer the options ask for: the overview (--stats), JSON lines (--json), CSV or TSV
// (--csv, --tsv), or one of the formatter's layouts; with context (-A, -B, -C) it decides
// itself which events pass the filters. Throws what the formatter's construction throws.
std::unique_ptr<Printer> make_printer(const OrvexViewerOptions& options);

// The zone dates are shown in: UTC with utc, the zone named tz, else none (the stored wall
// clock). Throws ValueError for a tz that names no zone.
std::optional<TimeZone> display_zone(const OrvexViewerOptions& options);

// The printers make_printer() chooses from, each in a file of its own: layouts.cpp, json.cpp,
// table.cpp, overview_printer.cpp.
std::unique_ptr<Printer> make_layout_printer(const OrvexViewerOptions& options);
// With `flat`, a flat row a event (FlatRows) instead of its stored line.
std::unique_ptr<Printer> make_json_printer(bool flat);
std::unique_ptr<Printer> make_table_printer(const OrvexViewerOptions& options);
// `inner` for the events that pass `filter` and the `before` and `after` events around each of
// them (context.cpp).
std::unique_ptr<Printer> make_context_printer(std::unique_ptr<Printer> inner, EventFilter filter,
                                              std::int64_t before, std::int64_t after);
std::unique_ptr<Printer> make_overview_printer(const OrvexViewerOptions& options);

}  // namespace orvex
