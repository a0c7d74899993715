#pragma once

#include <filesystem>
#include <map>

#include <orvex/sifter_export.hpp>

namespace orvex {

// The kernel's notifications of changes to the files followers read and to the folders that
// hold them (inotify): one instance for any number of followers, so that a wait on its
// descriptor wakes as soon as a watched file is written, cut, moved or created anew. Where
// notifications cannot be had (no instance left, a file system that does not send them for
// others' writes) nothing fails: the followers' poll interval still finds every change, later.
// Owns its descriptor. Not copyable.
class ORVEX_SIFTER_API FileWatch {
 public:
  // Never throws: without an instance, descriptor() is -1 and add() watches nothing.
  FileWatch() noexcept;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Readable once a watched file or folder has changed; -1 when there is no instance.
  int descriptor() const noexcept { return fd_; }

  // Watches the file open on descriptor `fd` (the file itself, whatever its name refers to by
  // now) for writes, truncation, a change of mode, a move and its removal; or, with `folder`,
  // the folder `path` for names created, moved in or out and removed there. Returns an id for
  // remove(), or -1 when it cannot be watched. Watches of the same file share one entry.
  int add_file(int fd) noexcept;
  int add_folder(const std::filesystem::path& path) noexcept;
  // Watches the file `path` names now for writes and a change of mode: a file that is to be
  // read once something is written to it.
  int add_named_file(const std::filesystem::path& path) noexcept;
  // Drops one use of the watch `id` (-1 does nothing); the last use removes it.
  void remove(int id) noexcept;

  // Reads the notifications that have come, so that the descriptor waits again; true when
  // there were any.
  bool drain() noexcept;

 private:
  int add(const char* path, unsigned mask) noexcept;

  int fd_ = -1;
  std::map<int, int> uses_;  // watch id -> number of users
};

}  // namespace orvex
