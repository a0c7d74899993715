// JSON lines: each event's stored line, compact and terminal-safe, members in stored order.

#include <simdjson.h>

#include <base/terminal_safe.hpp>

#include "print/printer.hpp"

namespace orvex {

namespace {

class JsonPrinter final : public Printer {
 public:
  // Only the stored line is written: no event needs building.
  Needs needs() const override { return {.events = false}; }

  std::unique_ptr<Printer> worker() const override { return std::make_unique<JsonPrinter>(); }

  Outcome add(ListedEvent& event, std::string& out, std::string&) override {
    const std::string_view line = event.line;
    scratch_.resize(line.size() + 64);
    std::size_t length = 0;
    // A valid line minifies; when nothing was left out it is already compact and goes as it is.
    if (simdjson::minify(line.data(), line.size(), scratch_.data(), length) != simdjson::SUCCESS) {
      length = 0;
    }
    std::string_view compact =
        length == 0 || length == line.size() ? line : std::string_view(scratch_.data(), length);
    out += event.prefix;
    base::append_json_terminal_safe(out, compact);
    out += '\n';
    return Outcome::shown;
  }

 private:
  std::string scratch_;
};

}  // namespace

std::unique_ptr<Printer> make_json_printer() { return std::make_unique<JsonPrinter>(); }

}  // namespace orvex
