#pragma once

// The notices about the damaged lines of one input, on standard error: one for each of the
// first few, then a count at the end of the run, so that a damaged log neither hides its damage
// nor floods the terminal.

#include <cstdint>
#include <filesystem>
#include <ostream>

#include <orvex/event_iterator.hpp>

namespace orvex {

class DamageNotices : public DamageReporter {
 public:
  // Notices name the input `shown_name` (as given on the command line). `named_summary`: the
  // count names it too (one of several inputs).
  DamageNotices(std::ostream& out, std::filesystem::path shown_name, bool named_summary = false);

  // Several files are read as one log: each notice names the file of the damage, but the
  // follower's, which reads `current` (an archive's private copy), still by the input's name.
  void name_each_file(std::filesystem::path current);

  void report(const Damage& damage) override;

  std::uint64_t count() const noexcept { return count_; }

  // The count, when there was damage.
  void summarize();

 private:
  const std::filesystem::path& shown(const std::filesystem::path& file) const;

  static constexpr std::uint64_t kListed = 5;
  std::ostream& out_;
  std::filesystem::path shown_name_;
  std::filesystem::path first_file_;
  bool name_each_file_ = false;
  std::filesystem::path current_;
  bool named_summary_ = false;
  std::uint64_t count_ = 0;
  LinePosition first_;
};

}  // namespace orvex
