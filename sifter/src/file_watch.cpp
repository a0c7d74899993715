#include <orvex/file_watch.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvex {

FileWatch::FileWatch() noexcept : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int FileWatch::add(const char* path, unsigned mask) noexcept {
  if (fd_ < 0) return -1;
  // Two followers of one file or folder share its watch: each adds what it needs.
  const int id = ::inotify_add_watch(fd_, path, mask | IN_MASK_ADD);
  if (id >= 0) ++uses_[id];
  return id;
}

int FileWatch::add_file(int fd) noexcept {
  // Through the descriptor, the file is the one open, not what its name refers to by now.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return add(path.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
}

int FileWatch::add_named_file(const std::filesystem::path& path) noexcept {
  return add(path.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE);
}

int FileWatch::add_folder(const std::filesystem::path& path) noexcept {
  return add(path.empty() ? "." : path.c_str(),
             IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_ONLYDIR);
}

void FileWatch::remove(int id) noexcept {
  auto found = uses_.find(id);
  if (found == uses_.end()) return;
  if (--found->second > 0) return;
  uses_.erase(found);
  ::inotify_rm_watch(fd_, id);  // gone already when its file was removed: nothing to do
}

bool FileWatch::drain() noexcept {
  if (fd_ < 0) return false;
  alignas(struct inotify_event) char buffer[16 * 1024];
  bool any = false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      any = true;
      // A watch the kernel removed (its file deleted) is no longer ours to remove.
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if (event->mask & IN_IGNORED) uses_.erase(event->wd);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace orvex
