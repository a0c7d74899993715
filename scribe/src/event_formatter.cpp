#include <orvex/event_formatter.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include <base/dismantle.hpp>
#include <base/find.hpp>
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
void append_priority_name(std::string& out, std::string_view name, const std::string* color) {
  if (color != nullptr) out += *color;
  base::append_terminal_safe(out, name);
  if (color != nullptr) out += OrvexEventFormatter::COLOR_END;
}

void append_priority(std::string& out, std::string_view priority, const std::string* color) {
  if (color == nullptr) {
    base::append_terminal_safe(out, priority);
    return;
  }
  const std::size_t end = OrvexEventFormatter::COLOR_END.size();
  append_priority_name(out, priority.substr(color->size(), priority.size() - color->size() - end),
                       color);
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

// Appends the text of `expression` for an event of `fields`, pairs of a key and a value, of the
// input labelled `input` (null: no label): `text(key, value)` is a value's text (or throws),
// `append_text(out, key, text)` writes it.
template <class Fields, class Text, class AppendText>
void append_expression(std::string& result, std::string_view expression,
                       const std::string_view* input, const Fields& fields, Text&& text,
                       AppendText&& append_text) {
  // With an input label the expression is cut at each "%INPUT" and the pieces are filled
  // apart: the label goes in last, so no field can take its place and no field name is looked
  // for inside it.
  static constexpr std::string_view kInput = "%INPUT";
  std::vector<PieceFiller> pieces;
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
  std::vector<std::string_view> texts;
  texts.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    poll_interrupt(texts.size());
    texts.push_back(text(key, value));
    if (!any_placeholder) continue;
    for (PieceFiller& piece : pieces) piece.offer(key, texts.size() - 1);
  }
  // The expression is the user's own text; only the values from the log are made safe.
  auto value = [&](std::string& out, std::size_t field) {
    append_text(out, (fields.begin() + static_cast<std::ptrdiff_t>(field))->first, texts[field]);
  };
  pieces.front().append(result, value);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    base::append_terminal_safe(result, *input);
    pieces[i].append(result, value);
  }
}

// Whether `key` is printable ASCII without a backslash, as most keys are: its own terminal-safe
// label, one column a byte.
bool is_plain_key(std::string_view key) noexcept {
  for (const char c : key) {
    if (c < 0x20 || c >= 0x7F || c == '\\') return false;
  }
  return true;
}

// Appends the key/value block of `fields`, pairs of a key and a value, as `formatter` lays it out:
// `text_size(value)` guesses the room a value takes, `append_value(out, key, value)` writes it.
template <class Fields, class TextSize, class AppendValue>
void append_key_value_block(std::string& out, const OrvexEventFormatter& formatter,
                            const Fields& fields, TextSize&& text_size,
                            AppendValue&& append_value) {
  const bool is_detailed = formatter.is_detailed;
  const bool is_raw = formatter.is_raw;
  std::size_t max_key_length = 0;
  std::size_t estimate = 0;
  // Keys come from the log too: they are shown, and aligned, in their terminal-safe form
  // (escaped copies only for the rare keys that need it).
  std::vector<std::string_view> labels;
  std::vector<std::size_t> widths;  // of the labels, in characters
  std::vector<std::string> escaped;
  labels.reserve(fields.size());
  widths.reserve(fields.size());
  // Labels in the reader's language, where given: the block shows them as they are.
  const bool named = is_detailed && !is_raw && formatter.detailed_label;
  std::vector<bool> given(named ? fields.size() : 0);
  std::size_t step = 0;
  for (const auto& entry : fields) {
    poll_interrupt(step++);
    if (named) {
      std::string label = formatter.detailed_label(entry.first);
      if (!label.empty()) {
        if (escaped.empty()) escaped.reserve(fields.size());
        given[labels.size()] = true;
        labels.push_back(escaped.emplace_back(base::terminal_safe(label)));
        widths.push_back(display::character_count(labels.back()));
        max_key_length = std::max(max_key_length, widths.back());
        estimate += labels.back().size() + 16;
        continue;
      }
    }
    if (is_plain_key(entry.first)) {
      labels.push_back(entry.first);
      widths.push_back(std::string_view(entry.first).size());
      max_key_length = std::max(max_key_length, widths.back());
      estimate += std::string_view(entry.first).size() + text_size(entry.second) + 16;
      continue;
    }
    if (base::is_terminal_safe(entry.first)) {
      labels.push_back(entry.first);
    } else {
      // Room for every key at once: views into `escaped` must survive its growth.
      if (escaped.empty()) escaped.reserve(fields.size());
      labels.push_back(escaped.emplace_back(base::terminal_safe(entry.first)));
    }
    widths.push_back(display::character_count(labels.back()));
    max_key_length = std::max(max_key_length, widths.back());
    estimate += std::string_view(entry.first).size() + text_size(entry.second) + 16;
  }
  const bool colored = !(formatter.no_color || is_raw);
  const std::string& grey = OrvexEventFormatter::COLOR_GREY;
  const std::string& end = OrvexEventFormatter::COLOR_END;
  out.reserve(out.size() + estimate + max_key_length * fields.size() +
              (colored ? fields.size() * (grey.size() + end.size()) : 0));
  std::size_t index = 0;
  for (const auto& [key, value] : fields) {
    poll_interrupt(index);
    std::string_view label = labels[index++];
    // The label is colorize(key + ":"), written straight into the block.
    if (colored) out += grey;
    if (named && given[index - 1]) {
      out += label;
    } else if (is_detailed) {
      display::append_capitalized(out, label);
    } else {
      out += label;
    }
    out += ':';
    if (colored) out += end;
    out.append(max_key_length - widths[index - 1] + 1, ' ');
    append_value(out, key, value);
    out += '\n';
  }
}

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
  return format_event(event, nullptr, nullptr);
}

std::string OrvexEventFormatter::format_event(OrvexEvent& event, std::string_view input) const {
  return format_event(event, &input, nullptr);
}

std::string OrvexEventFormatter::format_event(OrvexEvent& event, std::string_view input,
                                              const EventMoment* moment) const {
  return format_event(event, &input, moment);
}

namespace {

bool has_fraction(std::string_view text) {
  return text.size() > 19 && (text[19] == '.' || text[19] == ',');
}

// `wall` in the syslog form: "Dec  5 05:15:00", with a fraction when `fraction`.
std::string syslog_text(DateTime wall, bool fraction) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(wall);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<std::chrono::microseconds> clock{wall - day};
  char text[40];
  int n =
      std::snprintf(text, sizeof text, "%s %2u %02d:%02d:%02d", kMonths[unsigned(date.month()) - 1],
                    unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                    int(clock.seconds().count()));
  std::string out(text, static_cast<std::size_t>(n));
  if (fraction) {
    n = std::snprintf(text, sizeof text, ".%06lld",
                      static_cast<long long>(clock.subseconds().count()));
    out.append(text, static_cast<std::size_t>(n));
  }
  return out;
}

// The date text `text`, whose moment is `moment`, as the wall clock of `zone`.
std::string date_in_zone(std::string_view text, const EventMoment& moment, const TimeZone& zone) {
  const Instant at = moment.instant();
  const DateTime wall = zone.to_wall(at);
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    return format_iso_datetime(wall, zone.offset_at(at), has_fraction(text));
  }
  return syslog_text(wall, text.find('.') != std::string_view::npos);
}

// Rewrites "ISODATE" and "DATE" of `fields` as the wall clock of `zone`; `moment` is that of the
// date the line is placed by (ISODATE when it has one).
void rewrite_dates(ObjectT& fields, const EventMoment& moment, const TimeZone& zone) {
  OrvexEvent* isodate = nullptr;
  OrvexEvent* date = nullptr;
  for (auto& [key, value] : fields) {
    if (key == "ISODATE") isodate = &value;
    if (key == "DATE") date = &value;
  }
  const auto* isodate_text = isodate ? isodate->get_ptr<const OrvexEvent::string_t*>() : nullptr;
  if (isodate_text != nullptr) *isodate = date_in_zone(*isodate_text, moment, zone);
  const auto* date_text = date ? date->get_ptr<const OrvexEvent::string_t*>() : nullptr;
  if (date_text == nullptr) return;
  if (isodate == nullptr) {
    *date = date_in_zone(*date_text, moment, zone);
    return;
  }
  // A DATE beside an ISODATE is read as the same clock: its zone and year from the ISODATE.
  const ZoneHints hints{moment.offset, moment.wall};
  if (std::optional<EventMoment> own =
          read_moment(*date_text, hints, TimeZone::utc(), moment.wall)) {
    *date = date_in_zone(*date_text, *own, zone);
  }
}

}  // namespace

std::string OrvexEventFormatter::format_event(OrvexEvent& event, const std::string_view* input,
                                              const EventMoment* moment) const {
  try {
    if (!event.is_object()) {
      throw TypeError("the event holds " + holds(event) + ", not a mapping of fields");
    }
    unpack_event_dict(event);
    if (date_zone && moment != nullptr) {
      rewrite_dates(*event.get_ptr<ObjectT*>(), *moment, *date_zone);
    }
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
    return format_summary(event, color, moment);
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
  auto text_size = [](const OrvexEvent& value) {
    const auto* text = value.get_ptr<const OrvexEvent::string_t*>();
    return text ? text->size() : 16;
  };
  auto append_value = [&](std::string& out, std::string_view key, const OrvexEvent& value) {
    if (const auto* text = value.get_ptr<const OrvexEvent::string_t*>()) {
      if (key == "PRIORITY") {
        append_priority(out, *text, color);
      } else {
        base::append_terminal_safe(out, *text);
      }
    } else {
      display::append_display_form(out, value, key);
    }
  };
  std::string out;
  append_key_value_block(out, *this, fields, text_size, append_value);
  return out;
}

std::string OrvexEventFormatter::format_summary(const OrvexEvent& event, const std::string* color,
                                                const EventMoment* moment) const {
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
  if (date_offset && moment != nullptr && !(use_iso_date && moment->stored_offset)) {
    out += ' ';
    out += format_offset(moment->offset);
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

void OrvexEventFormatter::append_summary(std::string& out, const EventOutline& outline,
                                         const EventMoment* moment) const {
  const bool colored = !(no_color || is_raw);
  if (colored) out += COLOR_GREY;
  append_taken_summary_date(out, *outline.date);
  if (date_offset && moment != nullptr) {
    out += ' ';
    out += format_offset(moment->offset);
  }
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
  auto text = [](std::string_view key, const OrvexEvent& value) -> std::string_view {
    return text_of(value, key, ", which a format expression needs of every field");
  };
  auto append_text = [&](std::string& out, std::string_view key, std::string_view value) {
    if (key == "PRIORITY") {
      append_priority(out, value, color);
    } else {
      base::append_terminal_safe(out, value);
    }
  };
  std::string result;
  append_expression(result, *format_expression_, input, *event.get_ptr<const ObjectT*>(), text,
                    append_text);
  return result;
}

namespace {

using TextMembers = EventText::Members;

bool names_priority(const TextMembers& members) {
  return std::any_of(members.begin(), members.end(),
                     [](const auto& member) { return member.first == "PRIORITY"; });
}

// Assigns each of `extra` to `members` as base::assign_members() does (keys once in each): a
// few members are matched by a plain search, which costs less than an index.
void assign_text_members(TextMembers& members, TextMembers&& extra) {
  if (members.size() * extra.size() > 1024) {
    base::assign_members(members, std::move(extra), [] { check_interrupt(); });
    return;
  }
  const std::size_t own = members.size();
  for (const auto& added : extra) {
    const auto end = members.begin() + static_cast<std::ptrdiff_t>(own);
    const auto found = std::find_if(members.begin(), end, [&](const auto& member) {
      return base::same_key(member.first, added.first);
    });
    if (found != end) {
      found->second = added.second;
    } else {
      members.push_back(added);
    }
  }
}

}  // namespace

bool OrvexEventFormatter::lays_out_text(const EventText& text) const {
  const bool expression = format_expression_ && !format_expression_->empty();
  if (date_zone || !(is_detailed || is_raw || expression)) return false;
  if (!message_source(text.message_key)) return false;
  // A message field "PRIORITY" replaces the top-level one.
  return (no_color && is_raw) || names_priority(text.top) || names_priority(text.message);
}

void OrvexEventFormatter::append_text(std::string& out, const EventText& text,
                                      std::string_view input) const {
  // unpack_event_dict() on the texts: the message's source and fields (the other language's
  // left out) assigned to the top-level members, "MSG" gone.
  const std::string source = message_source(text.message_key).value_or(std::string());
  const bool russian = LOCALE == "ru_RU";
  const std::string_view other_type = russian ? "type_en" : "type_ru";
  const std::string_view other_name = russian ? "name_en" : "name_ru";
  TextMembers fields(text.top);
  TextMembers assigned;
  assigned.reserve(1 + text.message.size());
  assigned.emplace_back("source", source);
  for (const auto& [key, value] : text.message) {
    if (base::same_key(key, other_type) || base::same_key(key, other_name) ||
        base::same_key(key, "MSG")) {
      continue;
    }
    assigned.emplace_back(key, value);
  }
  base::merge_duplicate_keys(assigned, [] { check_interrupt(); });
  assign_text_members(fields, std::move(assigned));

  const std::string* color = nullptr;
  if (!(no_color || is_raw)) {
    for (const auto& [key, value] : fields) {
      if (key == "PRIORITY") {
        color = priority_color(value);
        break;
      }
    }
  }
  auto append_value = [&](std::string& to, std::string_view key, std::string_view value) {
    if (base::same_key(key, "PRIORITY")) {
      append_priority_name(to, value, color);
    } else {
      base::append_terminal_safe(to, value);
    }
  };
  if (is_detailed || is_raw) {
    append_key_value_block(
        out, *this, fields, [](std::string_view value) { return value.size(); }, append_value);
    return;
  }
  append_expression(
      out, *format_expression_, &input, fields,
      [](std::string_view, std::string_view value) { return value; }, append_value);
}

}  // namespace orvex
