#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <orvex/event.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/field_query.hpp>

namespace orvex {

// What the filter rule reads of a built event: "PRIORITY" when it is text, and the name of
// the first member of "MSG" when "MSG" is a non-empty object; std::nullopt otherwise.
std::optional<std::string_view> priority_of(const OrvexEvent& event);
std::optional<std::string_view> first_msg_key_of(const OrvexEvent& event);
// The localised type a summary shows for the event: the text of `type_field` in the fields of
// the first message under "MSG", else at the event's top level; std::nullopt when neither is
// text.
std::optional<std::string_view> shown_type_of(const OrvexEvent& event, std::string_view type_field);

// The filters and their one rule: the priority and source filters, evaluated on whatever holds
// the event (the fast parser's document while decoding, the built OrvexEvent in the filter
// operations), then the text pattern (-g) and the field queries (-w), evaluated on the built
// event. A copy has its own matchers: one copy per thread.
class Filters {
 public:
  void set_priority(const std::vector<std::string>& texts) {
    priority_ = {texts.begin(), texts.end()};
  }
  void set_source(const std::vector<std::string>& texts) {
    source_ = {texts.begin(), texts.end()};
    fold_source();
  }
  // With a field named ("type_en", "type_ru"), the source filter also accepts an event whose
  // localised type (shown_type_of) contains one of its texts in any case; empty turns it off.
  void set_source_type(std::string type_field) {
    source_type_field_ = std::move(type_field);
    fold_source();
  }
  const std::string& source_type_field() const noexcept { return source_type_field_; }

  // std::nullopt turns the pattern off.
  void set_pattern(std::optional<EventPattern> pattern) { pattern_ = std::move(pattern); }
  // No queries turn them off.
  void set_fields(FieldQueries queries) { fields_ = std::move(queries); }

  bool filters_priority() const noexcept { return !priority_.empty(); }
  bool filters_source() const noexcept { return !source_.empty(); }
  // Whether the priority or source filter is on: the two decided without building the event.
  bool is_active() const noexcept { return filters_priority() || filters_source(); }
  // Whether the pattern or a field query is on: they are decided on the built event.
  bool reads_event() const noexcept { return pattern_.has_value() || !fields_.empty(); }

  // `priority`: the event's "PRIORITY" when it is text, std::nullopt when it is missing or of
  // another kind (then an active priority filter rejects the event).
  bool accepts_priority(std::optional<std::string_view> priority) const {
    if (priority_.empty()) return true;
    return priority && priority_.find(*priority) != priority_.end();
  }
  // `first_key`: the name of the first member of "MSG", std::nullopt when "MSG" is missing,
  // not an object, or empty. `type`: the event's shown type, read only when the type is
  // matched too (source_type_field() not empty).
  bool accepts_source(std::optional<std::string_view> first_key,
                      std::optional<std::string_view> type = std::nullopt) const;
  // The same on a built event.
  bool accepts_source_of(const OrvexEvent& event) const {
    if (source_.empty()) return true;
    return accepts_source(first_msg_key_of(event), source_type_field_.empty()
                                                       ? std::nullopt
                                                       : shown_type_of(event, source_type_field_));
  }

  // The pattern and the field queries, on the built event.
  bool accepts_event(const OrvexEvent& event) const {
    return (!pattern_ || pattern_->matches(event)) && fields_.accepts(event);
  }

  // Without a backslash in the line no escape can change a text, so a line can only pass an
  // active filter when one of its texts occurs in the raw bytes, and the pattern or a query's
  // pattern can only match a value when it matches the raw bytes (see
  // EventPattern::may_match_raw). Lets most lines go unparsed. `utf8` tells whether the line was
  // found to be UTF-8 on the way (it is checked before a pattern is tried on it).
  bool may_accept_raw(std::string_view line, bool& utf8) const;

 private:
  struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  using TextSet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;

  void fold_source();

  TextSet priority_;
  TextSet source_;
  std::string source_type_field_;
  // The source texts in lower case, for the type; and whether all of them are ASCII, which
  // a search of the raw line in any case can find.
  std::vector<std::string> folded_source_;
  bool folded_ascii_ = true;
  std::optional<EventPattern> pattern_;
  FieldQueries fields_;
};

}  // namespace orvex
