#include <orvex/event_formatter.hpp>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include <base/dismantle.hpp>
#include <base/terminal_safe.hpp>
#include <base/unique_keys.hpp>
#include <orvex/field_query.hpp>
#include <orvex/interrupt.hpp>

#include "display_form.hpp"
#include "iso_date.hpp"

namespace orvex {

namespace {

using ObjectT = OrvexEvent::object_t;

// The language and territory of the environment's character-type locale. Read from the
// variables rather than through setlocale: the answer must not depend on which locales
// happen to be installed, and the process locale belongs to the program, not to us.
std::string locale_from_environment() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return "";
    return std::string(locale);
  }
  return "";
}

// Events hold a handful of fields, so a linear scan beats any index.
ObjectT::iterator find_field(ObjectT& fields, std::string_view key) {
  auto it = fields.begin();
  while (it != fields.end() && it->first != key) ++it;
  return it;
}

const OrvexEvent* find_value(const ObjectT& fields, std::string_view key) {
  for (const auto& entry : fields) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// Assigns in place when the field exists, else appends it: the order of the event's fields
// is the order of the key/value block and of expression substitution.
void assign_field(ObjectT& fields, std::string_view key, OrvexEvent&& value) {
  auto it = find_field(fields, key);
  if (it != fields.end()) {
    it->second = std::move(value);
  } else {
    fields.emplace_back(std::string(key), std::move(value));
  }
}

std::string quoted(std::string_view key) { return base::quoted(key); }

// Appends a priority as the summary, the block and expressions show it: `priority` as
// colorize_priority() left it, which added `color` around the name (nullptr: nothing). The
// name is escaped inside our own colour, as is any value from the log.
void append_priority(std::string& out, std::string_view priority, const std::string* color) {
  if (color == nullptr) {
    base::append_terminal_safe(out, priority);
    return;
  }
  const std::string& end = OrvexEventFormatter::COLOR_END;
  out += *color;
  base::append_terminal_safe(
      out, priority.substr(color->size(), priority.size() - color->size() - end.size()));
  out += end;
}

// Long events stay interruptible while they are laid out: a look at the flag every few
// thousand fields.
void poll_interrupt(std::size_t step) {
  if ((step & 0xFFF) == 0xFFF) check_interrupt();
}

// "an integer 5", "a list ['a']", "null".
std::string holds(const OrvexEvent& value) {
  if (value.is_null()) return "null";
  return std::string(display::kind_name(value)) + " " + display::describe(value);
}

[[noreturn]] void throw_missing(std::string_view field) {
  throw KeyError("the event has no field " + quoted(field));
}

[[noreturn]] void throw_not_text(std::string_view field, const OrvexEvent& value,
                                 std::string_view purpose) {
  throw TypeError("field " + quoted(field) + " holds " + holds(value) + ", not text" +
                  std::string(purpose));
}

const std::string& text_of(const OrvexEvent& value, std::string_view field,
                           std::string_view purpose = {}) {
  const auto* text = value.get_ptr<const OrvexEvent::string_t*>();
  if (text == nullptr) throw_not_text(field, value, purpose);
  return *text;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

// Fills the placeholders of `piece`, a stretch of the user's expression: in the event's order,
// each field takes every "%" followed by its name, left to right, that no field before it has
// taken and that overlaps none of those. Values are never read for placeholders: a value
// naming a field stays as it is, so what the log holds cannot grow the output beyond the
// values themselves, nor act as an expression.
class PieceFiller {
 public:
  explicit PieceFiller(std::string_view piece) : piece_(piece), taken_(piece.size(), false) {
    for (std::size_t at = piece.find('%'); at != std::string_view::npos;
         at = piece.find('%', at + 1)) {
      percents_.push_back(at);
    }
  }

  bool has_placeholders() const noexcept { return !percents_.empty(); }

  // Lets the field `name` take its placeholders; `field` is an index of the caller's.
  void offer(std::string_view name, std::size_t field) {
    std::size_t free_from = 0;  // a field's own placeholders do not overlap
    for (std::size_t at : percents_) {
      if (at < free_from || taken_[at]) continue;
      const std::size_t end = at + 1 + name.size();
      if (end > piece_.size() || piece_.compare(at + 1, name.size(), name) != 0) continue;
      bool free = true;
      for (std::size_t i = at; i < end && free; ++i) free = !taken_[i];
      if (!free) continue;
      for (std::size_t i = at; i < end; ++i) taken_[i] = true;
      filled_.push_back({at, end, field});
      free_from = end;
    }
  }

  // Appends the piece with each taken placeholder replaced by `value(field)`.
  template <class Value>
  void append(std::string& out, Value&& value) {
    std::sort(filled_.begin(), filled_.end(),
              [](const Filled& a, const Filled& b) { return a.start < b.start; });
    std::size_t copied = 0;
    for (const Filled& filled : filled_) {
      out.append(piece_, copied, filled.start - copied);
      value(out, filled.field);
      copied = filled.end;
    }
    out.append(piece_, copied, std::string_view::npos);
  }

 private:
  struct Filled {
    std::size_t start, end, field;
  };
  std::string_view piece_;
  std::vector<std::size_t> percents_;
  std::vector<bool> taken_;
  std::vector<Filled> filled_;
};

}  // namespace

const std::string OrvexEventFormatter::LOCALE = locale_from_environment();
const std::string OrvexEventFormatter::COLOR_OK = "\x1b[93m";
const std::string OrvexEventFormatter::COLOR_FAIL = "\x1b[91m";
const std::string OrvexEventFormatter::COLOR_GREY = "\x1b[90m";
const std::string OrvexEventFormatter::COLOR_END = "\x1b[0m";

OrvexEventFormatter::OrvexEventFormatter(std::optional<std::string> format_expression,
                                         bool is_detailed, bool is_raw, bool no_color,
                                         bool use_iso_date)
    : is_detailed(is_detailed),
      is_raw(is_raw),
      no_color(no_color),
      use_iso_date(use_iso_date),
      format_expression_(std::move(format_expression)) {}

std::string OrvexEventFormatter::format_event(OrvexEvent& event) const {
  return format_event(event, nullptr);
}

std::string OrvexEventFormatter::format_event(OrvexEvent& event, std::string_view input) const {
  return format_event(event, &input);
}

std::string OrvexEventFormatter::format_event(OrvexEvent& event,
                                              const std::string_view* input) const {
  try {
    if (!event.is_object()) {
      throw TypeError("the event holds " + holds(event) + ", not a mapping of fields");
    }
    unpack_event_dict(event);
    const std::string* color = nullptr;
    if (!(no_color && is_raw)) {
      auto& fields = *event.get_ptr<ObjectT*>();
      auto priority = find_field(fields, "PRIORITY");
      if (priority == fields.end()) throw_missing("PRIORITY");
      color = colorize_priority(priority->second);
    }
    if (is_detailed || is_raw) return format_key_value_block(event, color);
    if (format_expression_ && !format_expression_->empty()) {
      return format_event_with_expression(event, color, input);
    }
    return format_summary(event, color);
  } catch (const nlohmann::json::exception& error) {
    // Not expected: every access above checks the kind first. Keep the library's promise
    // that only orvex errors leave it.
    if (dynamic_cast<const nlohmann::json::type_error*>(&error)) throw TypeError(error.what());
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&error)) throw IndexError(error.what());
    throw ValueError(error.what());
  }
}

std::optional<std::vector<std::string>> OrvexEventFormatter::fields_read() const {
  if (is_detailed || is_raw || (format_expression_ && !format_expression_->empty())) {
    return std::nullopt;
  }
  // format_summary's fields, in both languages, and "MSG" for the unpacking; a message field
  // of one of these names replaces the top-level one, so the same names count there.
  return std::vector<std::string>{"MSG",     "PRIORITY", "ISODATE", "DATE",
                                  "type_en", "name_en",  "type_ru", "name_ru"};
}

void OrvexEventFormatter::unpack_event_dict(OrvexEvent& event) {
  auto& fields = *event.get_ptr<ObjectT*>();
  auto msg_field = find_field(fields, "MSG");
  if (msg_field == fields.end()) throw_missing("MSG");
  auto* msg = msg_field->second.get_ptr<ObjectT*>();
  if (msg == nullptr) {
    throw TypeError("field 'MSG' holds " + holds(msg_field->second) + ", not a mapping");
  }
  if (msg->empty()) throw IndexError("field 'MSG' is an empty mapping: it names no message");
  const std::string& msg_key = msg->front().first;

  std::optional<std::string> named = message_source(msg_key);
  if (!named) {
    throw IndexError("message key " + display::describe_text(msg_key) +
                     " in field 'MSG' holds \"orvex\" but no \"-\" before a source name");
  }
  std::string source = std::move(*named);

  auto* message_fields = msg->front().second.get_ptr<ObjectT*>();
  if (message_fields == nullptr) {
    // The message is built first: growing the fields for "source" copies "MSG" elsewhere.
    std::string message = "field 'MSG': message " + display::describe_text(msg_key) + " holds " +
                          holds(msg->front().second) + ", not a mapping of fields";
    // The source is written before the message fields turn out unusable.
    assign_field(fields, "source", OrvexEvent(std::move(source)));
    throw TypeError(message);
  }

  // One pass into a new vector gives what assigning "source" and each message field in turn
  // and then removing "MSG" gives, but moves every value once and never grows a vector
  // (which would copy its values: the keys are const). The assignments are made all at once,
  // so that many fields cost no search each: "source" and the message fields settle their
  // own duplicate key (a message field "source"), then go to the fields of the event.
  bool russian = LOCALE == "ru_RU";
  std::string_view other_type = russian ? "type_en" : "type_ru";
  std::string_view other_name = russian ? "name_en" : "name_ru";
  auto poll = [] { check_interrupt(); };
  ObjectT unpacked;
  unpacked.reserve(fields.size() + 1 + message_fields->size());
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it != msg_field) unpacked.emplace_back(it->first, std::move(it->second));
  }
  ObjectT assigned;
  assigned.reserve(1 + message_fields->size());
  assigned.emplace_back("source", OrvexEvent(std::move(source)));
  for (auto& [key, value] : *message_fields) {
    // A message field named "MSG" would land on "MSG" and go with it.
    if (key == other_type || key == other_name || key == "MSG") continue;
    assigned.emplace_back(key, std::move(value));
  }
  base::merge_duplicate_keys(assigned, poll);
  base::assign_members(unpacked, std::move(assigned), poll);
  fields.swap(unpacked);
  // What is left of the old fields is "MSG" with its emptied message.
  for (auto& left : unpacked) base::dismantle(left.second);
}

const std::string* OrvexEventFormatter::priority_color(std::string_view priority) noexcept {
  if (is_one_of(priority, {"emerg", "emergency", "alert", "crit", "critical"})) return &COLOR_FAIL;
  if (is_one_of(priority, {"warning", "error", "err"})) return &COLOR_OK;
  return nullptr;
}

std::string_view OrvexEventFormatter::type_field() noexcept {
  return LOCALE == "ru_RU" ? "type_ru" : "type_en";
}

bool OrvexEventFormatter::is_summary_date(std::string_view text) noexcept {
  return orvex::is_summary_date(text);
}

const std::string* OrvexEventFormatter::colorize_priority(OrvexEvent& priority) const {
  if (no_color || is_raw || priority.is_null()) return nullptr;
  auto* priority_text = priority.get_ptr<OrvexEvent::string_t*>();
  if (priority_text == nullptr) throw_not_text("PRIORITY", priority, {});
  std::string& text = *priority_text;
  const std::string* color = priority_color(text);
  if (color == nullptr) return nullptr;
  std::string colored;
  colored.reserve(color->size() + text.size() + COLOR_END.size());
  colored += *color;
  colored += text;
  colored += COLOR_END;
  text = std::move(colored);
  return color;
}

void OrvexEventFormatter::colorize(std::string& out, std::string_view text) const {
  if (no_color || is_raw) {
    base::append_terminal_safe(out, text);
    return;
  }
  out += COLOR_GREY;
  base::append_terminal_safe(out, text);
  out += COLOR_END;
}

std::string OrvexEventFormatter::format_key_value_block(const OrvexEvent& event,
                                                        const std::string* color) const {
  const auto& fields = *event.get_ptr<const ObjectT*>();
  std::size_t max_key_length = 0;
  std::size_t estimate = 0;
  // Keys come from the log too: they are shown, and aligned, in their terminal-safe form
  // (escaped copies only for the rare keys that need it).
  std::vector<std::string_view> labels;
  std::vector<std::string> escaped;
  labels.reserve(fields.size());
  // Labels in the reader's language, where given: the block shows them as they are.
  const bool named = is_detailed && !is_raw && detailed_label;
  std::vector<bool> given(named ? fields.size() : 0);
  std::size_t step = 0;
  for (const auto& entry : fields) {
    poll_interrupt(step++);
    if (named) {
      std::string label = detailed_label(entry.first);
      if (!label.empty()) {
        if (escaped.empty()) escaped.reserve(fields.size());
        given[labels.size()] = true;
        labels.push_back(escaped.emplace_back(base::terminal_safe(label)));
        max_key_length = std::max(max_key_length, display::character_count(labels.back()));
        estimate += labels.back().size() + 16;
        continue;
      }
    }
    if (base::is_terminal_safe(entry.first)) {
      labels.push_back(entry.first);
    } else {
      // Room for every key at once: views into `escaped` must survive its growth.
      if (escaped.empty()) escaped.reserve(fields.size());
      labels.push_back(escaped.emplace_back(base::terminal_safe(entry.first)));
    }
    max_key_length = std::max(max_key_length, display::character_count(labels.back()));
    const auto* text = entry.second.get_ptr<const OrvexEvent::string_t*>();
    estimate += entry.first.size() + (text ? text->size() : 16) + 16;
  }
  bool colored = !(no_color || is_raw);
  std::string out;
  out.reserve(estimate + max_key_length * fields.size() +
              (colored ? fields.size() * (COLOR_GREY.size() + COLOR_END.size()) : 0));
  std::size_t index = 0;
  for (const auto& [key, value] : fields) {
    poll_interrupt(index);
    std::string_view label = labels[index++];
    // The label is colorize(key + ":"), written straight into the block.
    if (colored) out += COLOR_GREY;
    if (named && given[index - 1]) {
      out += label;
    } else if (is_detailed) {
      display::append_capitalized(out, label);
    } else {
      out += label;
    }
    out += ':';
    if (colored) out += COLOR_END;
    out.append(max_key_length - display::character_count(label) + 1, ' ');
    if (const auto* text = value.get_ptr<const OrvexEvent::string_t*>()) {
      if (key == "PRIORITY") {
        append_priority(out, *text, color);
      } else {
        base::append_terminal_safe(out, *text);
      }
    } else {
      display::append_display_form(out, value, key);
    }
    out += '\n';
  }
  return out;
}

std::string OrvexEventFormatter::format_summary(const OrvexEvent& event,
                                                const std::string* color) const {
  const auto& fields = *event.get_ptr<const ObjectT*>();
  std::string out;
  out.reserve(160);

  const OrvexEvent* date = find_value(fields, "ISODATE");
  std::string_view date_field = "ISODATE";
  if (use_iso_date) {
    if (date == nullptr) throw_missing("ISODATE");
  } else if (date == nullptr) {
    date = find_value(fields, "DATE");
    date_field = "DATE";
    if (date == nullptr) {
      throw TypeError("the event has neither 'ISODATE' nor 'DATE': no date text to read");
    }
  }
  const std::string& date_text = text_of(*date, date_field);
  bool colored = !(no_color || is_raw);
  if (colored) out += COLOR_GREY;
  if (use_iso_date) {
    base::append_terminal_safe(out, date_text);
  } else {
    append_summary_date(out, date_text, date_field);
  }
  if (colored) out += COLOR_END;

  bool russian = LOCALE == "ru_RU";
  std::string_view type_field = OrvexEventFormatter::type_field();
  std::string_view name_field = russian ? "name_ru" : "name_en";
  const OrvexEvent* type = find_value(fields, type_field);
  const OrvexEvent* name = find_value(fields, name_field);
  std::string_view type_text = type ? std::string_view(text_of(*type, type_field)) : "";
  std::string_view name_text = name ? std::string_view(text_of(*name, name_field)) : "";
  const OrvexEvent* priority = find_value(fields, "PRIORITY");
  if (priority == nullptr) throw_missing("PRIORITY");
  const std::string& priority_text = text_of(*priority, "PRIORITY");

  // The separators are ours: they need no escaping.
  static const std::string grey_separator = COLOR_GREY + ", " + COLOR_END;
  const std::string_view separator = colored ? std::string_view(grey_separator) : ", ";
  out += separator;
  append_priority(out, priority_text, color);
  out += separator;
  colorize(out, type_text);
  out += separator;
  base::append_terminal_safe(out, name_text);
  return out;
}

void OrvexEventFormatter::append_summary(std::string& out, const EventOutline& outline) const {
  const bool colored = !(no_color || is_raw);
  if (colored) out += COLOR_GREY;
  append_summary_date(out, *outline.date, "ISODATE");
  if (colored) out += COLOR_END;
  // As format_summary() writes the unpacked event, its priority coloured as format_event()
  // colours it.
  static const std::string grey_separator = COLOR_GREY + ", " + COLOR_END;
  const std::string_view separator = colored ? std::string_view(grey_separator) : ", ";
  out += separator;
  const std::string* color = colored ? priority_color(*outline.priority) : nullptr;
  if (color != nullptr) out += *color;
  base::append_terminal_safe(out, *outline.priority);
  if (color != nullptr) out += COLOR_END;
  out += separator;
  colorize(out, outline.type.value_or(""));
  out += separator;
  base::append_terminal_safe(out, outline.name.value_or(""));
}

std::string OrvexEventFormatter::format_event_with_expression(const OrvexEvent& event,
                                                              const std::string* color,
                                                              const std::string_view* input) const {
  // With an input label the expression is cut at each "%INPUT" and the pieces are filled
  // apart: the label goes in last, so no field can take its place and no field name is looked
  // for inside it.
  static constexpr std::string_view kInput = "%INPUT";
  std::vector<PieceFiller> pieces;
  std::string_view expression = *format_expression_;
  if (input != nullptr) {
    for (std::size_t at = expression.find(kInput); at != std::string_view::npos;
         at = expression.find(kInput)) {
      pieces.emplace_back(expression.substr(0, at));
      expression.remove_prefix(at + kInput.size());
    }
  }
  pieces.emplace_back(expression);
  bool any_placeholder = false;
  for (const PieceFiller& piece : pieces) any_placeholder |= piece.has_placeholders();
  const auto& fields = *event.get_ptr<const ObjectT*>();
  std::vector<const OrvexEvent::string_t*> texts;
  texts.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    poll_interrupt(texts.size());
    texts.push_back(&text_of(value, key, ", which a format expression needs of every field"));
    if (!any_placeholder) continue;
    for (PieceFiller& piece : pieces) piece.offer(key, texts.size() - 1);
  }
  // The expression is the user's own text; only the values from the log are made safe.
  auto value = [&](std::string& out, std::size_t field) {
    const auto& entry = *(fields.begin() + static_cast<std::ptrdiff_t>(field));
    if (entry.first == "PRIORITY") {
      append_priority(out, *texts[field], color);
    } else {
      base::append_terminal_safe(out, *texts[field]);
    }
  };
  std::string result;
  pieces.front().append(result, value);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    base::append_terminal_safe(result, *input);
    pieces[i].append(result, value);
  }
  return result;
}

}  // namespace orvex
