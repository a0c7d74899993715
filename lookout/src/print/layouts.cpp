// The formatter's layouts: the one-line summary, the key/value block (detailed or raw) and a
// format expression, "%INPUT" standing for the input's label.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/terminal_safe.hpp>
#include <base/utf8.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_formatter.hpp>
#include <orvex/messages.hpp>

#include "print/printer.hpp"
#include "print/summary_check.hpp"

namespace orvex {

namespace {

// The fields of an event that a detailed block labels in the reader's words, where the events'
// names are Russian: their labels as the catalogue spells them.
struct FieldLabel {
  std::string_view key;
  const char* label;
};
constexpr FieldLabel kFieldLabels[] = {
    {"PRIORITY", translatable("Priority")}, {"ISODATE", translatable("ISO date")},
    {"DATE", translatable("Date")},         {"HOST", translatable("Host")},
    {"PROGRAM", translatable("Program")},   {"PID", translatable("PID")},
    {"source", translatable("Source")},     {"uid", translatable("UID")},
    {"type_ru", translatable("Type")},      {"name_ru", translatable("Event")},
    {"user", translatable("User")},
};

// The label of `key` in the catalogue's language; empty (the capitalised key) for another
// field, or when the catalogue has no word for it.
std::string field_label(std::string_view key) {
  for (const FieldLabel& field : kFieldLabels) {
    if (field.key != key) continue;
    const char* label = translate(field.label);
    return label != field.label ? std::string(label) : std::string();
  }
  return {};
}

class LayoutPrinter final : public Printer {
 public:
  LayoutPrinter(const OrvexViewerOptions& options, bool offsets)
      : options_(options),
        formatter_(options.format, options.more_info, options.raw, options.nocolor,
                   options.iso_date),
        expression_(options.format && !options.format->empty() && !options.more_info &&
                    !options.raw),
        // A summary in a zone of the user's rewrites the event's dates: built.
        summary_(!expression_ && !options.more_info && !options.raw && !display_zone(options)),
        check_(options.iso_date, /*for_layout=*/true),
        text_check_(&formatter_) {
    formatter_.date_zone = display_zone(options);
    // Dates shown in a zone are rewritten in the built event.
    text_ = !summary_ && !formatter_.date_zone;
    formatter_.date_offset = offsets;
    // A block of Russian events reads best with Russian labels; a raw block keeps the keys.
    if (OrvexEventFormatter::LOCALE == "ru_RU") formatter_.detailed_label = field_label;
  }

  Needs needs() const override {
    Needs needs;
    // An expression may name any field; the summary and the blocks name theirs.
    if (!expression_) needs.fields = formatter_.fields_read();
    // The summary of an event of the usual shape is laid out from its outline, which the
    // parser's document gives without building the event; any other event is built.
    if (summary_) {
      needs.events = false;
      needs.outline_field = std::string(OrvexEventFormatter::type_field());
      needs.outline_check = &check_;
    }
    // So are the block and an expression of an event whose members are all text.
    if (text_) {
      needs.events = false;
      needs.outline_field = std::string(OrvexEventFormatter::type_field());
      needs.outline_check = &text_check_;
    }
    return needs;
  }

  std::unique_ptr<Printer> worker() const override {
    return std::make_unique<LayoutPrinter>(options_, formatter_.date_offset);
  }

  void show_offsets() override { formatter_.date_offset = !formatter_.date_zone; }

  Outcome add(ListedEvent& event, std::string& out, std::string& why) override {
    if (event.event->is_null()) {
      // An outline that passed the check.
      out += event.prefix;
      if (text_) {
        formatter_.append_text(out, *event.outline->text, event.label);
      } else {
        formatter_.append_summary(out, *event.outline, event.moment);
      }
      out += '\n';
      return Outcome::shown;
    }
    std::string text;
    try {
      text = formatter_.format_event(*event.event, event.label, event.moment);
    } catch (const Error& error) {
      // An event the layout cannot show (no "MSG", a date it cannot read, a value of the wrong
      // kind) is damage like an unreadable line: reported, skipped, and the run goes on.
      if (dynamic_cast<const OSError*>(&error) != nullptr) throw;
      why = error.what();
      return Outcome::error;
    }
    out += event.prefix;
    out += text;
    out += '\n';
    return Outcome::shown;
  }

  // The terminal-safe label, grey when colour is on, padded to `width` characters and a space
  // before a summary, on a line of its own before a key/value block; nothing before an
  // expression, which has %INPUT.
  std::string prefix(std::string_view label, std::size_t width) const override {
    if (expression_) return {};
    const std::string safe = base::terminal_safe(label);
    const bool colored = !(formatter_.no_color || formatter_.is_raw);
    std::string out;
    if (colored) out += OrvexEventFormatter::COLOR_GREY;
    out += safe;
    if (colored) out += OrvexEventFormatter::COLOR_END;
    if (formatter_.is_detailed || formatter_.is_raw) {
      out += '\n';
    } else {
      const std::size_t length = base::character_count(safe);
      out.append(width > length ? width - length : 0, ' ');
      out += ' ';
    }
    return out;
  }

 private:
  OrvexViewerOptions options_;
  OrvexEventFormatter formatter_;
  bool expression_ = false;
  bool summary_ = false;
  bool text_ = false;  // the block or the expression laid out from the text where it can be
  SummaryCheck check_;
  TextCheck text_check_;
};

}  // namespace

std::unique_ptr<Printer> make_layout_printer(const OrvexViewerOptions& options) {
  return std::make_unique<LayoutPrinter>(options, false);
}

}  // namespace orvex
