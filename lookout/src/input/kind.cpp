#include "input/kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include <base/fd.hpp>
#include <orvex/errors.hpp>

#include "input/archive.hpp"
#include "input/libarchive_loader.hpp"
#include "input/log_set.hpp"

namespace orvex {

namespace {

constexpr std::size_t kTarBlock = 512;

// Whether `block` is the header of a tar member: the "ustar" magic of POSIX and GNU archives,
// or else the header's checksum, as an old archive without the magic still has it.
bool is_tar_header(const unsigned char* block, std::size_t size) {
  if (size < kTarBlock) return false;
  if (std::memcmp(block + 257, "ustar", 5) == 0) return true;
  unsigned long stored = 0;
  bool digits = false;
  for (std::size_t i = 148; i < 156; ++i) {
    const unsigned char c = block[i];
    if (c >= '0' && c <= '7') {
      stored = stored * 8 + (c - '0');
      digits = true;
    } else if (c != ' ' && c != '\0') {
      return false;
    } else if (digits) {
      break;
    }
  }
  unsigned long sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return digits && block[0] != '\0' && sum == stored;
}

struct ReaderCloser {
  void operator()(struct archive* a) const noexcept { libarchive().archive_read_free(a); }
};

// Whether the compressed file at `path` holds a tar: libarchive decompresses its start and
// tells a tar header from other data (which its raw reader takes). Throws ReadError when
// libarchive cannot be loaded.
bool holds_tar(const std::filesystem::path& path) {
  const Libarchive& api = libarchive();
  base::Fd fd = base::open_file(path.c_str(), O_RDONLY);
  if (!fd) return false;
  std::unique_ptr<struct archive, ReaderCloser> reader(api.archive_read_new());
  if (!reader) throw std::bad_alloc();
  struct archive* a = reader.get();
  if (api.archive_read_support_format_tar(a) != ARCHIVE_OK ||
      api.archive_read_support_format_raw(a) != ARCHIVE_OK ||
      api.archive_read_support_filter_gzip(a) < ARCHIVE_WARN ||
      api.archive_read_support_filter_bzip2(a) < ARCHIVE_WARN ||
      api.archive_read_support_filter_xz(a) < ARCHIVE_WARN ||
      api.archive_read_support_filter_zstd(a) < ARCHIVE_WARN ||
      api.archive_read_open_fd(a, fd.get(), 64 << 10) != ARCHIVE_OK) {
    return false;
  }
  struct archive_entry* entry = nullptr;
  if (api.archive_read_next_header(a, &entry) < ARCHIVE_WARN) return false;
  return (api.archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

}  // namespace

InputKind input_kind(const std::filesystem::path& path) {
  if (path == "-") return InputKind::stream;
  const InputKind by_name = is_archive_path(path) ? InputKind::report : InputKind::log;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return by_name;
  if (S_ISDIR(st.st_mode)) return InputKind::folder;
  if (!S_ISREG(st.st_mode)) return S_ISBLK(st.st_mode) ? by_name : InputKind::stream;
  base::Fd fd = base::open_file(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd) return by_name;
  unsigned char head[kTarBlock] = {};
  const ssize_t got = base::read_at(fd.get(), head, sizeof head, 0);
  if (got < 0) return by_name;
  if (is_tar_header(head, static_cast<std::size_t>(got))) return InputKind::report;
  if (!is_compressed(path)) return by_name;
  try {
    return holds_tar(path) ? InputKind::report : InputKind::compressed_log;
  } catch (const Error&) {
    // No libarchive: the name decides, and reading the file says what is missing.
    return by_name == InputKind::report ? by_name : InputKind::compressed_log;
  }
}

namespace {

// Depth first, each folder's logs before those of the folders below it.
void find_logs(const std::filesystem::path& folder, bool top,
               std::vector<std::filesystem::path>& logs,
               std::vector<std::filesystem::path>& unreadable) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    if (top) raise_os_error(error.value(), folder, "open directory");
    unreadable.push_back(folder);
    return;
  }
  std::vector<fs::path> below;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      unreadable.push_back(folder);
      break;
    }
    const fs::directory_entry& entry = *entries;
    std::error_code kind_error;
    // A folder that is a link is not entered: a loop of links cannot hold the search.
    if (!entry.is_symlink(kind_error) && entry.is_directory(kind_error)) {
      below.push_back(entry.path());
    } else if (entry.path().filename() == kLogName && entry.is_regular_file(kind_error)) {
      logs.push_back(entry.path());
    }
  }
  std::sort(below.begin(), below.end());
  for (const fs::path& sub : below) find_logs(sub, false, logs, unreadable);
}

}  // namespace

std::vector<std::filesystem::path> find_logs_below(const std::filesystem::path& folder,
                                                   std::vector<std::filesystem::path>& unreadable) {
  std::vector<std::filesystem::path> logs;
  find_logs(folder, true, logs, unreadable);
  std::sort(logs.begin(), logs.end());
  return logs;
}

std::string folder_label(const std::filesystem::path& log) {
  const std::filesystem::path folder = log.parent_path();
  std::string label = folder.filename().string();
  if (label.empty() || label == "." || label == "..") {
    label = std::filesystem::absolute(folder).lexically_normal().filename().string();
  }
  return label.empty() ? folder.string() : label;
}

}  // namespace orvex
