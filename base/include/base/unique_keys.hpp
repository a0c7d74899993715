#pragma once

// The members of a JSON object, as a line holds them, may name a key more than once. One rule
// holds wherever an event is built: the key keeps the place of its first member and takes the
// value of its last. Builders append every member in line order and apply the rule once, to
// the whole object, so that building costs no search per member: a line of a million keys
// decodes in time that follows its size, not the square of its key count.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::base {

// Objects up to this many members are checked pair by pair; larger ones through a sorted index.
inline constexpr std::size_t kPairwiseMembers = 32;

// Applies the rule to `members`, a vector of (const key, value) pairs in line order: every key
// is left once, at the place of its first member, holding the value of its last. The cost is
// at most n log n key comparisons whatever the keys (a sort, so no crafted keys can make it
// worse, as colliding keys would a hash). `poll` is called every few thousand steps of a long
// merge and may throw (an interrupt); `members` then still holds every member, some keys
// possibly twice.
template <class Members, class Poll>
void merge_duplicate_keys(Members& members, Poll&& poll) {
  const std::size_t count = members.size();
  if (count < 2) return;
  // keeper[i]: the member whose place member i's key keeps (i itself for a first member).
  std::vector<std::uint32_t> keeper;
  // By position: a map-like vector may take operator[] for a lookup by key.
  auto member = [&](std::size_t i) -> auto& { return members.begin()[i]; };
  auto key = [&](std::size_t i) { return std::string_view(member(i).first); };
  if (count <= kPairwiseMembers) {
    // Most keys differ in length or first byte already.
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        const std::string_view a = key(i), b = key(j);
        if (a.size() != b.size() || (!a.empty() && a[0] != b[0]) || a != b) continue;
        if (keeper.empty()) {
          keeper.resize(count);
          for (std::size_t k = 0; k < count; ++k) keeper[k] = static_cast<std::uint32_t>(k);
        }
        keeper[i] = keeper[j];
        break;
      }
    }
    if (keeper.empty()) return;
  } else {
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::size_t steps = 0;
    // Equal keys end up side by side, in line order.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if ((++steps & 0xFFFF) == 0) poll();
      const int by_key = key(a).compare(key(b));
      return by_key != 0 ? by_key < 0 : a < b;
    });
    for (std::size_t i = 1; i < count; ++i) {
      if (key(order[i]) != key(order[i - 1])) continue;
      if (keeper.empty()) {
        keeper.resize(count);
        for (std::size_t k = 0; k < count; ++k) keeper[k] = static_cast<std::uint32_t>(k);
      }
      keeper[order[i]] = keeper[order[i - 1]];
    }
    if (keeper.empty()) return;
  }
  // Each later member hands its value to the first; the last one's value is the one left.
  for (std::size_t i = 0; i < count; ++i) {
    if ((i & 0xFFF) == 0xFFF) poll();
    if (keeper[i] != i) member(keeper[i]).second = std::move(member(i).second);
  }
  Members kept;
  kept.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (keeper[i] == i) kept.emplace_back(member(i).first, std::move(member(i).second));
  }
  members.swap(kept);
}

}  // namespace orvex::base
