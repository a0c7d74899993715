#include <orvex/event.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <base/unique_keys.hpp>
#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

#include "event_building.hpp"

namespace orvex {

namespace {

// Builds the event from the parser's events as the library's own document builder does, but
// appends each member of an object in line order and settles duplicate keys once, when the
// object closes: the library's builder looks every key up among the members before it, which
// makes a line of many keys cost the square of their number. With names to keep, the members
// of other names at the top and in each message under "MSG" are passed over unbuilt, as the
// fast decoder's projection does.
class EventBuilder {
 public:
  using string_t = OrvexEvent::string_t;
  using number_integer_t = OrvexEvent::number_integer_t;
  using number_unsigned_t = OrvexEvent::number_unsigned_t;
  using number_float_t = OrvexEvent::number_float_t;
  using binary_t = OrvexEvent::binary_t;

  explicit EventBuilder(const std::vector<std::string>* kept) : kept_(kept) {}

  OrvexEvent take() { return std::move(root_); }

  bool null() { return add(OrvexEvent(nullptr)); }
  bool boolean(bool value) { return add(OrvexEvent(value)); }
  bool number_integer(number_integer_t value) { return add(OrvexEvent(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(OrvexEvent(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(OrvexEvent(value)); }
  bool string(string_t& value) { return add(OrvexEvent(std::move(value))); }
  bool binary(binary_t& value) { return add(OrvexEvent(std::move(value))); }
  bool start_object(std::size_t) { return open(OrvexEvent::object()); }
  bool start_array(std::size_t) { return open(OrvexEvent::array()); }
  bool key(string_t& value) {
    if (skipped_ > 0) return true;
    const Level level = open_.back().level;
    if (kept_ != nullptr && (level == Level::top || level == Level::message) && !keeps(value)) {
      skip_next_ = true;
      return true;
    }
    key_ = std::move(value);
    return true;
  }
  bool end_object() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    auto& members = open_.back().value->get_ref<OrvexEvent::object_t&>();
    base::merge_duplicate_keys(members, [] { check_interrupt(); });
    open_.pop_back();
    return true;
  }
  bool end_array() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    // Syntax errors and numbers out of range ("1e400") alike: the line is no JSON text.
    throw JSONDecodeError(error.what());
  }

 private:
  // Where a container stands, for the names kept: the event, "MSG", a message, anything else.
  enum class Level { top, msg, message, inside };
  struct Open {
    OrvexEvent* value;
    Level level;
  };

  bool keeps(const string_t& key) const {
    for (const std::string& name : *kept_) {
      if (name == key) return true;
    }
    return false;
  }

  // A value passed over (a member not kept, or anything within one) is not built.
  bool passed_over() {
    if (skipped_ > 0) return true;
    if (!skip_next_) return false;
    skip_next_ = false;
    return true;
  }

  // Places `value` in the innermost open container (or at the top) and returns where it is.
  // A container holds only values of closed containers and scalars besides the one open
  // inside it, and only the innermost open one grows: the pointers in open_ stay valid.
  bool add(OrvexEvent&& value) {
    if (!passed_over()) place(std::move(value));
    return true;
  }
  OrvexEvent* place(OrvexEvent&& value) {
    // A long line stays interruptible while it is built.
    if ((++values_ & 0xFFF) == 0) check_interrupt();
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    OrvexEvent& container = *open_.back().value;
    if (container.is_object()) {
      auto& members = container.get_ref<OrvexEvent::object_t&>();
      members.emplace_back(std::move(key_), std::move(value));
      return &members.back().second;
    }
    auto& items = container.get_ref<OrvexEvent::array_t&>();
    items.push_back(std::move(value));
    return &items.back();
  }
  bool open(OrvexEvent&& container) {
    if (passed_over()) {
      ++skipped_;
      return true;
    }
    Level level = Level::top;
    if (!open_.empty()) {
      const Level parent = open_.back().level;
      const bool member = open_.back().value->is_object();
      level = parent == Level::top && member && key_ == "MSG" ? Level::msg
              : parent == Level::msg && member                ? Level::message
                                                              : Level::inside;
    }
    open_.push_back({place(std::move(container)), level});
    return true;
  }

  const std::vector<std::string>* kept_;
  OrvexEvent root_;
  std::vector<Open> open_;
  string_t key_;
  std::size_t values_ = 0;
  std::size_t skipped_ = 0;  // the depth of the containers being passed over
  bool skip_next_ = false;   // the next value is a member not kept
};

}  // namespace

OrvexEvent decode_event(std::string_view line) { return decode_event_keeping(line, nullptr); }

OrvexEvent decode_event_keeping(std::string_view line, const std::vector<std::string>* kept) {
  // JSON text never holds a raw NUL byte, and the parser would take one for the end of the
  // input: whatever follows it would be dropped unseen.
  if (line.find('\0') != std::string_view::npos) {
    throw JSONDecodeError("a NUL byte at offset " + std::to_string(line.find('\0')));
  }
  EventBuilder builder(kept);
  try {
    OrvexEvent::sax_parse(line.begin(), line.end(), &builder);
  } catch (const nlohmann::json::exception& error) {
    throw JSONDecodeError(error.what());
  }
  return builder.take();
}

namespace {

std::optional<std::string_view> text_of(const OrvexEvent* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// A decoded object holds each key once.
const OrvexEvent* member(const OrvexEvent& object, std::string_view name) {
  for (const auto& [key, value] : object.get_ref<const OrvexEvent::object_t&>()) {
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace

OutlineCheck::~OutlineCheck() = default;

EventOutline outline_of(const OrvexEvent& event, std::string_view type_field) {
  EventOutline outline;
  if (!event.is_object()) return outline;
  outline.priority = text_of(member(event, "PRIORITY"));
  const OrvexEvent* isodate = member(event, "ISODATE");
  outline.date = text_of(isodate != nullptr ? isodate : member(event, "DATE"));
  const OrvexEvent* msg = member(event, "MSG");
  if (msg == nullptr || !msg->is_object() || msg->empty()) return outline;
  const auto& first = msg->get_ref<const OrvexEvent::object_t&>().front();
  outline.key = first.first;
  const OrvexEvent* type = first.second.is_object() ? member(first.second, type_field) : nullptr;
  outline.type = text_of(type != nullptr ? type : member(event, type_field));
  if (!first.second.is_object()) return outline;
  const std::string name_field = name_field_of(type_field);
  const OrvexEvent* name = member(first.second, name_field);
  if (name == nullptr) name = member(event, name_field);
  if (type == nullptr) type = member(event, type_field);
  outline.plain = (type == nullptr || type->is_string()) && (name == nullptr || name->is_string());
  for (const auto& [key, value] : first.second.get_ref<const OrvexEvent::object_t&>()) {
    if (key == "PRIORITY" || key == "ISODATE" || key == "DATE") outline.plain = false;
  }
  if (outline.plain) outline.name = text_of(name);
  return outline;
}

std::string name_field_of(std::string_view type_field) {
  constexpr std::string_view kType = "type_";
  if (type_field.substr(0, kType.size()) != kType) return {};
  return "name_" + std::string(type_field.substr(kType.size()));
}

}  // namespace orvex
