// orvex-lookout: the command-line front end. Reads the command line into the viewer's options
// record, builds the viewer and shows the events; reports what escapes the viewer's
// constructor on standard error and turns the viewer's exit requests into exit statuses.
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include <orvex/errors.hpp>
#include <orvex/event_viewer.hpp>
#include <orvex/interrupt.hpp>
#include <orvex/message_types.hpp>
#include <orvex/messages.hpp>

#include <base/terminal_safe.hpp>

#include "options.hpp"
#include "output.hpp"
#include "pager.hpp"

namespace {

constexpr int kStatusError = 1;
constexpr int kStatusClosedPipe = 141;

void print_error(const std::string& text) {
  std::cout.flush();
  std::cerr << "orvex-lookout: " << text << std::endl;
}

// The status of a run that wrote its output through std::cout (--help, --version, --list-types)
// once that output is flushed: `status` when all of it was written; the status of a closed pipe
// when the reader went away, as for the events; else an error, said.
int written_status(int status) {
  std::cout.flush();
  if (std::cout) return status;
  const int err = errno != 0 ? errno : EIO;
  if (err == EPIPE) return kStatusClosedPipe;
  print_error(orvex::fill_message(orvex::translate("cannot write to standard output: %s"),
                                  {std::strerror(err)}));
  return kStatusError;
}

// The status of a run ended by a termination signal: 128 + its number, as a shell reports a
// process the signal killed (after the clean-up, which a killed process would skip).
int signal_status() {
  int signal_number = orvex::interrupt_signal();
  return 128 + (signal_number != 0 ? signal_number : SIGINT);
}

// What escapes the constructor: nothing has been shown yet; one line on standard error.
int report_construction_error() {
  try {
    throw;
  } catch (const orvex::KeyboardInterrupt&) {
    return signal_status();
  } catch (const std::exception& error) {
    print_error(*orvex::error_message(error, orvex::ErrorStage::starting));
  }
  return kStatusError;
}

// Runs the viewer; `pager`, when given, is started once the viewer is built (what fails
// before is said on the terminal itself).
int run(orvex::OrvexViewerOptions& options, std::ostream& out,
        const std::optional<std::string>& pager_command, std::optional<orvex::cli::Pager>& pager) {
  // Whether the user watches: asked before a pager takes standard output.
  const bool on_terminal = isatty(STDOUT_FILENO);
  std::optional<orvex::OrvexEventViewer> viewer;
  try {
    viewer.emplace(options, out);
  } catch (...) {
    return report_construction_error();
  }
  if (pager_command) {
    if (std::optional<orvex::cli::Pager> started = orvex::cli::Pager::start(*pager_command)) {
      pager.emplace(std::move(*started));
    }
  }
  viewer->watch_output(STDOUT_FILENO);
  // What escapes show_events has passed its clean-up already.
  try {
    viewer->show_events();
    // Nothing at all on a terminal would look like a hang or a failure; in a pipe it is data.
    if (viewer->shown() == 0 && !options.stats && on_terminal) {
      out.flush();
      std::cerr << orvex::translate("-- No entries --") << std::endl;
    }
  } catch (const orvex::ExitRequest& request) {
    return request.status;
  } catch (const orvex::KeyboardInterrupt&) {
    return signal_status();
  } catch (const orvex::OSError& error) {
    if (error.code().value() == EPIPE) return kStatusClosedPipe;  // the reader went away
    // What ends the run is said as it would be at the start, in the user's language.
    print_error(*orvex::error_message(error, orvex::ErrorStage::starting));
    return kStatusError;
  } catch (const std::exception& error) {
    print_error(error.what());
    return kStatusError;
  }
  return 0;
}

// --list-types: the message types named below `folder`, one a line, terminal-safe (the
// settings are text from files, like the log). A missing folder is no error, as when the
// logger's event module is not installed, but it is said on standard error rather than left
// to look like a folder without types.
int list_message_types(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_type type = fs::status(folder, error).type();
  const std::string quoted = orvex::base::quoted(folder, 200);
  if (type == fs::file_type::not_found) {
    print_error(orvex::fill_message(
        orvex::translate("no event-settings folder %s: no message types listed"), {quoted}));
    return 0;
  }
  if (error) {  // there, but out of reach: that is no missing module
    print_error(
        orvex::fill_message(orvex::translate("cannot read %s: %s"), {quoted, error.message()}));
    return kStatusError;
  }
  if (type != fs::file_type::directory) {
    print_error(orvex::fill_message(orvex::translate("%s is not a folder: no message types listed"),
                                    {quoted}));
    return 0;
  }
  try {
    for (const std::string& type : orvex::find_unique_message_types(folder)) {
      std::cout << orvex::base::terminal_safe(type) << '\n';
    }
  } catch (const std::exception& error) {
    print_error(error.what());
    return kStatusError;
  }
  return written_status(0);
}

// Standard input, output and error closed when the program starts would be taken by the
// first files it opens, and "-" would read one of them: each is opened on /dev/null instead.
// Returns whether standard input was closed.
bool fill_closed_standard_descriptors() {
  bool input_closed = false;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    input_closed = input_closed || fd == STDIN_FILENO;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return input_closed;
}

// Whether "-", standard input, is among the inputs.
bool reads_standard_input(const orvex::OrvexViewerOptions& options) {
  if (options.watch_file == "-") return true;
  for (const std::filesystem::path& file : options.more_files) {
    if (file == "-") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool input_closed = fill_closed_standard_descriptors();
  // Messages follow the user's language; numbers and dates are written locale-independently.
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as EPIPE and ends the run quietly
  orvex::install_interrupt_handler();

  errno = 0;
  std::variant<orvex::cli::CommandLine, int> parsed =
      orvex::cli::parse_command_line(argc, argv, std::cout, std::cerr);
  // Status 0 here is --help or --version, written to standard output.
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status == 0 ? written_status(0) : *status;
  }
  orvex::cli::CommandLine& command_line = std::get<orvex::cli::CommandLine>(parsed);
  if (command_line.list_types) return list_message_types(command_line.settings_dir);

  orvex::OrvexViewerOptions& options = command_line.viewer;
  if (input_closed && reads_standard_input(options)) {
    print_error(
        orvex::fill_message(orvex::translate("cannot read %s: %s"), {"'-'", std::strerror(EBADF)}));
    return kStatusError;
  }
  // A listing on a terminal is paged; what follows the log as it grows, or goes elsewhere, is
  // not.
  std::optional<std::string> pager_command;
  if (!command_line.no_pager && !options.follow && !options.follow_name && isatty(STDOUT_FILENO)) {
    pager_command = orvex::cli::pager_command();
  }
  std::optional<orvex::cli::Pager> pager;
  orvex::FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  int status = run(options, out, pager_command, pager);
  out.flush();
  if (!out && status == 0) {
    if (errno == EPIPE) {
      status = kStatusClosedPipe;
    } else {
      print_error(orvex::fill_message(orvex::translate("cannot write to standard output: %s"),
                                      {std::strerror(errno)}));
      status = kStatusError;
    }
  }
  if (pager) {
    const bool quit = pager->finish();
    // A write into the pipe after the pager left failed; the terminal takes messages again.
    std::cerr.clear();
    std::cout.clear();
    // Ctrl-C ends the pager and the run alike; leaving the pager (its q) before the end of the
    // text is the user's way out, not a failure.
    if (orvex::interrupt_signal() != 0) return signal_status();
    if (quit && status == kStatusClosedPipe) return 0;
    if (!quit && (status == 0 || status == kStatusClosedPipe)) {
      print_error(orvex::fill_message(orvex::translate("the pager %s failed"),
                                      {orvex::base::quoted(pager->command(), 200)}));
      return kStatusError;
    }
  }
  return status;
}
