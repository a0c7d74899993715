#pragma once

#include <cstdint>
#include <optional>

#include <orvex/event_file.hpp>
#include <orvex/event_iterator.hpp>
#include <orvex/event_moment.hpp>

namespace orvex {

// A forward iterator that can hand out the lines it would decode, undecoded, for a caller that
// decodes them elsewhere (see make_line_decoder): the selection, the reading and the end of the
// pass stay the iterator's, only the decoding moves.
class ORVEX_SIFTER_API LineSourceIterator : public OrvexEventIterator {
 public:
  using OrvexEventIterator::OrvexEventIterator;
  ~LineSourceIterator() override;

  // The next line next() would decode, in order, and std::nullopt where next() would end the
  // pass, which ends the same way (the file closed, or kept for a follower). The line's text
  // lives until the next call. Damage the iterator finds itself while it selects (not in the
  // lines it hands out) goes to the damage reporter, in file order, from within this call.
  // Throws what next() throws but for the decoding. With `check_utf8` false, while a damage
  // reporter is set, the line may come back unchecked (EventFile::read_line); the iterator's
  // decoders check it.
  virtual std::optional<EventFile::Line> next_line(bool check_utf8 = true) = 0;
  // The zone hints of the line next_line() last returned, when the iterator follows the zones
  // itself as it selects (a time range with zone hints on: see set_zone_hints); std::nullopt
  // when a caller that wants them follows the lines from where they start.
  virtual std::optional<ZoneHints> line_hints() const { return std::nullopt; }
  // At most how many lines next_line() has left to hand out, when the selection itself says
  // (the last N lines); std::nullopt when only reading on tells.
  virtual std::optional<std::uint64_t> lines_ahead() const { return std::nullopt; }
};

}  // namespace orvex
