#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvex/event_iterator.hpp>
#include <orvex/file_watch.hpp>
#include <orvex/log_set_iterator.hpp>

namespace orvex {

// Iterate over events newly appended to the event file: starts at the end of the file and
// reads lines back to back while there are any; after a read that finds nothing it waits until
// the kernel notifies a change of the file (FileWatch), or one poll interval at most, the poll
// finding what notifications miss (a network file system). Never ends by itself, but for a
// stream. By default it keeps reading the file it opened: a file replaced under the same name
// is not followed, and a file cut back is silent until it grows past the old position.
// set_follow_name() follows the name instead.
//
// A stream (a pipe, standard input) is read as its writer writes, waiting on the stream
// itself, until every writer has closed it: its last line is then whole as it stands, and the
// follower has ended (ended()).
//
// A line is decoded only once its line end has arrived, so an event that the logger writes
// in two pieces is shown once, whole. For the same reason an unfinished last line found at
// construction is read from its start once finished.
class ORVEX_SIFTER_API OrvexNewEventIterator : public OrvexEventIterator {
 public:
  // How the file changed under its name (see set_follow_name).
  enum class FileChange {
    replaced,    // the name refers to another file, now read from its start
    truncated,   // the file became shorter than the position read, now read from its start
    unreadable,  // the name refers to another file that cannot be read yet: waited for
  };

  // Opens `event_file_path` and moves to the end of its last complete line.
  // Throws FileNotFoundError, PermissionError, OSError.
  explicit OrvexNewEventIterator(const std::filesystem::path& event_file_path);
  // Goes on reading the file a first pass handed over (OrvexEventIterator::take_file()) from
  // the byte where that pass stopped, so that nothing appended in between is missed and a
  // line the pass left unfinished is read once, whole.
  explicit OrvexNewEventIterator(OpenEventFile open_file);
  ~OrvexNewEventIterator() override;

  // Blocks until an appended event passes the filters and returns it. Returns std::nullopt
  // only after close(), once a stream has ended, or when nothing is left to read and
  // set_return_when_idle() is on.
  // Throws KeyboardInterrupt when a termination signal arrives (a wait is
  // cut short at once), UnicodeDecodeError for a line that is not UTF-8, OSError when reading
  // fails, OSError with EPIPE when the watched output's reader has gone away.
  std::optional<OrvexEvent> next() override;

  // Closes the file; the iterator must not be read afterwards.
  void close();

  // True once the stream followed has ended (every writer closed it) and was read to its end.
  bool ended() const noexcept { return ended_; }

  // The descriptor that a caller who waits for several followers at once (set_return_when_idle)
  // must watch besides the FileWatch: a stream's own; -1 for a file, or once closed.
  int wake_descriptor() const noexcept;

  // Watches the file (and, following the name, the folder of the name) through `watch`, which
  // is not owned and must outlive the follower: one watch serves the followers of one wait.
  // Without one, a follower that waits by itself makes its own.
  void set_file_watch(FileWatch* watch);

  // Called before every idle wait (the viewer flushes its output there).
  void set_before_wait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }

  // With `on`, next() returns std::nullopt instead of waiting when nothing is left to read, so
  // that one caller can poll several files and wait once for all of them; a later call goes on
  // where this one stopped. Off by default.
  void set_return_when_idle(bool on) noexcept { return_when_idle_ = on; }

  // The wait after a read that found nothing: 1 second unless set otherwise.
  void set_poll_interval(std::chrono::milliseconds interval) { poll_interval_ = interval; }

  // While waiting, also watch `fd`, the output the events go to: when its reader goes away (a
  // pipe or socket reports POLLERR or POLLHUP) next() throws OSError with EPIPE at once, even
  // when no event comes to be written. -1, the default, watches nothing.
  void set_watched_output(int fd) noexcept { watched_output_ = fd; }

  // Follows the file by its name (off by default). When nothing is left to read, the follower
  // looks at the name and at the file's size:
  // - the name refers to another file (another device or inode; also a file removed and
  //   created again): the old file is read to its end first, then the new one from its start;
  //   while the new file is empty the old one is still read, as a logger writes on there until
  //   it reopens its log.
  //   A last line of the old file that is still unfinished then is reported as damage of kind
  //   `unfinished` (with a reporter) and never joined to the new file's first bytes;
  // - the name is missing: the old file is read on and the name looked for at every poll;
  // - the name refers to another file that cannot be opened for lack of permission (a rotation
  //   that creates the file and sets its mode after): waited for like a missing name, and
  //   announced once (`unreadable`) until it can be read or the name changes again;
  // - the file became shorter than the position read: it is read again from its start.
  // A truncation is also seen when the file has grown past the old position again: by its
  // first bytes, which then differ from those read before.
  void set_follow_name(bool follow_name) noexcept { follow_name_ = follow_name; }

  // The rotated files beside the name, as find_rotated_set gives them (oldest first, the log
  // itself last, which is left aside), and the opener of compressed ones. With them a follower
  // by name reads what a rotation moved aside before it goes on:
  // - the file became shorter (copytruncate: copied aside, then cut): first the rest of its
  //   copy, from the position read to the copy's end, the copy being the newest rotated file
  //   whose first bytes are the followed file's first bytes (compressed copies decompressed
  //   for the comparison), then the cut file from its start;
  // - after a rotation (or after a copy, as above), the rotated files newer than the one it had
  //   (found by its device and inode, else by its first bytes) that it has not read: those of
  //   the rotations it missed while it was stopped or slower than the writer, oldest first.
  //   When the rotations removed the file it had, the rotated files written after it are.
  // Files read before (the same device and inode, or the same first bytes) are never read
  // again. Without them (the default) a truncated file is read from its start at once.
  using RotatedFiles = std::function<std::vector<LogPart>(const std::filesystem::path&)>;
  void set_rotated_files(RotatedFiles find, PartOpener open_compressed);

  // What a follower by name reads before it goes on, announced before it reads it.
  struct CatchUp {
    FileChange change;                         // replaced or truncated
    std::vector<std::filesystem::path> files;  // read first, in this order
    // Bytes of a truncated file that no copy holds: seen in it before the cut but not read.
    std::uint64_t lost_bytes = 0;
  };
  // Called, from within next(), before the files of a catch-up are read, and when bytes were
  // lost. May throw; the error then leaves next().
  void set_on_catch_up(std::function<void(const CatchUp&)> on_catch_up) {
    on_catch_up_ = std::move(on_catch_up);
  }
  // Called, from within next(), at each switch of set_follow_name. May throw; the error then
  // leaves next().
  void set_on_file_change(std::function<void(FileChange)> on_change) {
    on_file_change_ = std::move(on_change);
  }

 private:
  struct Part {
    LogPart part;
    std::uint64_t from = 0;  // where its reading starts
  };
  struct Seen {  // a file followed before
    FileIdentity identity;
    std::string head;
  };

  [[gnu::visibility("hidden")]] bool was_cut();
  [[gnu::visibility("hidden")]] bool new_file_empty() const;
  [[gnu::visibility("hidden")]] std::optional<FileChange> look_at_name();
  [[gnu::visibility("hidden")]] void begin_truncation();
  [[gnu::visibility("hidden")]] bool head_changed();
  [[gnu::visibility("hidden")]] void announce(FileChange change);
  [[gnu::visibility("hidden")]] void remember_current();
  [[gnu::visibility("hidden")]] std::vector<Part> missed_files(FileChange change, bool& copy_found);
  [[gnu::visibility("hidden")]] std::string head_of(const LogPart& part, std::size_t size);
  [[gnu::visibility("hidden")]] std::optional<OrvexEvent> read_caught_up();
  [[gnu::visibility("hidden")]] bool open_caught_up();
  [[gnu::visibility("hidden")]] void close_caught_up(bool at_end);
  [[gnu::visibility("hidden")]] void finish_catch_up();
  [[gnu::visibility("hidden")]] void switch_to_next_file();
  [[gnu::visibility("hidden")]] void truncated_to_start();
  [[gnu::visibility("hidden")]] bool watch_files();
  [[gnu::visibility("hidden")]] void unwatch_file() noexcept;
  [[gnu::visibility("hidden")]] std::optional<OrvexEvent> stream_end();

  std::function<void()> before_wait_;
  std::chrono::milliseconds poll_interval_{1000};
  int watched_output_ = -1;
  bool follow_name_ = false;
  bool return_when_idle_ = false;
  std::function<void(FileChange)> on_file_change_;
  // The largest size of the file seen at an idle look: a file smaller than that was cut back.
  std::uint64_t size_seen_ = 0;
  // The name refers to another file: the old one is drained, then this one is read.
  bool replaced_ = false;
  // The file the name refers to could not be opened for lack of permission, and was announced.
  std::optional<FileIdentity> unreadable_;
  std::optional<OpenEventFile> next_file_;

  std::filesystem::path name_;  // the name followed; file_path_ names the file read
  bool ended_ = false;          // a stream read to its end
  bool woke_ = false;           // back from a wait: the file is looked at before it is read
  // The first bytes of the file followed (up to kHeadBytes), to know its copy and to tell a
  // file that was cut and written again past the position read.
  static constexpr std::size_t kHeadBytes = 4096;
  std::string head_;
  // The largest size of the file seen: what was there, read or not, before a cut.
  std::uint64_t largest_seen_ = 0;
  std::deque<Seen> seen_;  // files followed before, newest last

  RotatedFiles find_rotated_;
  PartOpener open_compressed_;
  std::function<void(const CatchUp&)> on_catch_up_;
  // The catch-up under way: the files still to read, the one being read, and what comes after.
  std::deque<Part> catch_up_;
  bool catching_up_ = false;
  std::optional<FileChange> after_catch_up_;
  EventFile caught_up_file_;
  std::unique_ptr<PartStream> caught_up_stream_;
  EventFile* caught_up_ = nullptr;

  FileWatch* watch_ = nullptr;
  std::unique_ptr<FileWatch> own_watch_;
  int file_watch_id_ = -1, folder_watch_id_ = -1, new_file_watch_id_ = -1;
  bool watching_ = false;
};

}  // namespace orvex
