#pragma once

// The order of a merge of several inputs.
//
// The place of an event in time is its date as the time range reads it (the line's first
// "ISODATE" or "DATE" field); an event without a readable date takes the place of the event
// before it from the same input, so it stays right after that one. Events at the same place
// come in argument order, and those of one input in the order its iterator gives them. With
// --reverse everything runs newest first: the latest place first, and at the same place the
// last input first, so that the listing is the forward one turned upside down.

#include <cstddef>
#include <string_view>
#include <vector>

#include <orvex/date_time.hpp>

namespace orvex {

// The place in time of each event one input gives, in the order it gives them.
class Clock {
 public:
  explicit Clock(bool reverse) : last_(reverse ? kLargestDateTime : kSmallestDateTime) {}
  // The place of the event stored as `line`.
  DateTime place(std::string_view line);

 private:
  DateTime last_;
};

// The inputs that hold a pending event, the next one to go out on top.
class MergeHeap {
 public:
  MergeHeap(bool reverse, std::size_t inputs);
  // Input `input` holds an event at `place`.
  void push(std::size_t input, DateTime place);
  bool empty() const noexcept { return heap_.empty(); }
  // The input whose event goes out next, taken off the heap.
  std::size_t pop();

 private:
  // The heap's order: the input whose event goes out later ranks lower.
  bool later(std::size_t a, std::size_t b) const;

  bool reverse_;
  std::vector<DateTime> places_;  // of each input's pending event
  std::vector<std::size_t> heap_;
};

}  // namespace orvex
