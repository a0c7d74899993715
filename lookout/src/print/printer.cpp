#include "print/printer.hpp"

namespace orvex {

void Printer::begin(std::string&) {}

std::unique_ptr<Printer::Counts> Printer::take_counts() { return nullptr; }

std::uint64_t Printer::add_counts(const Counts&) { return 0; }

void Printer::finish(std::string&, std::uint64_t) {}

std::string Printer::prefix(std::string_view, std::size_t) const { return {}; }

std::unique_ptr<Printer> make_printer(const OrvexViewerOptions& options) {
  if (options.stats) {
    return make_overview_printer(options.json, options.columns, !options.nocolor,
                                 options.iso_date);
  }
  if (options.json) return make_json_printer();
  if (options.csv || options.tsv) return make_table_printer(options);
  return make_layout_printer(options);
}

}  // namespace orvex
