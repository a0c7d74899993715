// The follower. A file is read to its end, then looked at by name when it follows the name:
// replaced (another device or inode), cut shorter, or written again from its start (its first
// bytes differ). Before it goes on from a rotation it reads what the rotation moved aside and
// it has not read: the rest of the copy a copytruncate left, and the rotated files of the
// rotations it missed, told apart by identity and first bytes from the files it read before.

#include <orvex/new_event_iterator.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

#include "backward_scan.hpp"

namespace orvex {

namespace {

// Files followed before and remembered, so that none is read twice: more than a rotation
// keeps in practice.
constexpr std::size_t kSeenFiles = 64;

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

OrvexNewEventIterator::OrvexNewEventIterator(const std::filesystem::path& event_file_path)
    : OrvexEventIterator(event_file_path), name_(event_file_path) {
  if (file_.is_stream()) {
    file_.read_only_ready(true);
    return;
  }
  // Start after the last LF rather than at the very end: an unfinished last line is still
  // being written, and it belongs to the events to come.
  std::vector<std::uint64_t> end_mark = find_line_starts(file_, 0);
  file_.seek(static_cast<std::int64_t>(end_mark.empty() ? 0 : end_mark.back()), SEEK_SET);
}

OrvexNewEventIterator::OrvexNewEventIterator(OpenEventFile open_file)
    : OrvexEventIterator(std::move(open_file)), name_(file_path_) {
  // A stream is followed as its writer writes, never waiting inside a read.
  if (file_.is_stream()) file_.read_only_ready(true);
}

OrvexNewEventIterator::~OrvexNewEventIterator() { unwatch_file(); }

int OrvexNewEventIterator::wake_descriptor() const noexcept {
  return file_.is_open() && file_.is_stream() ? file_.descriptor() : -1;
}

void OrvexNewEventIterator::set_file_watch(FileWatch* watch) {
  unwatch_file();
  watch_ = watch;
}

void OrvexNewEventIterator::set_rotated_files(RotatedFiles find, PartOpener open_compressed) {
  find_rotated_ = std::move(find);
  open_compressed_ = std::move(open_compressed);
}

bool OrvexNewEventIterator::watch_files() {
  if (watching_ || !file_.is_open() || file_.is_stream()) return false;
  if (watch_ == nullptr) {
    if (!own_watch_) own_watch_ = std::make_unique<FileWatch>();
    watch_ = own_watch_.get();
  }
  watching_ = true;
  file_watch_id_ = watch_->add_file(file_.descriptor());
  // A new file under the name, and a mode that lets it be read at last, show in its folder.
  if (follow_name_) folder_watch_id_ = watch_->add_folder(name_.parent_path());
  return true;
}

void OrvexNewEventIterator::unwatch_file() noexcept {
  if (watch_ != nullptr) {
    watch_->remove(file_watch_id_);
    watch_->remove(folder_watch_id_);
    watch_->remove(new_file_watch_id_);
  }
  file_watch_id_ = folder_watch_id_ = new_file_watch_id_ = -1;
  watching_ = false;
}

// Whether the first bytes of the file are no longer those read before: it was cut and
// written again. The first bytes are taken as the file grows, up to kHeadBytes.
bool OrvexNewEventIterator::head_changed() {
  std::string now(kHeadBytes, '\0');
  now.resize(file_.read_at(now.data(), now.size(), 0));
  if (now.compare(0, head_.size(), head_) != 0) return true;
  head_ = std::move(now);
  return false;
}

bool OrvexNewEventIterator::was_cut() {
  const std::uint64_t size = file_.size();
  const bool shrunk = size < std::max(size_seen_, file_.tell());
  size_seen_ = size;
  if (shrunk || head_changed()) return true;
  largest_seen_ = std::max(largest_seen_, size);
  return false;
}

std::optional<OrvexNewEventIterator::FileChange> OrvexNewEventIterator::look_at_name() {
  // The file itself first: cut and written again before it was moved aside (copytruncate, then
  // create), its position means nothing until it is read from its start.
  if (was_cut()) return FileChange::truncated;
  // A missing name is waited for; meanwhile the old file is still read.
  if (std::optional<FileIdentity> named = identity_of(name_); named && *named != file_identity_) {
    return FileChange::replaced;
  }
  return std::nullopt;
}

// Whether the name refers to an empty file now (a missing name is not one).
bool OrvexNewEventIterator::new_file_empty() const {
  struct stat st {};
  return ::stat(name_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

void OrvexNewEventIterator::announce(FileChange change) {
  if (on_file_change_) on_file_change_(change);
}

void OrvexNewEventIterator::remember_current() {
  seen_.push_back({file_identity_, head_});
  if (seen_.size() > kSeenFiles) seen_.pop_front();
}

// The first `size` bytes of a rotated file, decompressed when it is compressed; fewer when it
// is shorter, none when it cannot be read (its reading, if it comes to that, says why).
std::string OrvexNewEventIterator::head_of(const LogPart& part, std::size_t size) {
  std::string head;
  try {
    std::unique_ptr<PartStream> stream;
    EventFile plain;
    EventFile* in = nullptr;
    if (part.compressed) {
      if (!open_compressed_) return head;
      stream = open_compressed_(part.path);
      in = &stream->file();
    } else {
      plain = EventFile(part.path, EventFile::Mode::binary);
      in = &plain;
    }
    while (head.size() < size) {
      std::optional<std::string_view> block = in->read_block(false, size - head.size());
      if (!block) break;
      head.append(*block);
    }
  } catch (const KeyboardInterrupt&) {
    throw;
  } catch (const Error&) {
    head.clear();
  }
  return head;
}

// What to read before going on after `change`: for a cut file the rest of its copy, then, for
// both kinds, the rotated files newer than the one followed that were not read before.
std::vector<OrvexNewEventIterator::Part> OrvexNewEventIterator::missed_files(FileChange change,
                                                                             bool& copy_found) {
  std::vector<Part> missed;
  copy_found = false;
  if (!find_rotated_) return missed;
  std::vector<LogPart> parts = find_rotated_(name_);
  if (!parts.empty()) parts.pop_back();  // the log itself
  // Each file's first bytes are read once, when they are first compared.
  std::vector<std::optional<std::string>> heads(parts.size());
  auto starts_with = [&](std::size_t i, const std::string& prefix) {
    if (prefix.empty()) return false;
    if (!heads[i]) heads[i] = head_of(parts[i], kHeadBytes);
    return heads[i]->starts_with(prefix);
  };
  auto identity = [&](std::size_t i) {
    return parts[i].compressed ? std::nullopt : identity_of(parts[i].path);
  };

  // The file followed until now among the rotated files, newest first: by identity after a
  // rotation that moved it (and left it whole), by its first bytes when it was compressed or
  // is a copy.
  std::optional<std::size_t> found;
  for (std::size_t i = parts.size(); i-- > 0 && !found;) {
    if (change == FileChange::replaced && identity(i) == file_identity_) found = i;
  }
  for (std::size_t i = parts.size(); i-- > 0 && !found;) {
    if (starts_with(i, head_)) found = i;
  }
  if (!found && change == FileChange::truncated) return missed;
  // A file moved aside so often that the rotation removed it: the rotated files written after
  // it was last written are those of the rotations missed.
  std::optional<struct timespec> after;
  if (!found) {
    struct stat old {};
    if (::fstat(file_.descriptor(), &old) != 0) return missed;
    after = old.st_mtim;
  }
  auto written_after = [&](std::size_t i) {
    struct stat st {};
    if (::stat(parts[i].path.c_str(), &st) != 0) return false;
    return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) >
           std::pair(after->tv_sec, after->tv_nsec);
  };
  if (change == FileChange::truncated) {
    missed.push_back({parts[*found], file_.tell()});
    copy_found = true;
  }
  for (std::size_t i = found ? *found + 1 : 0; i < parts.size(); ++i) {
    if (after && !written_after(i)) continue;
    const std::optional<FileIdentity> id = identity(i);
    // The file followed, cut and then moved aside, is read from its start after all of these.
    if (id == file_identity_) continue;
    const bool read_before = std::any_of(seen_.begin(), seen_.end(), [&](const Seen& seen) {
      return (id && *id == seen.identity) || starts_with(i, seen.head);
    });
    if (!read_before) missed.push_back({parts[i], 0});
  }
  return missed;
}

bool OrvexNewEventIterator::open_caught_up() {
  const Part& next = catch_up_.front();
  try {
    if (next.part.compressed) {
      if (!open_compressed_) throw ReadError("no reader of compressed files");
      caught_up_stream_ = open_compressed_(next.part.path);
      caught_up_ = &caught_up_stream_->file();
      caught_up_->set_mode(EventFile::Mode::text);
      // The bytes read already, from the followed file before its copy was made.
      for (std::uint64_t left = next.from; left > 0;) {
        std::optional<std::string_view> block = caught_up_->read_block(false, left);
        if (!block) break;
        left -= block->size();
      }
    } else {
      caught_up_file_ = EventFile(next.part.path, EventFile::Mode::text);
      caught_up_ = &caught_up_file_;
      if (next.from > 0) caught_up_->seek(static_cast<std::int64_t>(next.from), SEEK_SET);
    }
  } catch (const KeyboardInterrupt&) {
    throw;
  } catch (const Error& error) {
    const auto* os = dynamic_cast<const OSError*>(&error);
    caught_up_ = nullptr;
    caught_up_stream_.reset();
    file_path_ = next.part.name;
    EventFile::Line line{std::string_view(), false, next.from, std::nullopt};
    const std::string why = os != nullptr ? os->code().message() : error.what();
    if (!report_damage(line, Damage::Kind::unreadable, why)) throw;
    catch_up_.pop_front();
    return false;
  }
  caught_up_->keep_invalid_lines(has_damage_reporter());
  file_path_ = next.part.name;
  // Its zones are its own, followed line by line: it is not the file read back from.
  restart_zones(/*readable_back=*/false);
  return true;
}

void OrvexNewEventIterator::close_caught_up(bool at_end) {
  const Part& done = catch_up_.front();
  if (at_end && caught_up_stream_) {
    if (std::optional<std::string> failure = caught_up_stream_->failure()) {
      EventFile::Line line{std::string_view(), false, caught_up_->tell(), std::nullopt};
      if (!report_damage(line, Damage::Kind::unreadable, *failure)) {
        throw ReadError("cannot decompress " + quoted_path(done.part.name) + " after byte " +
                        std::to_string(caught_up_->tell()) + ": " + *failure);
      }
    }
  }
  caught_up_ = nullptr;
  caught_up_stream_.reset();
  caught_up_file_.close();
  catch_up_.pop_front();
}

// The next event of the files of the catch-up; at their end the follower goes on with the
// file followed.
std::optional<OrvexEvent> OrvexNewEventIterator::read_caught_up() {
  while (!catch_up_.empty()) {
    if (caught_up_ == nullptr && !open_caught_up()) continue;
    // A rotated file is finished: its last line is whole as it stands.
    while (std::optional<EventFile::Line> line = caught_up_->read_line(/*take_unfinished=*/true)) {
      note_line(*line);
      if (std::optional<OrvexEvent> event = decode_and_filter(*line)) return event;
    }
    close_caught_up(/*at_end=*/true);
  }
  finish_catch_up();
  return std::nullopt;
}

void OrvexNewEventIterator::finish_catch_up() {
  catching_up_ = false;
  file_path_ = name_;
  const std::optional<FileChange> change = std::exchange(after_catch_up_, std::nullopt);
  if (change == FileChange::replaced) {
    switch_to_next_file();
  } else if (change == FileChange::truncated) {
    truncated_to_start();
  }
}

void OrvexNewEventIterator::switch_to_next_file() {
  remember_current();
  unwatch_file();
  file_ = std::move(next_file_->file);
  file_identity_ = next_file_->identity;
  file_.keep_invalid_lines(has_damage_reporter());
  next_file_.reset();
  replaced_ = false;
  unreadable_.reset();
  size_seen_ = largest_seen_ = 0;
  head_.clear();
  restart_zones();
  announce(FileChange::replaced);
}

void OrvexNewEventIterator::truncated_to_start() {
  file_.seek(0, SEEK_SET);
  size_seen_ = largest_seen_ = 0;
  head_.clear();
  restart_zones();
  announce(FileChange::truncated);
}

// The file was cut (or cut and written again): the rest of its copy and the copies of the cuts
// missed are read first, when there are any, then the file from its start.
void OrvexNewEventIterator::begin_truncation() {
  bool copied = false;
  std::vector<Part> missed = missed_files(FileChange::truncated, copied);
  const std::uint64_t read = file_.tell();
  CatchUp note{FileChange::truncated, {}, 0};
  for (const Part& part : missed) note.files.push_back(part.part.name);
  if (!copied && largest_seen_ > read) note.lost_bytes = largest_seen_ - read;
  remember_current();
  if (on_catch_up_ && (!note.files.empty() || note.lost_bytes > 0)) on_catch_up_(note);
  if (missed.empty()) {
    truncated_to_start();
  } else {
    catch_up_.assign(missed.begin(), missed.end());
    catching_up_ = true;
    after_catch_up_ = FileChange::truncated;
  }
}

// What a stream's writer left when it closed it: its last line, whole as it stands.
std::optional<OrvexEvent> OrvexNewEventIterator::stream_end() {
  while (std::optional<EventFile::Line> rest = file_.read_line(/*take_unfinished=*/true)) {
    note_line(*rest);
    if (std::optional<OrvexEvent> event = decode_and_filter(*rest)) return event;
  }
  ended_ = true;
  file_.close();
  return std::nullopt;
}

std::optional<OrvexEvent> OrvexNewEventIterator::next() {
  while (file_.is_open()) {
    check_interrupt();
    if (catching_up_) {
      if (std::optional<OrvexEvent> event = read_caught_up()) return event;
      continue;
    }
    if (std::exchange(woke_, false) && follow_name_ && !replaced_ && !file_.is_stream() &&
        was_cut()) {
      // Cut while the follower waited, or was stopped: the position no longer means what it
      // did, and what follows it may be the new text; nothing is read there.
      begin_truncation();
      continue;
    }
    if (auto line = file_.read_line(/*take_unfinished=*/false)) {
      note_line(*line);
      if (auto event = decode_and_filter(*line)) return event;
      continue;
    }
    if (file_.is_stream()) {
      if (file_.stream_ended()) return stream_end();
    } else if (follow_name_ && !replaced_) {
      std::optional<FileChange> change = look_at_name();
      if (change == FileChange::replaced) {
        // Read the old file once more: a logger finishes its last line there before it
        // moves on, possibly after the read that found nothing.
        replaced_ = true;
        continue;
      }
      if (change == FileChange::truncated) {
        begin_truncation();
        continue;
      }
    } else if (follow_name_ && replaced_ && !next_file_ && new_file_empty()) {
      // A logger writes on in the old file until it reopens its log: the old file is read for
      // as long as nothing has come to the new one, whose first write wakes the wait.
      watch_files();
      if (watch_ != nullptr && new_file_watch_id_ < 0) {
        new_file_watch_id_ = watch_->add_named_file(name_);
        // A write between the look and the watch would wake nothing: look again.
        continue;
      }
    } else if (follow_name_ && replaced_) {
      // Every complete line of the old file has been read.
      try {
        if (!next_file_) next_file_ = open_identified(name_);
      } catch (const FileNotFoundError&) {
        replaced_ = false;  // gone again: look anew after the wait
      } catch (const PermissionError&) {
        // Created before its mode lets us read it: waited for like a missing name, said once.
        replaced_ = false;
        std::optional<FileIdentity> now = identity_of(name_);
        if (!unreadable_ || unreadable_ != now) {
          unreadable_ = now;
          announce(FileChange::unreadable);
        }
      }
      if (next_file_) {
        // What is left of the old file is its last line: whole if its end has come just now,
        // otherwise damage, never joined to the new file's first bytes.
        file_.keep_invalid_lines(true);
        std::optional<EventFile::Line> rest = file_.read_line(/*take_unfinished=*/true);
        file_.keep_invalid_lines(has_damage_reporter());
        if (rest && rest->ended) {
          note_line(*rest);
          if (auto event = decode_and_filter(*rest)) return event;
          continue;
        }
        if (rest) report_damage(*rest, Damage::Kind::unfinished);
        if (head_.size() < kHeadBytes) head_changed();  // its first bytes, to find it by them
        bool copied = false;
        std::vector<Part> missed = missed_files(FileChange::replaced, copied);
        if (missed.empty()) {
          switch_to_next_file();
        } else {
          CatchUp note{FileChange::replaced, {}, 0};
          for (const Part& part : missed) note.files.push_back(part.part.name);
          if (on_catch_up_) on_catch_up_(note);
          catch_up_.assign(missed.begin(), missed.end());
          catching_up_ = true;
          after_catch_up_ = FileChange::replaced;
        }
        continue;
      }
    }
    // Watched from now on: what was written before the watch began is read first.
    if (watch_files()) continue;
    woke_ = true;
    if (return_when_idle_) return std::nullopt;
    if (before_wait_) before_wait_();
    std::vector<int> wake;
    if (file_.is_stream()) wake.push_back(file_.descriptor());
    if (watch_ != nullptr) wake.push_back(watch_->descriptor());
    if (!interruptible_wait(poll_interval_, watched_output_, wake)) {
      raise_os_error(EPIPE, "descriptor " + std::to_string(watched_output_), "cannot write to");
    }
    if (watch_ != nullptr) watch_->drain();
  }
  return std::nullopt;
}

void OrvexNewEventIterator::close() {
  unwatch_file();
  file_.close();
  next_file_.reset();
  catch_up_.clear();
  caught_up_ = nullptr;
  caught_up_stream_.reset();
  caught_up_file_.close();
}

}  // namespace orvex
