/*
 * Writes event texts to the wrapped stream, either at once or, between hold() and release(), kept
 * in a list that release() writes in order or reversed. Each write and flush checks the stream and
 * raises an OS error for standard output when it failed.
 */
#include "print/output.hpp"

#include <algorithm>
#include <cerrno>

#include <orvex/errors.hpp>

namespace orvex {

void Output::show(std::string_view text) {
  if (holding_) {
    held_.emplace_back(text);
  } else if (!text.empty()) {
    write(text);
  }
  // Every event counts, held or empty, so shown() includes events that wrote nothing.
  ++shown_;
}

void Output::hold(std::uint64_t count) {
  holding_ = true;
  hold_count_ = count;
  held_.clear();
}

void Output::release(bool last_first) {
  holding_ = false;
  if (last_first) std::reverse(held_.begin(), held_.end());
  for (const std::string& text : held_) {
    if (!text.empty()) write(text);
  }
  held_.clear();
}

void Output::write(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  check();
}

void Output::flush() {
  out_.flush();
  check();
}

void Output::check() {
  if (out_) return;
  // The stream buffer leaves errno as the failed write(2) set it.
  int err = errno != 0 ? errno : EIO;
  out_.clear();
  raise_os_error(err, "standard output", "cannot write to");
}

}  // namespace orvex
