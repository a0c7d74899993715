#pragma once

// The pager of a listing on a terminal: standard output (and standard error, when that is the
// terminal too, so that notices come in their place rather than across the pager's screen)
// goes through a pipe to $PAGER, by default `less` told to quit when the text fits one screen,
// to pass colours and to fold long lines rather than cut them.

#include <sys/types.h>

#include <optional>
#include <string>

namespace orvex::cli {

// The pager command for this environment: $PAGER when set, else "less" when it is installed;
// std::nullopt when paging is off (PAGER empty or "cat", no less).
std::optional<std::string> pager_command();

class Pager {
 public:
  // Starts `command` through /bin/sh, reading a pipe that becomes standard output. When the
  // pager cannot be started, nothing changes and std::nullopt comes back: the output goes to
  // the terminal as it would without one.
  static std::optional<Pager> start(const std::string& command);

  Pager(Pager&& other) noexcept;
  Pager& operator=(Pager&&) = delete;
  // Ends the pager as finish() does, for a way out that did not call it.
  ~Pager();

  // After the last write (flushed): gives standard output and error back to the terminal,
  // which ends the pager's input, and waits until the user leaves the pager. Returns how it
  // ended: true when it quit of itself (its `q`, or the end of a text that fit one screen),
  // false when it failed or a signal ended it. Once only.
  bool finish();

  const std::string& command() const noexcept { return command_; }

 private:
  Pager() = default;

  pid_t pid_ = -1;
  int saved_out_ = -1;  // the terminal, to give back
  int saved_err_ = -1;  // the same for standard error, when it was moved too
  std::string command_;
};

}  // namespace orvex::cli
