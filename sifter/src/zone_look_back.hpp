#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include <orvex/event_file.hpp>
#include <orvex/event_moment.hpp>

#include "backward_line_reader.hpp"

namespace orvex {

// The zone hints of lines met while a file is read backwards: for each line asked about, the
// lines before it are read back (with a reader of its own) until a line with an offset and one
// with a year are found, or kZoneReach bytes are passed. Lines are asked about from the end of the
// file towards its start, each scanned once: what was found below a line serves the lines above
// it too. Read forwards, lines are asked about from the start towards the end: each time only
// the lines since the last one asked about are read back.
class ZoneLookBack {
 public:
  explicit ZoneLookBack(const EventFile& file) : file_(file) {}
  // The hints of the line that starts at `offset`. Throws what reading throws.
  ZoneHints hints(std::uint64_t offset);
  // The same, as a tracker to go on forwards from that line.
  ZoneTracker tracker(std::uint64_t offset);

 private:
  struct Found {
    std::uint64_t at;
    std::optional<std::chrono::seconds> offset;
    std::optional<DateTime> dated;
  };
  void search(std::uint64_t offset);
  void extend(std::uint64_t offset);

  // Adds `found`, lower than every line held, to both lists.
  void push_lowest(const Found& found);
  // Drops the lines at or above `offset` from both lists.
  void drop_from(std::uint64_t offset);

  const EventFile& file_;
  std::unique_ptr<BackwardLineReader> reader_;
  std::uint64_t asked_ = 0;  // the line last asked about
  std::deque<Found> found_;  // lines read back with a date, highest first
  // Those of found_ with an offset, highest first: so that the nearest one is found at once
  // however many lines without one lie above it.
  std::deque<Found> with_offset_;
  bool exhausted_ = false;  // the reader reached the start of the file or its reach
  bool extended_ = false;   // found_ holds only the nearest lines: asked forwards since
};

}  // namespace orvex
