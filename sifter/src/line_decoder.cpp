#include "line_decoder.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <simdjson.h>

#include <base/find.hpp>
#include <base/unique_keys.hpp>
#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

#include "event_building.hpp"

namespace orvex {

namespace {

// Thrown out of build() when the document does not determine the reference result.
struct Ambiguous {};

// Which members build() makes: every one, or (a projection for a layout that reads only some
// fields) at the top level and within each message under "MSG" only the kept ones.
struct Kept {
  const std::vector<std::string>* names = nullptr;
  enum class Level { top, msg, message, inside } level = Level::inside;

  bool keeps(std::string_view key) const {
    if (level != Level::top && level != Level::message) return true;
    for (const std::string& name : *names) {
      if (name == key) return true;
    }
    return false;
  }
  // The projection for the value of member `key` of this object.
  Kept below(std::string_view key) const {
    switch (level) {
      case Level::top:
        return {names, key == "MSG" ? Level::msg : Level::inside};
      case Level::msg:
        return {names, Level::message};
      case Level::message:
      case Level::inside:
        break;
    }
    return {};
  }
};

OrvexEvent build(simdjson::dom::element element, const Kept& kept = {}) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      OrvexEvent object = OrvexEvent::object();
      auto& members = object.get_ref<OrvexEvent::object_t&>();
      simdjson::dom::object fields(element);
      members.reserve(fields.size());
      // Each member goes to the end, built in place; duplicate keys are settled at the end.
      for (auto field : fields) {
        if (!kept.keeps(field.key)) continue;
        members.OrvexEvent::object_t::Container::emplace_back(
            std::piecewise_construct, std::forward_as_tuple(field.key),
            std::forward_as_tuple(build(field.value, kept.below(field.key))));
      }
      base::merge_duplicate_keys(members, [] { check_interrupt(); });
      return object;
    }
    case element_type::ARRAY: {
      OrvexEvent array = OrvexEvent::array();
      auto& items = array.get_ref<OrvexEvent::array_t&>();
      simdjson::dom::array values(element);
      items.reserve(values.size());
      for (auto item : values) items.push_back(build(item));
      return array;
    }
    case element_type::STRING:
      return OrvexEvent(std::string(std::string_view(element)));
    case element_type::INT64: {
      std::int64_t value = int64_t(element);
      // The reference decoder keeps every non-negative integer unsigned.
      if (value >= 0) return OrvexEvent(static_cast<std::uint64_t>(value));
      return OrvexEvent(value);
    }
    case element_type::UINT64:
      return OrvexEvent(uint64_t(element));
    case element_type::DOUBLE: {
      double value = double(element);
      // "-0" is the integer 0 for the reference decoder but "-0.0" a negative zero; the
      // document cannot tell them apart.
      if (value == 0 && std::signbit(value)) throw Ambiguous{};
      return OrvexEvent(value);
    }
    case element_type::BOOL:
      return OrvexEvent(bool(element));
    case element_type::NULL_VALUE:
      return OrvexEvent(nullptr);
  }
  throw Ambiguous{};
}

// Lines up to this size are parsed by the fast parser, whose memory is about fourteen times
// the line; longer ones go to the reference decoder, whose memory follows the number of values.
constexpr std::size_t kFastParserCapacity = 1 << 20;
// A line of more values than this would take more memory than a viewer should: at some 64
// bytes a value, 64 MiB.
constexpr std::size_t kMostValues = 1 << 20;

// An upper bound of the number of values in a JSON text: every value but the first follows a
// comma or opens a container, and most texts hold far fewer than their structural bytes.
std::size_t values_at_most(std::string_view line) {
  std::size_t count = 1;
  for (char c : line) count += c == ',' || c == '[' || c == '{';
  return count;
}

// Whether `line` begins with "{" and ends with "}", white space aside: what a damaged line (cut
// short, run together with another, not JSON at all) seldom is.
bool is_shaped_as_object(std::string_view line) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!line.empty() && space(line.front())) line.remove_prefix(1);
  while (!line.empty() && space(line.back())) line.remove_suffix(1);
  return line.size() >= 2 && line.front() == '{' && line.back() == '}';
}

bool is_blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

std::optional<std::string_view> text_of(simdjson::dom::element value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value);
}

// outline_of() on the document: of duplicate members the last value counts, and a message key
// named twice keeps its first place and takes its last value, as in the decoded event.
EventOutline outline_of_document(simdjson::dom::object object, std::string_view type_field,
                                 std::string_view name_field) {
  EventOutline outline;
  std::optional<simdjson::dom::element> isodate, date, msg, top_type, top_name;
  for (auto field : object) {
    const std::string_view key = field.key;
    // Most names differ from the wanted ones in length.
    switch (key.size()) {
      case 8:
        if (base::same_key(key, "PRIORITY")) {
          outline.priority = text_of(field.value);
          continue;
        }
        break;
      case 7:
        if (base::same_key(key, "ISODATE")) {
          isodate = field.value;
          continue;
        }
        break;
      case 4:
        if (base::same_key(key, "DATE")) {
          date = field.value;
          continue;
        }
        break;
      case 3:
        if (base::same_key(key, "MSG")) {
          msg = field.value;
          continue;
        }
        break;
      default:
        break;
    }
    if (base::same_key(key, type_field)) top_type = field.value;
    if (base::same_key(key, name_field)) top_name = field.value;
  }
  if (isodate) {
    outline.date = text_of(*isodate);
  } else if (date) {
    outline.date = text_of(*date);
  }
  if (!msg || !msg->is_object()) return outline;
  std::optional<simdjson::dom::element> fields;
  for (auto member : simdjson::dom::object(*msg)) {
    if (!outline.key) outline.key = member.key;
    if (base::same_key(member.key, *outline.key)) fields = member.value;
  }
  if (!outline.key) return outline;
  std::optional<simdjson::dom::element> type = top_type, name = top_name;
  bool replaces_top = false;
  if (fields->is_object()) {
    for (auto field : simdjson::dom::object(*fields)) {
      const std::string_view key = field.key;
      if (base::same_key(key, type_field)) type = field.value;
      if (base::same_key(key, name_field)) name = field.value;
      replaces_top = replaces_top || base::same_key(key, "PRIORITY") ||
                     base::same_key(key, "ISODATE") || base::same_key(key, "DATE");
    }
  }
  outline.type = type ? text_of(*type) : std::nullopt;
  outline.plain = fields->is_object() && !replaces_top && (!type || type->is_string()) &&
                  (!name || name->is_string());
  if (outline.plain && name) outline.name = text_of(*name);
  return outline;
}

// shown_type_of() on the document, given its "MSG" member and that member's first key: the
// message's field of a key named twice is its last value's, as decoding keeps it.
std::optional<std::string_view> shown_type_of_document(simdjson::dom::object object,
                                                       std::optional<simdjson::dom::element> msg,
                                                       std::optional<std::string_view> first_key,
                                                       std::string_view type_field) {
  if (msg && first_key) {
    std::optional<simdjson::dom::element> fields;
    for (auto member : simdjson::dom::object(*msg)) {
      if (base::same_key(member.key, *first_key)) fields = member.value;
    }
    if (fields && fields->is_object()) {
      std::optional<simdjson::dom::element> type;
      for (auto field : simdjson::dom::object(*fields)) {
        if (base::same_key(field.key, type_field)) type = field.value;
      }
      if (type) return text_of(*type);
    }
  }
  std::optional<std::string_view> top;
  for (auto field : object) {
    if (base::same_key(field.key, type_field)) top = text_of(field.value);
  }
  return top;
}

// The event of `object` as text (see EventText) into `text`; false when some value it needs
// is not text or "MSG" is not of that shape.
bool text_of_document(simdjson::dom::object object, EventText& text) {
  text.top.clear();
  text.message.clear();
  auto poll = [] { check_interrupt(); };
  std::optional<simdjson::dom::element> msg;
  for (auto field : object) {
    // Of "MSG" named twice, decoding keeps the last value.
    if (base::same_key(field.key, "MSG")) {
      msg = field.value;
      continue;
    }
    if (!field.value.is_string()) return false;
    text.top.emplace_back(field.key, std::string_view(field.value));
  }
  if (!msg || !msg->is_object()) return false;
  std::optional<simdjson::dom::element> fields;
  bool first = true;
  for (auto member : simdjson::dom::object(*msg)) {
    if (first) text.message_key = member.key;
    first = false;
    // A message key named twice keeps its first place and takes its last value.
    if (base::same_key(member.key, text.message_key)) fields = member.value;
  }
  if (!fields || !fields->is_object()) return false;
  for (auto field : simdjson::dom::object(*fields)) {
    if (!field.value.is_string()) return false;
    text.message.emplace_back(field.key, std::string_view(field.value));
  }
  base::merge_duplicate_keys(text.top, poll);
  base::merge_duplicate_keys(text.message, poll);
  return true;
}

}  // namespace

struct LineDecoder::Parser {
  simdjson::dom::parser parser{kFastParserCapacity};
};

LineDecoder::LineDecoder() : parser_(std::make_unique<Parser>()) {}
LineDecoder::~LineDecoder() = default;

LineDecoder::Decoded LineDecoder::decode(std::string_view line, const Filters& filters,
                                         bool build_event) {
  using V = Verdict;
  auto reference = [&]() -> Decoded {
    if (is_blank(line)) return {std::nullopt, V::blank, false};
    if (line.size() > kFastParserCapacity && values_at_most(line) > kMostValues) {
      return {std::nullopt, V::too_large, false};
    }
    // Only what is read of the event is built: a long line of many members costs its parse.
    const std::vector<std::string>* kept = nullptr;
    if (build_event || gives_unsure_events()) {
      if (kept_) kept = &*kept_;
    } else {
      kept = outline_field_ ? &outline_names_ : &filter_names_;
    }
    // The pattern and the queries read any field of the event.
    if (filters.reads_event()) kept = nullptr;
    std::optional<OrvexEvent> event;
    try {
      event = decode_event_keeping(line, kept);
    } catch (const JSONDecodeError&) {
      return {std::nullopt, V::not_json, false};
    }
    if (!event->is_object()) return {std::nullopt, V::not_object, false};
    if (!filters.accepts_priority(priority_of(*event)) || !filters.accepts_source_of(*event) ||
        !filters.accepts_event(*event)) {
      return {std::nullopt, V::rejected, false};
    }
    if (!build_event && outline_field_) {
      // The outline points into the event, which stays here until the next line.
      held_ = std::move(*event);
      outline_ = outline_of(held_, *outline_field_);
      if (check_ != nullptr && !check_->passes(outline_)) {
        if (gives_unsure_events()) {
          outline_ = {};
          return {std::exchange(held_, OrvexEvent()), V::event, false};
        }
        if (std::optional<std::string> why = check_->refusal(held_)) {
          return {std::nullopt, V::unusable, false, std::move(*why)};
        }
      }
      return {OrvexEvent(), V::event, false};
    }
    return {std::move(event), V::event, false};
  };

  // A line the filters cannot want goes unparsed; one that is not even shaped as an object is
  // parsed all the same, so that its damage is seen as it is without a filter. A line found to
  // be UTF-8 on the way is not checked again.
  bool utf8 = false;
  if (!filters.may_accept_raw(line, utf8)) {
    if (is_shaped_as_object(line)) return {std::nullopt, V::rejected, utf8};
    return reference();
  }

  simdjson::dom::element document;
  // The line is followed by the reader's padding: the parser reads it in place.
  if (line.size() > kFastParserCapacity ||
      parser_->parser.parse(line.data(), line.size(), false).get(document) != simdjson::SUCCESS) {
    return reference();
  }
  if (!document.is_object()) return {std::nullopt, V::not_object, true};
  simdjson::dom::object object(document);

  if (filters.is_active()) {
    std::optional<std::string_view> priority, first_key;
    std::optional<simdjson::dom::element> msg;
    // The last of duplicate members is the one decoding keeps.
    for (auto field : object) {
      if (base::same_key(field.key, "PRIORITY")) {
        priority =
            field.value.is_string() ? std::optional(std::string_view(field.value)) : std::nullopt;
      } else if (base::same_key(field.key, "MSG")) {
        first_key.reset();
        msg = field.value;
        if (field.value.is_object()) {
          simdjson::dom::object members(field.value);
          auto first = members.begin();
          if (first != members.end()) first_key = first.key();
        }
      }
    }
    if (!filters.accepts_priority(priority)) return {std::nullopt, V::rejected, true};
    if (!filters.accepts_source(first_key) &&
        !(filters.filters_source() && !filters.source_type_field().empty() &&
          filters.accepts_source(
              std::nullopt,
              shown_type_of_document(object, msg, first_key, filters.source_type_field())))) {
      return {std::nullopt, V::rejected, true};
    }
  }

  try {
    if (filters.reads_event()) {
      // The pattern and the queries read any field of the event: the whole event is built.
      OrvexEvent event = build(document);
      if (!filters.accepts_event(event)) return {std::nullopt, V::rejected, true};
      if (build_event) return {std::move(event), V::event, true};
    } else if (build_event) {
      if (kept_) return {build(document, Kept{&*kept_, Kept::Level::top}), V::event, true};
      return {build(document), V::event, true};
    }
  } catch (const Ambiguous&) {
    return reference();
  }
  if (!outline_field_) return {OrvexEvent(), V::event, true};
  if (check_ != nullptr && check_->wants_text()) {
    outline_ = {};
    if (text_of_document(object, text_)) outline_.text = &text_;
  } else {
    outline_ = outline_of_document(object, *outline_field_, name_field_);
  }
  if (check_ != nullptr && !check_->passes(outline_)) {
    if (gives_unsure_events()) {
      // The caller lays out this one from the event.
      outline_ = {};
      try {
        if (kept_) return {build(document, Kept{&*kept_, Kept::Level::top}), V::event, true};
        return {build(document), V::event, true};
      } catch (const Ambiguous&) {
        return reference();
      }
    }
    // Only the members the check reads; the outline keeps pointing into the document.
    try {
      held_ = build(document, Kept{&check_fields_, Kept::Level::top});
    } catch (const Ambiguous&) {
      return reference();
    }
    if (std::optional<std::string> why = check_->refusal(held_)) {
      return {std::nullopt, V::unusable, true, std::move(*why)};
    }
  }
  return {OrvexEvent(), V::event, true};
}

}  // namespace orvex
