/*
 * Builds database rows from events, keeping per input label the last known instant and a running
 * number, so rows must be asked for in event order. Each row() overwrites one cell array and
 * returns it.
 */
#include "print/flat_rows.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include <orvex/event_formatter.hpp>
#include <orvex/field_query.hpp>

#include "priority_level.hpp"

namespace orvex {

bool is_flat_number(std::size_t column) noexcept {
  const std::string_view name = kFlatColumns[column];
  // The flat JSON printer writes these three cells unquoted.
  return name == "usec" || name == "level" || name == "seq";
}

namespace {

// The type and name fields the summary shows: "type_en" and "name_en" in English.
std::pair<std::string, std::string> localised_fields() {
  std::string type(OrvexEventFormatter::type_field());
  // Swaps the prefix up to '_': "type_en" gives "name_en". A type field without '_' makes substr
  // throw std::out_of_range.
  std::string name = "name" + type.substr(type.find('_'));
  return {std::move(type), std::move(name)};
}

}  // namespace

FlatRows::FlatRows() { std::tie(type_field_, name_field_) = localised_fields(); }

std::vector<std::string> FlatRows::fields_read() {
  auto [type, name] = localised_fields();
  return {"MSG", "HOST", "PROGRAM", "PRIORITY", "user", "uid", std::move(type), std::move(name)};
}

const std::array<std::string, kFlatColumns.size()>& FlatRows::row(const ListedEvent& event) {
  auto state = inputs_.find(event.label);
  // A new label's state starts at the epoch with seq 0, so its first row gets seq 1.
  if (state == inputs_.end()) state = inputs_.emplace(std::string(event.label), InputState{}).first;
  // An event with no moment keeps the label's previous instant.
  if (event.moment != nullptr) state->second.last = event.moment->instant();
  ++state->second.seq;

  using namespace std::chrono;
  // The column holds the seconds from 1970 to 2106: a date beyond them (a forged one) is kept
  // at the nearer end there, and in raw as written.
  constexpr Instant kFirst{}, kLast{seconds{4294967295}};
  // kLast is 2^32-1 seconds, the largest unsigned 32-bit value.
  const Instant at = std::clamp(state->second.last, kFirst, kLast);
  // Flooring keeps the remainder in [0, 1 s) for the usec cell.
  const sys_seconds second = floor<seconds>(at);
  const DateTime wall{second.time_since_epoch()};
  std::string& time = cells_[0];
  time = format_iso_datetime(wall, seconds{0}, /*fraction=*/false);
  // "YYYY-MM-DDThh:mm:ss+00:00" as the database's date-time reads it.
  time.resize(19);
  time[10] = ' ';
  cells_[1] = std::to_string((at - second).count());

  const OrvexEvent& fields = *event.event;
  auto text = [&](std::string_view name) {
    std::optional<std::string_view> value = field_text(fields, name, scratch_);
    return value ? std::string(*value) : std::string();
  };
  cells_[2] = text("HOST");
  cells_[3] = text("PROGRAM");
  cells_[4] = text("PRIORITY");
  cells_[5] = std::to_string(priority_level(cells_[4]).value_or(255));
  // Cleared first: the cells outlive each call, and an event without an object MSG must not keep
  // the previous source.
  cells_[6].clear();
  if (auto msg = fields.find("MSG"); msg != fields.end() && msg->is_object() && !msg->empty()) {
    cells_[6] = msg->begin().key();
  }
  cells_[7] = text(type_field_);
  cells_[8] = text(name_field_);
  cells_[9] = text("user");
  cells_[10] = text("uid");
  cells_[11] = std::string(event.label);
  cells_[12] = std::to_string(state->second.seq);
  cells_[13] = std::string(event.line);
  return cells_;
}

}  // namespace orvex
