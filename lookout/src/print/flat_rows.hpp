#pragma once

// Rows for loading events into a database: one level of columns, each a text or a number, the
// same for every event, so that a table of fixed columns takes them as they are. "raw" is the
// stored line, from which a reader gets back the whole event; the other columns are there to
// filter and sort on in the database.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <orvex/date_time.hpp>

#include "print/printer.hpp"

namespace orvex {

inline constexpr std::array<std::string_view, 14> kFlatColumns = {
    "time",  // the instant in UTC, "YYYY-MM-DD hh:mm:ss"
    "usec",  // its microseconds
    "host",   "program", "priority",
    "level",           // of the priority, 0 (emerg) to 7 (debug); 255 when it names no level
    "source",          // the key of the message part
    "type",   "name",  // localised as the summary shows them
    "user",   "uid",
    "input",  // the input's label
    "seq",    // the event's number among those of its input written, from 1
    "raw",    // the line as stored
};

// Which columns hold numbers.
bool is_flat_number(std::size_t column) noexcept;

// The rows of one listing: the events must come in order, on one thread.
class FlatRows {
 public:
  FlatRows();

  // The fields of an event its row reads (Printer::Needs::fields).
  static std::vector<std::string> fields_read();

  // The cells of `event`'s row, in the order of kFlatColumns. An event without a date takes the
  // instant of the event before it in its input (the place it has there); before any, the
  // epoch.
  const std::array<std::string, kFlatColumns.size()>& row(const ListedEvent& event);

 private:
  struct InputState {
    Instant last{};
    std::uint64_t seq = 0;
  };
  std::map<std::string, InputState, std::less<>> inputs_;
  std::array<std::string, kFlatColumns.size()> cells_;
  std::string type_field_, name_field_;  // the localised ones
  std::string scratch_;
};

}  // namespace orvex
