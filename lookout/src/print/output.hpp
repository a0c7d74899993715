#pragma once

// Where the events of a run go: the viewer's output stream, each write checked, so that a
// reader that went away (or a full disk) ends the run at once rather than after the listing.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}

  // Writes the text of one shown event (nothing for an event only counted) and counts it.
  // Throws OSError naming standard output (EPIPE for a closed pipe) when the stream failed.
  void show(std::string_view text);

  // From now on the texts of the next `count` events shown are held back, and full() tells
  // when they are all there; release() writes them, last held first with `last_first` (the
  // newest events, read backwards, shown oldest first), and ends the holding.
  void hold(std::uint64_t count);
  bool full() const noexcept { return holding_ && held_.size() >= hold_count_; }
  void release(bool last_first);
  // Events counted elsewhere (by a worker's printer) that count as shown.
  void count(std::uint64_t events) noexcept { shown_ += events; }
  // Writes text that is no event (the overview's).
  void write(std::string_view text);
  // Flushes the stream; throws like show().
  void flush();

  std::uint64_t shown() const noexcept { return shown_; }
  std::ostream& stream() noexcept { return out_; }

 private:
  void check();

  std::ostream& out_;
  std::uint64_t shown_ = 0;
  bool holding_ = false;
  std::uint64_t hold_count_ = 0;
  std::vector<std::string> held_;
};

}  // namespace orvex
