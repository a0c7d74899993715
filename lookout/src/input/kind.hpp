#pragma once

// What kind of input an argument is, told by what it is rather than by its name wherever the
// name says nothing: the one rule open_inputs() and the front end's checks share.

#include <filesystem>
#include <string>
#include <vector>

#include <orvex/event_viewer.hpp>

namespace orvex {

// The kind of `path`:
// - "-", and a pipe, FIFO, socket or character device: a stream, read forwards as it comes;
// - a folder: the event logs below it;
// - a regular file that begins as a tar archive (uncompressed, or compressed with gzip, bzip2,
//   xz or zstd): a report archive;
// - a regular file compressed with one of those that holds no tar: a compressed log;
// - anything else: a report archive when its name ends in an archive suffix (is_archive_path),
//   so that what neither decodes is refused as an archive that cannot be read, else a log.
// A path that cannot be looked at (missing, unreadable) is taken by its name alone; opening it
// then says what is wrong. Never throws.
InputKind input_kind(const std::filesystem::path& path);

// The name every event log has (the last component of the system's log path): a folder is
// searched for files of this name.
inline constexpr const char* kLogName = "events";

// The event logs below `folder`, at any depth, in the order of their paths: the regular files
// (or links to them) named kLogName. Folders that are links are not entered, so a loop of links
// cannot hold the search; folders that cannot be read are passed over and named in
// `unreadable`. Throws FileNotFoundError, PermissionError or OSError when `folder` itself cannot
// be read.
std::vector<std::filesystem::path> find_logs_below(const std::filesystem::path& folder,
                                                   std::vector<std::filesystem::path>& unreadable);

// The label of a log found below a folder: the name of the folder that holds it (the host's
// name in a collector's layout, /var/log/remote/HOST/events).
std::string folder_label(const std::filesystem::path& log);

}  // namespace orvex
