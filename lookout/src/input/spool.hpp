#pragma once

// A stream kept on disk for a reading that must go backwards (--reverse, --last, the last lines
// of several inputs): copied into an unnamed file that only this process holds open, so that
// nothing is left behind however the run ends, even by SIGKILL.

#include <filesystem>

#include <base/fd.hpp>
#include <orvex/event_file.hpp>

namespace orvex {

struct Spool {
  base::Fd fd;                 // the unnamed file, open as long as it is read
  std::filesystem::path path;  // /proc/self/fd/N: the same file, for readers that open a path
};

// Copies what `stream` gives into a new unnamed file in $TMPDIR (else /tmp): made with
// O_TMPFILE where the file system allows it, else created (mode 0600) and unlinked at once.
// With `until_now` only the complete lines its writer has written so far are copied (the
// stream is to be read on by a follower, from the line it is writing); otherwise everything, up
// to the end of the stream. Every 32 MiB the free space is looked at: the copy goes on only
// while as much is left free as it takes, up to the cap of an archive's copy
// (free_space_margin), so a small stream fits a small TMPDIR. Throws OSError naming the folder
// when the file cannot be made or written (ENOSPC when it would leave too little free), and
// what reading the stream throws.
Spool spool_stream(EventFile& stream, bool until_now);

}  // namespace orvex
