#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <orvex/event.hpp>

namespace orvex {

// decode_event(line), but with `kept` (not null) only the members of those names are built at
// the top of the event and in each message under "MSG" (every member of "MSG" itself, and all
// within a kept member); the others are passed over. An event holding only what a reader of
// those names reads, in the same places and with the same values, at a fraction of the cost
// for a long line. Throws as decode_event does, for the same lines.
OrvexEvent decode_event_keeping(std::string_view line, const std::vector<std::string>* kept);

}  // namespace orvex
