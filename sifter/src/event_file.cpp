#include <orvex/event_file.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <base/fd.hpp>
#include <base/utf8.hpp>
#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

namespace orvex {

namespace {

// Only the padding is cleared: the fast parser may read it, the rest is always written
// before it is read.
std::unique_ptr<char[]> allocate(std::size_t capacity) {
  std::unique_ptr<char[]> buffer(new char[capacity + EventFile::kPadding]);
  std::memset(buffer.get() + capacity, 0, EventFile::kPadding);
  return buffer;
}

// The offset of the first LF, NUL byte or (with `cr`) CR in the `size` bytes at `data`, or
// `size`: one pass over a line for every byte that can end it.
std::size_t find_line_break(const char* data, std::size_t size, bool cr) noexcept {
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8(cr ? '\r' : '\n');
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf_bytes), _mm_cmpeq_epi8(x, zero)),
                     _mm_cmpeq_epi8(x, cr_bytes));
    if (const int mask = _mm_movemask_epi8(hit)) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
  for (; i < size; ++i) {
    const char c = data[i];
    if (c == '\n' || c == '\0' || (cr && c == '\r')) return i;
  }
  return size;
}

}  // namespace

EventFile::EventFile() noexcept = default;

EventFile::EventFile(const std::filesystem::path& path, Mode mode) : mode_(mode), path_(path) {
  base::Fd fd = base::open_file(path.c_str(), O_RDONLY);
  if (!fd) raise_os_error(errno, path, "cannot open");
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path, "cannot read");
    stream_ = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
  }
  fd_ = fd.release();
}

EventFile::EventFile(int fd, std::filesystem::path name, Mode mode)
    : mode_(mode), path_(std::move(name)) {
  base::Fd owned(fd);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) raise_os_error(fd < 0 ? EBADF : errno, path_, "cannot read");
  if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path_, "cannot read");
  stream_ = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
  fd_ = owned.release();
}

EventFile::EventFile(EventFile&& other) noexcept { *this = std::move(other); }

EventFile& EventFile::operator=(EventFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    path_ = std::move(other.path_);
    buf_ = std::move(other.buf_);
    cap_ = std::exchange(other.cap_, 0);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    buf_offset_ = std::exchange(other.buf_offset_, 0);
    next_number_ = other.next_number_;
    numbered_from_ = std::exchange(other.numbered_from_, std::nullopt);
    lines_before_ = std::exchange(other.lines_before_, std::nullopt);
    keep_invalid_ = other.keep_invalid_;
    skipping_ = std::exchange(other.skipping_, false);
    skip_nuls_ = std::exchange(other.skip_nuls_, false);
    positional_ = std::exchange(other.positional_, false);
    stream_ = std::exchange(other.stream_, false);
    ready_only_ = std::exchange(other.ready_only_, false);
    ended_ = std::exchange(other.ended_, false);
  }
  return *this;
}

EventFile::~EventFile() { close(); }

void EventFile::close() noexcept {
  base::Fd(std::exchange(fd_, -1)).reset();
  buf_.reset();
  cap_ = begin_ = end_ = 0;
}

bool EventFile::fill() {
  // Every buffer refill is a point where a long scan over a big file can be interrupted.
  check_interrupt();
  if (!buf_) {
    cap_ = kBufferSize;
    buf_ = allocate(cap_);
  }
  if (begin_ > 0) {
    // Keep the unread tail at the front so a line split across reads stays contiguous.
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    buf_offset_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == cap_) {
    std::size_t new_cap = cap_ * 2;
    std::unique_ptr<char[]> bigger = allocate(new_cap);
    std::memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    cap_ = new_cap;
  }
  if (stream_ && ready_only_ && !ended_) {
    // Nothing written yet is nothing to read now: the caller waits for it elsewhere.
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) {
      check_interrupt();
      return false;
    }
  }
  ssize_t got = positional_ ? base::read_at(fd_, buf_.get() + end_, cap_ - end_,
                                            static_cast<off_t>(buf_offset_ + end_))
                            : base::read_some(fd_, buf_.get() + end_, cap_ - end_);
  if (got < 0) raise_os_error(errno, path_, "cannot read");
  if (got == 0 && stream_) ended_ = true;
  end_ += static_cast<std::size_t>(got);
  return got > 0;
}

std::optional<EventFile::Line> EventFile::read_line(bool take_unfinished, bool check_utf8) {
  if (fd_ < 0) raise_os_error(EBADF, path_, "cannot read closed file");
  std::size_t scanned = begin_;  // bytes before this hold no line end
  for (;;) {
    if (skip_nuls_) {
      // The rest of the run of NUL bytes that ended the last line: no line of its own.
      while (begin_ < end_ && buf_[begin_] == '\0') ++begin_;
      if (begin_ == end_) {
        if (!fill()) return std::nullopt;
        scanned = begin_;
        continue;
      }
      skip_nuls_ = false;
      scanned = begin_;
    }
    const char* data = buf_ ? buf_.get() : nullptr;
    std::size_t stop = 0, skip = 0;
    bool found = false, hole = false;
    if (end_ > scanned) {
      const std::size_t at =
          scanned + find_line_break(data + scanned, end_ - scanned, mode_ == Mode::text);
      if (at == end_) {
        scanned = end_;
      } else if (data[at] == '\n') {
        stop = at;
        skip = 1;
        found = true;
      } else if (data[at] == '\r') {
        // A lone CR ends a line too; CR LF ends it once.
        if (at + 1 < end_) {
          stop = at;
          skip = data[at + 1] == '\n' ? 2 : 1;
          found = true;
        } else {
          // CR is the last byte read: whether LF follows decides on the next read.
          scanned = at;
        }
      } else {
        // A NUL byte ends the line; the run it starts goes with it.
        stop = at;
        std::size_t after = stop;
        while (after < end_ && data[after] == '\0') ++after;
        skip = after - stop;
        skip_nuls_ = after == end_;  // more may follow in the next read
        found = hole = true;
      }
    }
    if (!found) {
      if (skipping_) {
        begin_ = scanned;  // the rest of a line too long to keep
      } else if (scanned - begin_ >= kMaxLineBytes) {
        Line line{std::string_view(), false, buf_offset_ + begin_, next_number_};
        line.relative = numbered_from_.has_value();
        line.too_long = true;
        begin_ = scanned;
        skipping_ = true;
        return line;
      }
      std::size_t before = begin_;
      bool more = fill();
      scanned -= before - begin_;  // fill() may have moved the data to the front
      if (more) continue;
      if (end_ == begin_) return std::nullopt;
      if (mode_ == Mode::text && buf_[end_ - 1] == '\r') {
        stop = end_ - 1;  // a CR at the very end of the file ends the last line
        skip = 1;
        found = true;
      } else {
        if (!take_unfinished) return std::nullopt;
        stop = end_;
      }
      data = buf_.get();
    }
    if (skipping_) {
      // The end of the line that was too long: drop it and read on.
      begin_ = stop + skip;
      skipping_ = false;
      if (next_number_) ++*next_number_;
      scanned = begin_;
      continue;
    }
    Line line{std::string_view(data + begin_, stop - begin_), found, buf_offset_ + begin_,
              next_number_};
    line.relative = numbered_from_.has_value();
    line.hole = hole;
    if (mode_ == Mode::text && !check_utf8 && keep_invalid_) {
      line.unchecked = true;
    } else if (mode_ == Mode::text) {
      if (auto bad = base::find_invalid_utf8(line.text)) {
        if (!keep_invalid_) {
          // The position stays at the start of the line, and so must the run after it.
          skip_nuls_ = false;
          throw UnicodeDecodeError(path_, line.offset + *bad);
        }
        line.invalid_at = *bad;
      }
    }
    begin_ = stop + skip;
    if (next_number_) ++*next_number_;
    return line;
  }
}

std::optional<std::string_view> EventFile::read_block(bool whole_lines, std::size_t most) {
  if (fd_ < 0) raise_os_error(EBADF, path_, "cannot read closed file");
  next_number_.reset();
  numbered_from_.reset();
  skipping_ = skip_nuls_ = false;
  for (;;) {
    if (begin_ < end_ && most > 0) {
      std::size_t stop = end_;
      if (whole_lines && end_ - begin_ < kMaxLineBytes) {
        const void* lf = ::memrchr(buf_.get() + begin_, '\n', end_ - begin_);
        stop = lf != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.get()) + 1
                   : begin_;
      }
      stop = std::min(stop, begin_ + std::min(most, end_ - begin_));
      if (stop > begin_) {
        std::string_view block(buf_.get() + begin_, stop - begin_);
        begin_ = stop;
        return block;
      }
    }
    if (most == 0 || !fill()) return std::nullopt;
  }
}

std::uint64_t EventFile::tell() const { return buf_offset_ + begin_; }

std::size_t EventFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) const {
  if (fd_ < 0) raise_os_error(EBADF, path_, "cannot read closed file");
  ssize_t got = base::read_at(fd_, buffer, size, static_cast<off_t>(offset));
  if (got < 0) raise_os_error(errno, path_, "cannot read");
  return static_cast<std::size_t>(got);
}

std::uint64_t EventFile::seek(std::int64_t offset, int whence) {
  if (fd_ < 0) raise_os_error(EBADF, path_, "cannot seek in closed file");
  off_t at = 0;
  if (positional_) {
    // The descriptor's own offset is shared with the other readers: this one keeps its own.
    at = static_cast<off_t>(whence == SEEK_END ? static_cast<std::int64_t>(size()) + offset
                                               : offset);
    if (at < 0) raise_os_error(EINVAL, path_, "cannot seek in");
  } else {
    at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) raise_os_error(errno, path_, "cannot seek in");
  }
  buf_offset_ = static_cast<std::uint64_t>(at);
  begin_ = end_ = 0;
  skipping_ = skip_nuls_ = false;
  next_number_ = at == 0 ? std::optional<std::uint64_t>(1) : std::nullopt;
  numbered_from_.reset();
  lines_before_.reset();
  return buf_offset_;
}

void EventFile::number_from_here() {
  numbered_from_ = tell();
  lines_before_.reset();
  next_number_ = 1;
}

namespace {

// The LF bytes of `data`, sixteen at a time: byte counters summed every 255 rounds.
std::uint64_t count_line_feeds(const char* data, std::size_t size) {
  const __m128i lf = _mm_set1_epi8('\n');
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i + 16 <= size) {
    __m128i counters = _mm_setzero_si128();
    for (int round = 0; round < 255 && i + 16 <= size; ++round, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lf));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
  for (; i < size; ++i) total += data[i] == '\n';
  return total;
}

}  // namespace

std::uint64_t EventFile::lines_before_numbering() const {
  if (!numbered_from_ || *numbered_from_ == 0) return 0;
  if (lines_before_) return *lines_before_;
  // The line ends before the place, by the rule seek_line_start() follows: a LF, a CR not
  // followed by a LF (in text mode), the last NUL of a run. The place is a line start, so the
  // lines before it are its line ends. Counted a block at a time; the rare CR and NUL are
  // looked at one by one.
  constexpr std::size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> block(new char[kBlock + 1]);
  const std::uint64_t end = *numbered_from_;
  std::uint64_t lines = 0;
  for (std::uint64_t at = 0; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - at));
    // One byte more, to see what follows a CR or a NUL at the block's end.
    const std::size_t got = read_at(block.get(), want + 1, at);
    if (got == 0) break;
    const std::size_t usable = std::min(got, want);
    const char* data = block.get();
    lines += count_line_feeds(data, usable);
    for (const char rare : {'\r', '\0'}) {
      if (rare == '\r' && mode_ != Mode::text) continue;
      const char* from = data;
      while (const void* found = std::memchr(from, rare, usable - (from - data))) {
        const char* c = static_cast<const char*>(found);
        const std::size_t i = static_cast<std::size_t>(c - data);
        const bool more = i + 1 < got;
        if (rare == '\r' ? !(more && c[1] == '\n') : (more && c[1] != '\0')) ++lines;
        from = c + 1;
      }
    }
    at += usable;
  }
  lines_before_ = lines;
  return lines;
}

bool EventFile::is_regular() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0)
    raise_os_error(fd_ < 0 ? EBADF : errno, path_, "cannot stat");
  return S_ISREG(st.st_mode);
}

EventFile EventFile::another_reader() const {
  if (fd_ < 0) raise_os_error(EBADF, path_, "cannot read closed file");
  EventFile other;
  other.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (other.fd_ < 0) raise_os_error(errno, path_, "cannot read");
  other.mode_ = mode_;
  other.path_ = path_;
  other.keep_invalid_ = keep_invalid_;
  other.positional_ = true;
  return other;
}

bool EventFile::seek_line_start(std::uint64_t offset, std::uint64_t limit) {
  if (offset >= limit) return false;
  std::uint64_t start = offset;
  if (offset > 0) {
    // The line end before it, looked for from the byte before `offset`, a piece at a time.
    constexpr std::size_t kPiece = 64 << 10;
    char piece[kPiece + 1];
    std::uint64_t at = offset - 1;
    bool found = false;
    while (!found && at < limit) {
      // One byte more than the piece: whether LF follows a CR, whether a run of NULs goes on.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - at));
      const std::size_t got = read_at(piece, want + 1, at);
      const std::size_t usable = std::min(got, want);
      for (std::size_t i = 0; i < usable; ++i) {
        const char c = piece[i];
        const bool more = i + 1 < got;
        if (c == '\n' || (mode_ == Mode::text && c == '\r' && !(more && piece[i + 1] == '\n')) ||
            (c == '\0' && more && piece[i + 1] != '\0')) {
          start = at + i + 1;
          found = true;
          break;
        }
      }
      if (got < want + 1 && !found) return false;  // the file ends inside the line
      at += usable;
    }
    if (!found || start >= limit) return false;
  }
  seek(static_cast<std::int64_t>(start), SEEK_SET);
  return true;
}

std::uint64_t EventFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0)
    raise_os_error(fd_ < 0 ? EBADF : errno, path_, "cannot stat");
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace orvex
