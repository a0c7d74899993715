#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvex/sifter_export.hpp>

namespace orvex {

// One decoded event line: members keep line order; assigning an existing member keeps its
// place, a new one goes to the end. A duplicate key in a line keeps its first place and takes
// the last value.
using OrvexEvent = nlohmann::ordered_json;
using OrvexEvents = std::vector<OrvexEvent>;

// Decodes one line as exactly one JSON text; white space around it (the line end too) is
// allowed. Throws JSONDecodeError for a blank line, invalid JSON, or anything after the first
// value. This is the reference decoder; iterators use a faster one that gives the same result.
ORVEX_SIFTER_API OrvexEvent decode_event(std::string_view line);

// Every member of an event whose values are all text, read from the parser's document without
// building the event: what a layout that shows every member reads. Duplicate keys are settled
// as decoding settles them (the first place, the last value). The views point into the
// document.
struct EventText {
  using Members = std::vector<std::pair<std::string_view, std::string_view>>;
  Members top;                   // the top-level members in order, "MSG" left out
  std::string_view message_key;  // the first key of "MSG"
  Members message;               // the fields of that message, in order
};

// The members of an event that tell its priority, its date and its type, as texts: what a
// caller counting events reads. A member is absent when the event lacks it or when its value
// is not text.
struct EventOutline {
  std::optional<std::string_view> priority;  // the top-level "PRIORITY"
  std::optional<std::string_view> date;      // "ISODATE", else (when there is none) "DATE"
  std::optional<std::string_view> key;       // the message-type key: the first member of "MSG"
  // The localised type: the type field of the key's message fields when they have one, else a
  // top-level one; only for an event with a key.
  std::optional<std::string_view> type;
  // The event has the usual shape, in which the members above are the ones a summary shows:
  // "MSG" is an object whose key holds an object of message fields, none of them "PRIORITY",
  // "ISODATE" or "DATE" (which would replace the top-level ones when the message is unpacked),
  // and the localised type and name (the type field's "name_" twin) are each absent or text.
  bool plain = false;
  // The localised name beside the type (the type field's "name_" twin), by the same rule;
  // only for a plain event.
  std::optional<std::string_view> name = std::nullopt;
  // The whole event as text, for a check that asks for it (OutlineCheck::wants_text): set when
  // "MSG" holds an object of at least one member, the first of which holds an object, and every
  // top-level member but "MSG" and every field of that message is text; else null. Lives as
  // long as the outline's views.
  const EventText* text = nullptr;
  friend bool operator==(const EventOutline&, const EventOutline&) = default;
};

// A test of the events that a caller counting outlines can use (see
// OrvexEventIterator::set_outline_field): told from the outline alone where that is sure, else
// from the event, built for it.
class ORVEX_SIFTER_API OutlineCheck {
 public:
  virtual ~OutlineCheck();
  // True when the event of `outline` certainly passes; false when that is not sure.
  virtual bool passes(const EventOutline& outline) const = 0;
  // The members refusal() reads, at the top of an event and in each message under "MSG".
  virtual std::vector<std::string> fields() const = 0;
  // Why the caller cannot use `event`, or std::nullopt. `event` holds the members fields()
  // names, and maybe no others. Called on any thread.
  virtual std::optional<std::string> refusal(const OrvexEvent& event) const = 0;
  // True for a caller that lays out from the outline what passes and from the event anything
  // else: the event of an outline that does not pass is then built and given (with the members
  // the iterator keeps), not judged by refusal().
  virtual bool wants_event_unless_passes() const noexcept { return false; }
  // True for a caller that reads the outline's text (EventOutline::text) rather than its other
  // members, which are then left empty.
  virtual bool wants_text() const noexcept { return false; }
};

// The outline of `event`, an object, whose localised type is the member `type_field`
// ("type_en", "type_ru"). The views point into `event`.
ORVEX_SIFTER_API EventOutline outline_of(const OrvexEvent& event, std::string_view type_field);

// The localised name field beside the type field `type_field`: "name_en" for "type_en"; empty
// for a field not named "type_...".
ORVEX_SIFTER_API std::string name_field_of(std::string_view type_field);

}  // namespace orvex
