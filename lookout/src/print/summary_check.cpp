#include "print/summary_check.hpp"

#include <algorithm>
#include <string_view>

#include <orvex/errors.hpp>

namespace orvex {

namespace {

bool is_named(const std::vector<std::string>& names, std::string_view key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// A copy of `event` with only the members named in `names` at its top and in each message under
// "MSG": what the summary reads, so that the copy costs little whatever the event holds.
OrvexEvent projected(const OrvexEvent& event, const std::vector<std::string>& names) {
  if (!event.is_object()) return event;
  OrvexEvent copy = OrvexEvent::object();
  auto& members = copy.get_ref<OrvexEvent::object_t&>();
  for (const auto& [key, value] : event.get_ref<const OrvexEvent::object_t&>()) {
    if (!is_named(names, key)) continue;
    if (key != "MSG" || !value.is_object()) {
      members.emplace_back(key, value);
      continue;
    }
    OrvexEvent msg = OrvexEvent::object();
    auto& messages = msg.get_ref<OrvexEvent::object_t&>();
    for (const auto& [message_key, fields] : value.get_ref<const OrvexEvent::object_t&>()) {
      if (!fields.is_object()) {
        messages.emplace_back(message_key, fields);
        continue;
      }
      OrvexEvent kept = OrvexEvent::object();
      for (const auto& [field, field_value] : fields.get_ref<const OrvexEvent::object_t&>()) {
        if (is_named(names, field)) {
          kept.get_ref<OrvexEvent::object_t&>().emplace_back(field, field_value);
        }
      }
      messages.emplace_back(message_key, std::move(kept));
    }
    members.emplace_back(key, std::move(msg));
  }
  return copy;
}

}  // namespace

SummaryCheck::SummaryCheck(bool use_iso_date, bool for_layout)
    : formatter_(std::nullopt, false, false, true, use_iso_date),
      fields_(formatter_.fields_read().value_or(std::vector<std::string>{})),
      for_layout_(for_layout) {}

bool SummaryCheck::passes(const EventOutline& outline) const {
  if (!outline.plain || !outline.priority || !outline.key || !outline.date) return false;
  // A key of the logger's own modules is split at its dashes.
  if (outline.key->find("orvex") != std::string_view::npos &&
      outline.key->find('-') == std::string_view::npos) {
    return false;
  }
  // The stored ISODATE, which the summary shows as it is, may be the outline's DATE.
  return !formatter_.use_iso_date && OrvexEventFormatter::is_summary_date(*outline.date);
}

std::vector<std::string> SummaryCheck::fields() const { return fields_; }

std::optional<std::string> SummaryCheck::refusal(const OrvexEvent& event) const {
  OrvexEvent copy = projected(event, fields_);
  try {
    (void)formatter_.format_event(copy);
  } catch (const Error& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

}  // namespace orvex
