/*
 * Supplies the default hooks of Printer (no header, no counts, nothing after the last event, no
 * prefix), resolves the display zone, and builds the run's printer. make_printer picks one layout,
 * then wraps it in a context printer only for a readable listing with -A, -B or -C, passing a
 * filter built from priority, source, grep and where options.
 */
#include "print/printer.hpp"

#include <orvex/event_formatter.hpp>

namespace orvex {

void Printer::begin(std::string&) {}

// A printer that counts nothing hands back null, and add_counts below reports zero events.
std::unique_ptr<Printer::Counts> Printer::take_counts() { return nullptr; }

std::uint64_t Printer::add_counts(const Counts&) { return 0; }

void Printer::finish(std::string&, std::uint64_t) {}

std::string Printer::prefix(std::string_view, std::size_t) const { return {}; }

std::optional<TimeZone> display_zone(const OrvexViewerOptions& options) {
  // utc wins over tz when both are set.
  if (options.utc) return TimeZone::utc();
  if (!options.tz.empty()) return TimeZone::named(options.tz);
  return std::nullopt;
}

namespace {

std::unique_ptr<Printer> make_layout(const OrvexViewerOptions& options) {
  // --stats comes before --json, so both together give the overview as JSON.
  if (options.stats) return make_overview_printer(options);
  if (options.json) return make_json_printer(options.flat);
  if (options.csv || options.tsv) return make_table_printer(options);
  return make_layout_printer(options);
}

}  // namespace

std::unique_ptr<Printer> make_printer(const OrvexViewerOptions& options) {
  std::unique_ptr<Printer> printer = make_layout(options);
  // Context is for reading: rows and JSON lines are of the events that pass alone.
  const bool readable = !options.json && !options.csv && !options.tsv && !options.stats;
  // The printer stays unwrapped when both context counts are zero, or for stats, JSON, CSV or TSV
  // output.
  if ((options.context_before == 0 && options.context_after == 0) || !readable) return printer;
  std::optional<EventPattern> pattern;
  // An empty grep text adds no pattern.
  if (options.grep && !options.grep->empty())
    pattern.emplace(*options.grep, options.case_sensitive);
  std::vector<FieldQuery> where;
  for (const std::string& query : options.where) {
    where.push_back(FieldQuery::parse(query, options.case_sensitive));
  }
  return make_context_printer(std::move(printer),
                              EventFilter(options.priority, options.source, std::move(pattern),
                                          where, std::string(OrvexEventFormatter::type_field())),
                              options.context_before, options.context_after);
}

}  // namespace orvex
