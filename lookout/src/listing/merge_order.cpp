#include "listing/merge_order.hpp"

#include <algorithm>
#include <optional>

namespace orvex {

namespace {

// Whether the event of input `a` at `place_a` goes out before that of input `b` at `place_b`.
bool goes_before(bool reverse, Instant place_a, std::size_t a, Instant place_b, std::size_t b) {
  if (place_a != place_b) return reverse ? place_a > place_b : place_a < place_b;
  return reverse ? a > b : a < b;
}

}  // namespace

Clock::Clock(bool reverse)
    : last_(Instant{(reverse ? kLargestDateTime : kSmallestDateTime).time_since_epoch()}),
      local_(TimeZone::local()),
      now_(local_now()) {}

Instant Clock::place(OrvexEventIterator& iterator) {
  moment_ = event_line_moment(
      iterator.line(), [&iterator]() -> const ZoneHints& { return iterator.zone_hints(); }, local_,
      now_);
  if (moment_) last_ = moment_->instant();
  return last_;
}

MergeHeap::MergeHeap(bool reverse, std::size_t inputs) : reverse_(reverse), places_(inputs) {}

bool MergeHeap::later(std::size_t a, std::size_t b) const {
  return goes_before(reverse_, places_[b], b, places_[a], a);
}

// The heap algorithms take their order by value: a lambda holding `this`, never a copy of the
// places, which would cost an allocation at every event.
void MergeHeap::push(std::size_t input, Instant place) {
  places_[input] = place;
  heap_.push_back(input);
  std::push_heap(heap_.begin(), heap_.end(),
                 [this](std::size_t a, std::size_t b) { return later(a, b); });
}

std::size_t MergeHeap::pop() {
  std::pop_heap(heap_.begin(), heap_.end(),
                [this](std::size_t a, std::size_t b) { return later(a, b); });
  std::size_t input = heap_.back();
  heap_.pop_back();
  return input;
}

}  // namespace orvex
