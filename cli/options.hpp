#pragma once

// The command line of orvex-lookout: read once, into the viewer's options record and the few
// settings of the front end itself, or into an exit status.

#include <iosfwd>
#include <string>
#include <variant>

#include <orvex/viewer_options.hpp>

namespace orvex::cli {

struct CommandLine {
  OrvexViewerOptions viewer;
  bool list_types = false;   // --list-types instead of the events
  std::string settings_dir;  // the folder --list-types reads
  bool no_pager = false;     // --no-pager: never through a pager
};

// Reads the arguments (argv[0] the program's name) and the environment that shapes the options
// (NO_COLOR, TERM and whether standard output is a terminal for colour; COLUMNS and the
// terminal's width for an overview; ORVEX_LOOKOUT_POLL_MS, a test's poll interval). Returns the
// command line, or the status the process ends with: 0 after --help or --version, written to
// `out`; 2 after a usage error, said on `err` with a line that points to --help. Every usage
// error is found here: unknown options and bad values, then the options that do not go
// together (one table of them).
std::variant<CommandLine, int> parse_command_line(int argc, const char* const* argv,
                                                  std::ostream& out, std::ostream& err);

}  // namespace orvex::cli
