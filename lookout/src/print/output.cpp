#include "print/output.hpp"

#include <cerrno>

#include <orvex/errors.hpp>

namespace orvex {

void Output::show(std::string_view text) {
  if (!text.empty()) write(text);
  ++shown_;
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
