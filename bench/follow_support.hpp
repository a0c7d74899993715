#pragma once
// What the follow benchmarks share: the event line a writer writes for an id, the end of a run
// that cannot go on, and the reading of what a follower shows (its -o %id lines).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

[[noreturn]] inline void fail(const char* what) {
  std::perror(what);
  std::exit(2);
}

inline std::string event_line(long id) {
  return R"({"id": ")" + std::to_string(id) +
         R"(", "PRIORITY": "info", "ISODATE": "2024-01-15T10:00:00", )"
         R"("MSG": {"orvex-audit": {"type_en": "Audit", "name_en": "x"}}})"
         "\n";
}

// Reads `fd` to its end, calling `on_line` with the number at the start of each whole line.
template <typename OnLine>
void read_ids(int fd, OnLine on_line) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0, end;
    while ((end = pending.find('\n', start)) != std::string::npos) {
      on_line(std::strtol(pending.c_str() + start, nullptr, 10));
      start = end + 1;
    }
    pending.erase(0, start);
  }
}

}  // namespace bench
