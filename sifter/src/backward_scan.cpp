// The backward scan of the recent-events iterator. It gives the same offsets as stepping
// back one byte at a time from the last byte, counting line ends (an LF, or a whole run of NUL
// bytes) and taking the offset after each of the first count + 1 of them, but reads the tail in
// blocks aligned to the block size and finds the LF and NUL bytes of a block with memrchr, so
// its cost follows the tail it reads, not the file size.

#include "backward_scan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

namespace orvex {

namespace {

// A file shrinking under the scan (the logger's log rotation truncating it) makes a block
// read come up short; the scan then starts over on the new size, a few times at most.
constexpr int kAttempts = 4;

}  // namespace

std::vector<std::uint64_t> find_line_starts(const EventFile& file, std::int64_t count,
                                            std::size_t block_size) {
  block_size = std::max<std::size_t>(block_size, 1);
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t file_size = file.size();

    std::vector<std::uint64_t> positions;
    if (count < 0) return positions;  // the first LF, or none at all, already ends the scan
    std::unique_ptr<char[]> buffer(new char[std::min<std::uint64_t>(block_size, file_size) + 1]);
    std::int64_t lines_found = 0;
    bool left_early = false;
    bool shrank = false;
    std::uint64_t block_end = file_size;
    bool in_run = false;  // the bytes above were a run of NUL bytes that may go on below
    while (block_end > 0 && !left_early) {
      check_interrupt();
      const std::uint64_t block_start = (block_end - 1) / block_size * block_size;
      const auto length = static_cast<std::size_t>(block_end - block_start);
      if (file.read_at(buffer.get(), length, block_start) < length) {
        shrank = true;
        break;
      }
      const char* data = buffer.get();
      std::size_t limit = length;
      auto skip_run = [&] {
        while (limit > 0 && data[limit - 1] == '\0') --limit;
        in_run = limit == 0;
      };
      if (in_run) skip_run();
      // The last NUL byte below `limit`, looked for again only once the scan has passed it.
      auto last_nul = [&] {
        const void* nul = ::memrchr(data, '\0', limit);
        return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) + 1 : 0;
      };
      std::size_t nul_end = limit > 0 ? last_nul() : 0;  // one past it, 0 for none
      while (limit > 0) {
        if (nul_end > limit) nul_end = last_nul();
        const void* lf = ::memrchr(data, '\n', limit);
        const std::size_t lf_end =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : 0;
        if (lf_end == 0 && nul_end == 0) break;
        const std::size_t at = std::max(lf_end, nul_end) - 1;
        ++lines_found;
        // lines_found > count + 1, written so that it cannot overflow for the largest count.
        if (lines_found - 1 > count) {
          left_early = true;
          break;
        }
        positions.push_back(block_start + at + 1);
        limit = at;
        if (nul_end > lf_end) skip_run();
      }
      block_end = block_start;
    }
    if (shrank) {
      if (attempt < kAttempts) continue;
      throw OSError(
          "cannot read " + quoted_path(file.path()) + ": the file shrank while it was read",
          std::make_error_code(std::errc::io_error), file.path());
    }
    if (lines_found <= count) positions.push_back(0);
    std::reverse(positions.begin(), positions.end());
    return positions;
  }
}

}  // namespace orvex
