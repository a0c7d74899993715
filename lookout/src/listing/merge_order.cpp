#include "listing/merge_order.hpp"

#include <algorithm>
#include <optional>

#include <orvex/event_date.hpp>

namespace orvex {

namespace {

// Whether the event of input `a` at `place_a` goes out before that of input `b` at `place_b`.
bool goes_before(bool reverse, DateTime place_a, std::size_t a, DateTime place_b, std::size_t b) {
  if (place_a != place_b) return reverse ? place_a > place_b : place_a < place_b;
  return reverse ? a > b : a < b;
}

}  // namespace

DateTime Clock::place(std::string_view line) {
  if (std::optional<DateTime> date = event_line_date(line)) last_ = *date;
  return last_;
}

MergeHeap::MergeHeap(bool reverse, std::size_t inputs)
    : later_{reverse, std::vector<DateTime>(inputs)} {}

bool MergeHeap::Later::operator()(std::size_t a, std::size_t b) const {
  return goes_before(reverse, places[b], b, places[a], a);
}

void MergeHeap::push(std::size_t input, DateTime place) {
  later_.places[input] = place;
  heap_.push_back(input);
  std::push_heap(heap_.begin(), heap_.end(), later_);
}

std::size_t MergeHeap::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), later_);
  std::size_t input = heap_.back();
  heap_.pop_back();
  return input;
}

}  // namespace orvex
