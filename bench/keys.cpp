// Objects of many keys.
//   bench_keys line COUNT FILE          writes one event line of COUNT extra keys to FILE
//   bench_keys sort|hash COUNT [long]   builds an object of COUNT members, some keys twice,
//                                       and settles the duplicates; prints "seconds=<x>"
// "sort" is the decoders' way: the members appended in line order, then one merge through a
// sorted index of the keys. "hash" is the other one measured against it: a hash index beside
// the members while they are built, each key looked up before it is added. "long" gives every
// key a long common start ("field_of_a_very_long_event_name_..."), where a sort compares more.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <base/unique_keys.hpp>
#include <orvex/event.hpp>

namespace {

using orvex::OrvexEvent;
using Members = OrvexEvent::object_t;

int write_line(std::size_t count, const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << R"({"PRIORITY":"info","ISODATE":"2024-01-15T10:00:00","MSG":{"orvex-audit":)"
      << R"({"type_en":"Audit","name_en":"Many keys"}})";
  for (std::size_t i = 0; i < count; ++i) out << ",\"k" << i << "\":\"v\"";
  out << "}\n";
  return out ? 0 : 1;
}

// The keys as a parser hands them out: views into the line, every tenth one a repeat.
std::vector<std::string> make_keys(std::size_t count, bool long_start) {
  std::vector<std::string> keys;
  keys.reserve(count);
  const std::string start = long_start ? "field_of_a_very_long_event_name_" : "k";
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(start + std::to_string(i % 10 == 9 ? i / 2 : i));
  }
  return keys;
}

Members by_sort(const std::vector<std::string>& keys) {
  Members members;
  members.reserve(keys.size());
  for (const std::string& key : keys) members.emplace_back(key, OrvexEvent("v"));
  orvex::base::merge_duplicate_keys(members, [] {});
  return members;
}

Members by_hash(const std::vector<std::string>& keys) {
  Members members;
  members.reserve(keys.size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(keys.size());
  for (const std::string& key : keys) {
    auto [at, added] = index.try_emplace(key, members.size());
    if (added) {
      members.emplace_back(key, OrvexEvent("v"));
    } else {
      members.begin()[at->second].second = OrvexEvent("v");
    }
  }
  return members;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_keys line COUNT FILE | bench_keys sort|hash COUNT [long]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  if (mode == "line") return argc == 4 ? write_line(count, argv[3]) : 2;
  const std::vector<std::string> keys = make_keys(count, argc > 3);
  const auto start = std::chrono::steady_clock::now();
  const Members members = mode == "hash" ? by_hash(keys) : by_sort(keys);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.6f\nmembers=%zu\n", seconds, members.size());
  return 0;
}
