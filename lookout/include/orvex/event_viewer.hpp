#pragma once

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include <orvex/lookout_export.hpp>
#include <orvex/viewer_options.hpp>

namespace orvex {

// What an input argument is: an event log; a stream (standard input as "-", a pipe, a FIFO, a
// character device), read forwards as it comes; a single compressed log (gzip, xz, bzip2 or
// zstd, told by its content), read as a stream; a report archive (a tar, compressed or not,
// told by its content, or by an archive suffix when the content is neither); a folder, whose
// event logs below it are each an input.
enum class InputKind { log, stream, compressed_log, report, folder };

// The driver of the system: turns the options into its inputs (each read by an iterator with
// the filters), one printer and the listing, unpacks report archives into a private temporary
// directory, prints events, follows the files, and maps errors to messages and exit statuses.
// Owns its iterators, its printer and the temporary directory on disk. Not copyable.
class ORVEX_LOOKOUT_API OrvexEventViewer {
 public:
  // Chooses the iterator, the first rule that holds winning: since or until (a time range);
  // days_back (from the local date that many days ago); today; all; count (the last lines);
  // otherwise today's events. For an archive (by file-name suffix) the event log is first
  // extracted into "/tmp/tmp<seconds>" (mode 0700) and the copy is read.
  // Prints nothing. Throws what the failing step throws: FileNotFoundError, PermissionError,
  // OSError for the file or the temporary directory; ReadError for an unreadable archive;
  // KeyError naming the member an archive lacks; ValueError for a date that cannot be read or
  // a days_back out of range. When it fails after the temporary directory was made, it
  // removes the directory before the error leaves.
  // With more_files every input is opened here, the reports unpacked (side by side, on up to
  // `jobs` threads) into numbered folders below one temporary directory; the first input in
  // argument order that fails gives the error.
  // Events and the messages of the display loop go to `out`; notices about damaged lines that
  // were skipped go to `notices`.
  explicit OrvexEventViewer(const OrvexViewerOptions& args, std::ostream& out = std::cout,
                            std::ostream& notices = std::cerr);
  ~OrvexEventViewer();
  OrvexEventViewer(const OrvexEventViewer&) = delete;
  OrvexEventViewer& operator=(const OrvexEventViewer&) = delete;

  // True when `path` is read as a report archive (input_kind).
  static bool is_archive(const std::filesystem::path& path);
  // What `path` is read as. Looks at the file's first bytes (never at a stream's); never
  // throws.
  static InputKind input_kind(const std::filesystem::path& path);

  // Follow mode also watches the descriptor `fd` of the output while it waits (the front end
  // passes standard output): when its reader goes away, the run ends as a failed write to a
  // closed pipe does, with OSError EPIPE after the clean-up, even when no event comes to be
  // written. Nothing is watched unless this is called.
  void watch_output(int fd) noexcept;

  // Print events from a file, handle errors, and clean up. Follow mode for new events if
  // enabled: it goes on from the byte where the first pass stopped reading when that pass read
  // the file to its end, otherwise from the end of the file. Following by name, each switch to
  // a replaced or truncated file is announced in one line on the notices stream.
  // Writes every event's text and a line feed to the output. Errors while events are read
  // become messages on the output and ExitRequest(1): "No such file"; "Invalid text encoding:
  // <file and offset>"; "Invalid date format: <error>". The user's interrupt (SIGINT) during
  // follow mode becomes ExitRequest(0); another termination signal passes on as
  // KeyboardInterrupt. The temporary directory is removed on every way out; when
  // that fails for lack of permission the message "Error: The temp folder '<dir>' was not
  // removed. Permission denied." is written and ExitRequest(1) replaces whatever was in
  // flight. Other errors (KeyboardInterrupt in the first pass, the formatter's KeyError or
  // TypeError, OSError, ...) pass on after the clean-up. A failed write to the output throws
  // OSError (EPIPE for a closed pipe). Returns normally only when the first pass ends and
  // follow mode is off.
  void show_events();

  // The number of events shown so far.
  std::uint64_t shown() const noexcept;

  // The file the iterator reads (the extracted copy for an archive; with several inputs, the
  // first as given) and the temporary directory, for callers that report on them.
  const std::filesystem::path& file_path() const noexcept;
  std::optional<std::filesystem::path> temp_dir() const;

 private:
  struct Run;  // the inputs, the printer and the output of the run
  std::unique_ptr<Run> run_;
};

}  // namespace orvex
