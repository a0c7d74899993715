#pragma once

// The last lines of several inputs (--count with several FILEs): how many of the last N lines
// of their merge each input holds, so that each is read by a last-lines iterator of its own.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvex {

// How many of the last `count` lines of the merged log each of `inputs` holds: the merge read
// backwards from the end of every input, one line at a time, the latest first (at the same
// place the last input first, as the forward merge puts it last). The place of a line is its
// date, as the merge reads it, but a line without a readable date, and one dated earlier than a
// line before it, takes the place of the line before it.
// Whether the logs of `inputs` carry different offsets from UTC: the offset of each one's last
// dated line among its last few lines, as the merge reads it (a date without one in its file's
// zone). Logs that cannot be read, or have no dated line there, are passed over.
bool offsets_differ(const std::vector<std::filesystem::path>& inputs);

std::vector<std::int64_t> last_lines_per_input(const std::vector<std::filesystem::path>& inputs,
                                               std::int64_t count);

}  // namespace orvex
