#pragma once

// What the listing loop takes from each input: a lane of items, in the order reading that
// input on one thread meets them. A lane is read on this thread (the events, laid out when they
// go out) or filled by the worker pool (their text made ahead, with the damage and errors met
// on the way kept in place), and the loop treats both alike: that is how the output stays the
// same whatever the number of threads.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include <orvex/date_time.hpp>
#include <orvex/event.hpp>
#include <orvex/event_iterator.hpp>
#include <orvex/event_moment.hpp>

#include "print/printer.hpp"

namespace orvex {

struct Item {
  enum class Kind {
    event,      // an event read on this thread (`event`), laid out when it goes out
    shown,      // an event whose text, made by a worker, is `text`
    not_shown,  // an event that holds its place in a merge but shows nothing
    unusable,   // an event the layout cannot show: `damage` is reported when it goes out
    failed,     // an event whose layout raised `error`, thrown when it goes out
    damage,     // a damaged line the iterator skipped, reported (1 + repeats times) when met
    counted,    // events a worker counted (`counts`), counted when met
    error,      // reading raised `error`: the input ends there
    end,        // the input has no more events
  };
  // Each member has a default, so that an item names only what it holds.
  Kind kind = Kind::end;
  Instant place{};                                   // of an event, in a merge
  std::optional<EventMoment> moment = std::nullopt;  // of an event, when moments are kept
  OrvexEvent* event = nullptr;
  std::string_view text = {};
  std::unique_ptr<Damage> damage = nullptr;
  std::uint64_t repeats = 0;
  std::unique_ptr<Printer::Counts> counts = nullptr;
  std::exception_ptr error = nullptr;
};

class Lane {
 public:
  virtual ~Lane() = default;
  // The next item; valid, with what it views, until the next call. Throws KeyboardInterrupt
  // when a termination signal arrives while it waits, and, for a lane read on this thread,
  // what reading throws.
  virtual Item& next() = 0;
  // The iterator of an item of kind `event`, for its line, outline and position.
  virtual OrvexEventIterator& iterator() = 0;
  // What the lines read for the lane held (see LineTally), once it has ended or the caller has
  // stopped taking its items.
  virtual LineTally line_tally() { return iterator().line_tally(); }
};

}  // namespace orvex
