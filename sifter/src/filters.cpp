#include "filters.hpp"

#include <algorithm>
#include <cstring>

#include <base/ascii.hpp>
#include <base/find.hpp>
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

std::optional<std::string_view> shown_type_of(const OrvexEvent& event,
                                              std::string_view type_field) {
  if (!event.is_object()) return std::nullopt;
  auto text_of = [](const OrvexEvent& value) -> std::optional<std::string_view> {
    if (!value.is_string()) return std::nullopt;
    return std::string_view(value.get_ref<const std::string&>());
  };
  auto msg = event.find("MSG");
  if (msg != event.end() && msg->is_object() && !msg->empty()) {
    const OrvexEvent& fields = msg->items().begin().value();
    if (fields.is_object()) {
      // A message field of that name is what unpacking leaves at the top level.
      if (auto type = fields.find(type_field); type != fields.end()) return text_of(*type);
    }
  }
  auto type = event.find(type_field);
  if (type == event.end()) return std::nullopt;
  return text_of(*type);
}

void Filters::fold_source() {
  folded_source_.clear();
  folded_ascii_ = true;
  if (source_type_field_.empty()) return;
  for (const std::string& text : source_) {
    folded_source_.push_back(base::fold_case(text));
    folded_ascii_ = folded_ascii_ && std::all_of(text.begin(), text.end(), [](char c) {
                      return static_cast<unsigned char>(c) < 0x80;
                    });
  }
}

bool Filters::accepts_source(std::optional<std::string_view> first_key,
                             std::optional<std::string_view> type) const {
  if (source_.empty()) return true;
  if (first_key) {
    for (const std::string& fragment : source_) {
      if (first_key->find(fragment) != std::string_view::npos) return true;
    }
  }
  if (source_type_field_.empty() || !type) return false;
  const std::string folded_type = base::fold_case(*type);
  for (const std::string& fragment : folded_source_) {
    if (folded_type.find(fragment) != std::string::npos) return true;
  }
  return false;
}

namespace {

// Whether `line` holds `folded` (ASCII, in lower case) in any case.
bool holds_in_any_case(std::string_view line, std::string_view folded) {
  if (folded.empty()) return true;
  const char small = folded.front();
  const char capital = small >= 'a' && small <= 'z' ? static_cast<char>(small - 'a' + 'A') : small;
  for (std::size_t at = 0; at + folded.size() <= line.size(); ++at) {
    if (line[at] != small && line[at] != capital) continue;
    std::size_t i = 1;
    while (i < folded.size() && base::to_lower(line[at + i]) == folded[i]) ++i;
    if (i == folded.size()) return true;
  }
  return false;
}

}  // namespace

bool Filters::may_accept_raw(std::string_view line, bool& utf8) const {
  utf8 = false;
  if ((!is_active() && !reads_event()) || std::memchr(line.data(), '\\', line.size()) != nullptr) {
    return true;
  }
  auto holds_one_of = [line](const TextSet& texts) {
    for (const std::string& text : texts) {
      if (base::find_text(line, text) != std::string_view::npos) return true;
    }
    return false;
  };
  auto may_hold_source = [&] {
    if (source_type_field_.empty()) return holds_one_of(source_);
    // The type is matched in any case: a search in any case finds ASCII texts; a text of other
    // letters is left to the parser.
    if (!folded_ascii_) return true;
    for (const std::string& text : folded_source_) {
      if (holds_in_any_case(line, text)) return true;
    }
    return false;
  };
  if (!(priority_.empty() || holds_one_of(priority_)) || !(source_.empty() || may_hold_source())) {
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
