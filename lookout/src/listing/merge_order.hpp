#pragma once

// The order of a merge of several inputs.
//
// The place of an event in time is the instant of its date (the line's last "ISODATE", else
// last "DATE" field; see event_moment.hpp: a date without an offset is read in its file's zone);
// an event without a readable date takes the place of the event before it from the same input,
// so it stays right after that one. Events at the same place come in argument order, and those
// of one input in the order its iterator gives them. With --reverse everything runs newest
// first: the latest place first, and at the same place the last input first, so that the
// listing is the forward one turned upside down.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <orvex/date_time.hpp>
#include <orvex/event_iterator.hpp>
#include <orvex/event_moment.hpp>
#include <orvex/time_zone.hpp>

namespace orvex {

// The place in time of each event one input gives, in the order it gives them.
class Clock {
 public:
  explicit Clock(bool reverse);
  // The place of the event `iterator` has just given (its line), the zone hints asked of the
  // iterator only for a date without an offset; its moment, when it has one, is moment() until
  // the next call. Throws what reading the hints throws.
  Instant place(OrvexEventIterator& iterator);
  const std::optional<EventMoment>& moment() const noexcept { return moment_; }

 private:
  Instant last_;
  TimeZone local_;
  DateTime now_;
  std::optional<EventMoment> moment_;
};

// The inputs that hold a pending event, the next one to go out on top.
class MergeHeap {
 public:
  MergeHeap(bool reverse, std::size_t inputs);
  // Input `input` holds an event at `place`.
  void push(std::size_t input, Instant place);
  bool empty() const noexcept { return heap_.empty(); }
  // The input whose event goes out next, taken off the heap.
  std::size_t pop();

 private:
  // The heap's order: the input whose event goes out later ranks lower.
  bool later(std::size_t a, std::size_t b) const;

  bool reverse_;
  std::vector<Instant> places_;  // of each input's pending event
  std::vector<std::size_t> heap_;
};

}  // namespace orvex
