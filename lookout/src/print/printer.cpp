#include "print/printer.hpp"

namespace orvex {

void Printer::begin(std::string&) {}

std::unique_ptr<Printer::Counts> Printer::take_counts() { return nullptr; }

std::uint64_t Printer::add_counts(const Counts&) { return 0; }

void Printer::finish(std::string&, std::uint64_t) {}

std::string Printer::prefix(std::string_view, std::size_t) const { return {}; }

std::optional<TimeZone> display_zone(const OrvexViewerOptions& options) {
  if (options.utc) return TimeZone::utc();
  if (!options.tz.empty()) return TimeZone::named(options.tz);
  return std::nullopt;
}

std::unique_ptr<Printer> make_printer(const OrvexViewerOptions& options) {
  if (options.stats) {
    return make_overview_printer(options.json, options.columns, !options.nocolor, options.iso_date,
                                 display_zone(options));
  }
  if (options.json) return make_json_printer();
  return make_layout_printer(options);
}

}  // namespace orvex
