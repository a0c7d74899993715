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

// The keys of `members` in order: by their first eight bytes (as a big-endian number, so in the
// order of the bytes) and then the rest, equal keys in the order of their members. Most
// comparisons stay within the index, off the keys.
struct KeyOrder {
  std::uint64_t head;
  std::uint32_t index;
};

inline std::uint64_t key_head(std::string_view key) {
  std::uint64_t head = 0;
  for (std::size_t b = 0; b < 8; ++b) {
    head = head << 8 | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
  }
  return head;
}

template <class Members, class Poll>
std::vector<KeyOrder> sorted_keys(const Members& members, Poll&& poll) {
  auto key = [&](std::size_t i) { return std::string_view(members.begin()[i].first); };
  std::vector<KeyOrder> order(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    order[i] = {key_head(key(i)), static_cast<std::uint32_t>(i)};
  }
  std::size_t steps = 0;
  std::sort(order.begin(), order.end(), [&](const KeyOrder& a, const KeyOrder& b) {
    if ((++steps & 0xFFFF) == 0) poll();
    if (a.head != b.head) return a.head < b.head;
    const int by_key = key(a.index).compare(key(b.index));
    return by_key != 0 ? by_key < 0 : a.index < b.index;
  });
  return order;
}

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
    // Equal keys end up side by side, in line order.
    const std::vector<KeyOrder> order = sorted_keys(members, poll);
    for (std::size_t i = 1; i < count; ++i) {
      if (order[i].head != order[i - 1].head || key(order[i].index) != key(order[i - 1].index)) {
        continue;
      }
      if (keeper.empty()) {
        keeper.resize(count);
        for (std::size_t k = 0; k < count; ++k) keeper[k] = static_cast<std::uint32_t>(k);
      }
      keeper[order[i].index] = keeper[order[i - 1].index];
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

// Assigns each member of `extra` to `members` in turn, both with keys that are each once
// there: a key `members` holds takes the value in its place, a new one goes to the end, in the
// order of `extra`. The cost is that of sorting `extra` and of a binary search in it for each
// member of `members`. `poll` as above; when it throws, `members` may have taken some values.
template <class Members, class Poll>
void assign_members(Members& members, Members&& extra, Poll&& poll) {
  const std::vector<KeyOrder> order = sorted_keys(extra, poll);
  auto extra_key = [&](std::size_t i) { return std::string_view(extra.begin()[i].first); };
  std::vector<bool> taken(extra.size(), false);
  std::size_t step = 0;
  for (auto& member : members) {
    if ((++step & 0xFFF) == 0) poll();
    const std::string_view key(member.first);
    const KeyOrder wanted{key_head(key), 0};
    auto found = std::lower_bound(order.begin(), order.end(), wanted,
                                  [&](const KeyOrder& a, const KeyOrder& b) {
                                    if (a.head != b.head) return a.head < b.head;
                                    return extra_key(a.index) < key;
                                  });
    if (found == order.end() || found->head != wanted.head || extra_key(found->index) != key) {
      continue;
    }
    member.second = std::move(extra.begin()[found->index].second);
    taken[found->index] = true;
  }
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (!taken[i]) members.emplace_back(extra.begin()[i].first, std::move(extra.begin()[i].second));
  }
}

}  // namespace orvex::base
