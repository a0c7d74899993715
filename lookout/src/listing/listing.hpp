#pragma once

// How events flow: the first pass over the inputs of a run, one listing loop for any number of
// inputs (one input is a merge of one), and follow mode, one loop for any number of followers.

#include <chrono>
#include <ostream>
#include <vector>

#include "input/input.hpp"
#include "print/output.hpp"
#include "print/printer.hpp"

namespace orvex {

// Lists the events of `inputs`' iterators (given `reading`) through `printer` to `output`,
// merged by time when there are several (see merge_order.hpp), newest first with `reverse`.
// With more than one of `jobs` (and of the machine's cores, for one input) the work is shared
// with helper threads;
// the output, the damage notices and the errors are the same for any number of them. Damage is
// reported to each input's notices, an event the layout cannot show as damage too. Throws what
// reading throws, OSError for a failed write (EPIPE for a closed pipe), KeyboardInterrupt for a
// termination signal. Afterwards each input's `tally` says what the lines read for it held.
// `then_follow`: a follower goes on from where each iterator's pass ends.
void list_events(std::vector<Input>& inputs, const Reading& reading, Printer& printer,
                 Output& output, unsigned jobs, bool reverse, bool then_follow);

// How follow mode goes on after the first pass.
struct Following {
  bool by_name = false;  // --follow-name
  std::chrono::milliseconds poll_interval{1000};
  int watched_output = -1;          // a descriptor whose reader going away ends the run
  std::ostream* notices = nullptr;  // for a switch of files
};

// Prints the events appended to each input that is not a report archive (read as `reading`
// says), from where its first pass stopped (or from the end of the file), until a termination
// signal: SIGINT (the user's Ctrl-C) becomes ExitRequest(0), another one passes on as
// KeyboardInterrupt. A busy input yields the turn after a while, so the others are not starved; one
// wait serves them all, the output flushed before it. Following by name, each switch to a replaced
// or truncated file is announced in one line on the notices. Throws like list_events(), and OSError
// with EPIPE when the watched output's reader goes away, even while no event comes.
void follow_events(std::vector<Input>& inputs, const Reading& reading, Printer& printer,
                   Output& output, const Following& following);

}  // namespace orvex
