#include "input/spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include <orvex/errors.hpp>

#include "input/archive.hpp"

namespace orvex {

namespace {

constexpr std::uint64_t kSpaceCheckInterval = std::uint64_t{32} << 20;

std::filesystem::path temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

base::Fd unnamed_file(const std::filesystem::path& folder) {
  base::Fd fd = base::open_file(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd) return fd;
  // A file system without unnamed files: a name that lives only until the unlink below.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    raise_os_error(errno, folder, "create");
  }
  std::string name = (folder / "orvex-lookout-spool-XXXXXX").string();
  const int made = ::mkostemp(name.data(), O_CLOEXEC);
  if (made < 0) raise_os_error(errno, folder, "create");
  fd = base::Fd(made);
  ::unlink(name.c_str());
  return fd;
}

void ensure_room(int fd, const std::filesystem::path& folder, const std::filesystem::path& stream,
                 std::uint64_t copied) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) raise_os_error(errno, folder, "check free space in");
  // Some virtual file systems report no size at all; there is nothing to go by.
  if (fs.f_blocks == 0) return;
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t available = std::uint64_t(fs.f_bavail) * unit;
  // As for an archive's copy: as much free as the copy takes so far, up to the cap.
  const std::uint64_t margin =
      free_space_margin(std::uint64_t(fs.f_blocks) * unit, copied, kKeepFreeMinimum);
  if (available >= margin) return;
  throw OSError("not enough space in " + quoted_path(folder) + " to keep a copy of " +
                    quoted_path(stream) + " beyond " + std::to_string(copied >> 20) + " MiB",
                std::error_code(ENOSPC, std::generic_category()), folder);
}

}  // namespace

Spool spool_stream(EventFile& stream, bool until_now) {
  const std::filesystem::path folder = temp_folder();
  Spool spool;
  spool.fd = unnamed_file(folder);
  std::uint64_t copied = 0, next_check = kSpaceCheckInterval;
  while (std::optional<std::string_view> block = stream.read_block(until_now)) {
    if (!base::write_all(spool.fd.get(), block->data(), block->size())) {
      raise_os_error(errno, folder, "write");
    }
    copied += block->size();
    if (copied >= next_check) {
      ensure_room(spool.fd.get(), folder, stream.path(), copied);
      next_check = copied + kSpaceCheckInterval;
    }
  }
  spool.path = "/proc/self/fd/" + std::to_string(spool.fd.get());
  return spool;
}

}  // namespace orvex
