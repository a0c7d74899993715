// The outline of an event line, which the overview counts. The input is one event line.
//
// When the reference decoder takes the line as an object (as an iterator would yield it), the
// line decoder must take it too, and its outline, read from the fast parser's document or from
// the reference event, must give what the documented rules read of the reference event:
// "PRIORITY" when it is text; "ISODATE", else "DATE", when it is text; the first member's name
// of a "MSG" object; the localised type of that member's fields, else a top-level one; and
// whether the event has the usual shape (those fields an object naming none of PRIORITY,
// ISODATE, DATE; the localised type and name absent or text). The date text must read as
// parse_iso_datetime reads it.
//
// With the overview's check of what the summary shows, the decoder must refuse the line exactly
// when the summary refuses the reference event, with the summary's own reason. With the summary
// printer's check, a line whose outline passes must be laid out from the outline as the
// summary lays out the event, with colours and without; any other line gives its event. Likewise
// the key/value block and an expression, laid out from the event's text where the check takes
// it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <orvex/date_time.hpp>
#include <orvex/errors.hpp>
#include <orvex/event.hpp>
#include <orvex/event_file.hpp>

#include <orvex/event_formatter.hpp>

#include "filters.hpp"
#include "line_decoder.hpp"
#include "print/event_facts.hpp"
#include "print/summary_check.hpp"
#include "support.hpp"

namespace {

using namespace orvex;

const OrvexEvent* member(const OrvexEvent& object, std::string_view name) {
  for (const auto& [key, value] : object.get_ref<const OrvexEvent::object_t&>()) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<std::string_view> text(const OrvexEvent* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

EventOutline expected_outline(const OrvexEvent& event) {
  EventOutline facts;
  facts.priority = text(member(event, "PRIORITY"));
  const OrvexEvent* isodate = member(event, "ISODATE");
  facts.date = text(isodate != nullptr ? isodate : member(event, "DATE"));
  const OrvexEvent* msg = member(event, "MSG");
  if (msg != nullptr && msg->is_object() && !msg->empty()) {
    const auto& first = *msg->get_ref<const OrvexEvent::object_t&>().begin();
    facts.key = first.first;
    const OrvexEvent* type = first.second.is_object() ? member(first.second, "type_en") : nullptr;
    facts.type = text(type != nullptr ? type : member(event, "type_en"));
    if (first.second.is_object()) {
      const OrvexEvent& fields = first.second;
      const OrvexEvent* name = member(fields, "name_en");
      if (type == nullptr) type = member(event, "type_en");
      if (name == nullptr) name = member(event, "name_en");
      facts.plain = member(fields, "PRIORITY") == nullptr && member(fields, "ISODATE") == nullptr &&
                    member(fields, "DATE") == nullptr && (type == nullptr || type->is_string()) &&
                    (name == nullptr || name->is_string());
      if (facts.plain) facts.name = text(name);
    }
  }
  return facts;
}

std::string show(const std::optional<std::string_view>& value) {
  return value ? "'" + fuzz::printable(*value) + "'" : "none";
}

std::string show(const EventOutline& facts) {
  return "priority " + show(facts.priority) + ", date " + show(facts.date) + ", key " +
         show(facts.key) + ", type " + show(facts.type) + ", name " + show(facts.name) +
         (facts.plain ? ", plain" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (line.find_first_of("\n\r") != std::string::npos) return 0;
  if (fuzz::first_invalid_utf8(line)) return 0;
  std::optional<OrvexEvent> event = fuzz::reference_event(line);
  if (!event) return 0;
  const EventOutline expected = expected_outline(*event);

  static LineDecoder decoder;
  decoder.set_outline_field("type_en");
  static const Filters none;
  // The decoder reads the padding that follows a line the file reader returns.
  const std::string padded = line + std::string(EventFile::kPadding, '\0');
  const LineDecoder::Decoded decoded =
      decoder.decode(std::string_view(padded.data(), line.size()), none, /*build=*/false);
  if (decoded.verdict != LineDecoder::Verdict::event) {
    fuzz::fail("the line decoder refused an object line: " + fuzz::printable(line));
  }
  if (!(decoder.outline() == expected)) {
    fuzz::fail("outline " + show(decoder.outline()) + ", expected " + show(expected) + ", line " +
               fuzz::printable(line));
  }

  // What the summary refuses of the whole event, built afresh (formatting changes it).
  std::optional<std::string> refused;
  {
    OrvexEvent whole = decode_event(line);
    try {
      static const OrvexEventFormatter summary(std::nullopt, false, false, true, false);
      (void)summary.format_event(whole);
    } catch (const Error& error) {
      refused = error.what();
    }
  }
  static const SummaryCheck check(false);
  static LineDecoder checked;
  checked.set_outline_field("type_en", &check);
  const LineDecoder::Decoded judged =
      checked.decode(std::string_view(padded.data(), line.size()), none, /*build=*/false);
  const bool agrees =
      refused ? judged.verdict == LineDecoder::Verdict::unusable && judged.why == *refused
              : judged.verdict == LineDecoder::Verdict::event;
  if (!agrees) {
    fuzz::fail("the overview's check " +
               (judged.verdict == LineDecoder::Verdict::unusable ? "refuses (" + judged.why + ")"
                                                                 : std::string("passes")) +
               " where the summary " + (refused ? "refuses (" + *refused + ")" : "shows") +
               " the line " + fuzz::printable(line));
  }

  // The summary printer's own path.
  static const SummaryCheck layout_check(false, /*for_layout=*/true);
  static LineDecoder laid_out;
  laid_out.set_outline_field("type_en", &layout_check);
  const LineDecoder::Decoded given =
      laid_out.decode(std::string_view(padded.data(), line.size()), none, /*build=*/false);
  if (given.verdict != LineDecoder::Verdict::event) {
    fuzz::fail("the summary printer's decoder refused an object line: " + fuzz::printable(line));
  }
  if (layout_check.passes(laid_out.outline())) {
    for (const bool no_color : {false, true}) {
      const OrvexEventFormatter summary(std::nullopt, false, false, no_color, false);
      OrvexEvent whole = decode_event(line);
      std::string from_event;
      try {
        from_event = summary.format_event(whole);
      } catch (const Error& error) {
        fuzz::fail("the summary printer's check passes a line the summary refuses (" +
                   std::string(error.what()) + "): " + fuzz::printable(line));
      }
      std::string from_outline;
      summary.append_summary(from_outline, laid_out.outline());
      if (from_outline != from_event) {
        fuzz::fail("summary from the outline '" + fuzz::printable(from_outline) +
                   "', from the event '" + fuzz::printable(from_event) + "', line " +
                   fuzz::printable(line));
      }
    }
  } else if (!given.event || given.event->is_null()) {
    fuzz::fail("no event for a line whose outline does not pass: " + fuzz::printable(line));
  }

  // The layouts that read every member, from the text of an event whose members are all text.
  struct TextLayout {
    OrvexEventFormatter formatter;
    TextCheck check{&formatter};
    LineDecoder decoder;
    explicit TextLayout(OrvexEventFormatter made) : formatter(std::move(made)) {
      decoder.set_outline_field("type_en", &check);
    }
  };
  static TextLayout text_layouts[] = {
      TextLayout(OrvexEventFormatter(std::nullopt, true, false, false)),
      TextLayout(OrvexEventFormatter(std::nullopt, false, true, true)),
      TextLayout(OrvexEventFormatter("%PRIORITY|%source|%INPUT|%name_en|%a", false, false, false)),
  };
  for (TextLayout& layout : text_layouts) {
    const LineDecoder::Decoded decoded =
        layout.decoder.decode(std::string_view(padded.data(), line.size()), none, /*build=*/false);
    if (decoded.verdict != LineDecoder::Verdict::event) {
      fuzz::fail("the text layout's decoder refused an object line: " + fuzz::printable(line));
    }
    if (!layout.check.passes(layout.decoder.outline())) {
      if (!decoded.event || decoded.event->is_null()) {
        fuzz::fail("no event for a line whose text is not laid out: " + fuzz::printable(line));
      }
      continue;
    }
    OrvexEvent whole = decode_event(line);
    std::string from_event;
    try {
      from_event = layout.formatter.format_event(whole, "input");
    } catch (const Error& error) {
      fuzz::fail("the text check passes a line the layout refuses (" + std::string(error.what()) +
                 "): " + fuzz::printable(line));
    }
    std::string from_text;
    layout.formatter.append_text(from_text, *layout.decoder.outline().text, "input");
    if (from_text != from_event) {
      fuzz::fail("layout from the text '" + fuzz::printable(from_text) + "', from the event '" +
                 fuzz::printable(from_event) + "', line " + fuzz::printable(line));
    }
  }

  if (expected.date) {
    std::optional<DateTime> reference;
    try {
      reference = parse_iso_datetime(*expected.date);
    } catch (const ValueError&) {
    }
    if (read_event_date(*expected.date) != reference) {
      fuzz::fail("date " + fuzz::printable(*expected.date) + " read otherwise");
    }
  }
  return 0;
}
