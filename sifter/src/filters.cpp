#include "filters.hpp"

#include <cstring>

#include <base/utf8.hpp>

namespace orvex {

std::optional<std::string_view> priority_of(const OrvexEvent& event) {
  if (!event.is_object()) return std::nullopt;
  auto priority = event.find("PRIORITY");
  if (priority == event.end() || !priority->is_string()) return std::nullopt;
  return std::string_view(priority->get_ref<const std::string&>());
}

std::optional<std::string_view> first_msg_key_of(const OrvexEvent& event) {
  if (!event.is_object()) return std::nullopt;
  auto msg = event.find("MSG");
  if (msg == event.end() || !msg->is_object() || msg->empty()) return std::nullopt;
  return std::string_view(msg->items().begin().key());
}

bool Filters::may_accept_raw(std::string_view line, bool& utf8) const {
  utf8 = false;
  if ((!is_active() && !reads_event()) || std::memchr(line.data(), '\\', line.size()) != nullptr) {
    return true;
  }
  auto holds_one_of = [line](const TextSet& texts) {
    for (const std::string& text : texts) {
      if (memmem(line.data(), line.size(), text.data(), text.size()) != nullptr) return true;
    }
    return false;
  };
  if (!(priority_.empty() || holds_one_of(priority_)) ||
      !(source_.empty() || holds_one_of(source_))) {
    return false;
  }
  if (!reads_event()) return true;
  // A pattern is tried on the raw line as the UTF-8 it must be, checked here at once at the
  // parser's speed, rather than by the pattern's own slower check at every try. A line that is
  // not UTF-8 is for the decoder to report.
  if (base::find_invalid_utf8(line)) return true;
  utf8 = true;
  return (!pattern_ || pattern_->may_match_raw(line)) && fields_.may_accept_raw(line);
}

}  // namespace orvex
