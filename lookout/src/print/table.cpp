// CSV and TSV: one row a event, one column a field, under a header row of the fields' names.

#include <base/terminal_safe.hpp>
#include <orvex/event_formatter.hpp>
#include <orvex/event_moment.hpp>
#include <orvex/field_query.hpp>
#include <orvex/time_zone.hpp>

#include "print/flat_rows.hpp"
#include "print/printer.hpp"
#include "print/summary_check.hpp"

namespace orvex {

namespace {

// A cell that a spreadsheet would run as a formula begins with one of these.
bool looks_like_formula(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
         first == '\r';
}

class TablePrinter final : public Printer {
 public:
  explicit TablePrinter(const OrvexViewerOptions& options)
      : options_(options),
        tabs_(options.tsv),
        terminal_(options.terminal),
        flat_(options.flat),
        zone_(display_zone(options)) {
    const std::string type = std::string(OrvexEventFormatter::type_field());
    const std::string name = "name_" + type.substr(type.find('_') + 1);
    if (flat_) {
      names_.assign(kFlatColumns.begin(), kFlatColumns.end());
      read_ = FlatRows::fields_read();
      return;
    }
    names_ = options.fields;
    if (names_.empty()) names_ = {"ISODATE", "HOST", "PRIORITY", "type", "name", "user"};
    for (const std::string& field : names_) {
      // "type" and "name" are the localised ones the summary shows.
      read_.push_back(field == "type" ? type : field == "name" ? name : field);
    }
  }

  Needs needs() const override {
    if (flat_) return {.fields = read_};
    Needs needs;
    needs.fields = std::vector<std::string>{"MSG"};
    for (const std::string& field : read_) needs.fields->push_back(field);
    // A DATE in a zone is read beside the ISODATE the event is placed by.
    if (zone_) needs.fields->push_back("ISODATE");
    // The cells of an event whose members are all text are read from the parser's document;
    // any other event is built. Dates in a zone are read from the built event.
    if (!zone_) {
      needs.events = false;
      needs.outline_field = std::string(OrvexEventFormatter::type_field());
      needs.outline_check = &text_check_;
    }
    return needs;
  }

  std::unique_ptr<Printer> worker() const override {
    return std::make_unique<TablePrinter>(options_);
  }

  // Flat rows number each input's events in order.
  bool in_order() const noexcept override { return flat_; }

  void begin(std::string& out) override {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out += separator();
      append_cell(out, names_[i]);
    }
    out += row_end();
  }

  Outcome add(ListedEvent& event, std::string& out, std::string&) override {
    if (flat_) {
      const auto& cells = rows_->row(event);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += separator();
        append_cell(out, cells[i]);
      }
      out += row_end();
      return Outcome::shown;
    }
    for (std::size_t i = 0; i < read_.size(); ++i) {
      if (i > 0) out += separator();
      if (read_[i] == "INPUT") {
        append_cell(out, event.label);
        continue;
      }
      const std::optional<std::string_view> text =
          event.event->is_null() ? field_text(*event.outline->text, read_[i], scratch_)
                                 : field_text(*event.event, read_[i], scratch_);
      if (text) {
        if (zone_ && event.moment != nullptr && (read_[i] == "ISODATE" || read_[i] == "DATE")) {
          append_cell(out, in_zone(*event.event, read_[i], *text, *event.moment));
          continue;
        }
        append_cell(out, *text);
      }
    }
    out += row_end();
    return Outcome::shown;
  }

 private:
  // The date `text` of `field` as the wall clock of the zone asked for, with its offset, as ISO
  // 8601 (a cell is read by a program: never a date without its zone). `moment` is that of the
  // date the event is placed by, ISODATE when it has one; a DATE beside an ISODATE takes its
  // zone and year from that. A DATE that cannot be read stays as stored.
  std::string in_zone(const OrvexEvent& event, const std::string& field, std::string_view text,
                      const EventMoment& moment) const {
    std::optional<EventMoment> own = moment;
    if (field == "DATE" && event.contains("ISODATE")) {
      own = read_moment(text, ZoneHints{moment.offset, moment.wall}, TimeZone::utc(), moment.wall);
    }
    if (!own) return std::string(text);
    const Instant at = own->instant();
    const bool fraction = text.find_first_of(".,") != std::string_view::npos;
    return format_iso_datetime(zone_->to_wall(at), zone_->offset_at(at), fraction);
  }

  char separator() const noexcept { return tabs_ ? '\t' : ','; }
  // CSV rows end as RFC 4180 has them; TSV rows as lines do.
  std::string_view row_end() const noexcept { return tabs_ ? "\n" : "\r\n"; }

  // On a terminal a cell is written terminal-safe; a cell that would be a formula gets a
  // leading "'"; then a CSV cell is quoted when it must be, a TSV cell's tabs, line ends and
  // backslashes are escaped.
  void append_cell(std::string& out, std::string_view text) {
    if (terminal_) {
      safe_ = base::terminal_safe(text);
      text = safe_;
    }
    cell_.clear();
    // Rows for loading keep their values exact.
    if (!flat_ && looks_like_formula(text)) cell_ += '\'';
    cell_ += text;
    if (tabs_) {
      for (char c : cell_) {
        switch (c) {
          case '\t':
            out += "\\t";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\\':
            out += "\\\\";
            break;
          default:
            out += c;
        }
      }
      return;
    }
    if (cell_.find_first_of(",\"\r\n") == std::string::npos) {
      out += cell_;
      return;
    }
    out += '"';
    for (char c : cell_) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }

  OrvexViewerOptions options_;
  bool tabs_;
  bool terminal_;
  bool flat_;
  std::unique_ptr<FlatRows> rows_ = std::make_unique<FlatRows>();
  std::optional<TimeZone> zone_;    // --utc, --tz: dates in that zone
  std::vector<std::string> names_;  // as the header shows them
  std::vector<std::string> read_;   // the fields read
  std::string scratch_, safe_, cell_;
  TextCheck text_check_;
};

}  // namespace

std::unique_ptr<Printer> make_table_printer(const OrvexViewerOptions& options) {
  return std::make_unique<TablePrinter>(options);
}

}  // namespace orvex
