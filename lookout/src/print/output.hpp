#pragma once

// Where the events of a run go: the viewer's output stream, each write checked, so that a
// reader that went away (or a full disk) ends the run at once rather than after the listing.

#include <cstdint>
#include <ostream>
#include <string_view>

namespace orvex {

class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}

  // Writes the text of one shown event (nothing for an event only counted) and counts it.
  // Throws OSError naming standard output (EPIPE for a closed pipe) when the stream failed.
  void show(std::string_view text);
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
};

}  // namespace orvex
