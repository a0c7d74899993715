// Follow mode: one loop over the followers of every input that can grow.

#include <signal.h>

#include <cerrno>
#include <string>

#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>
#include <orvex/messages.hpp>
#include <orvex/new_event_iterator.hpp>

#include "listing/listing.hpp"
#include "listing/merge_order.hpp"
#include "listing/show_event.hpp"

namespace orvex {

namespace {

// One line on the notices when a follower by name switches files; the events of the old file
// come first, on the terminal too.
void announce(OrvexNewEventIterator::FileChange change, const std::filesystem::path& name,
              Output& output, std::ostream& notices) {
  output.flush();
  using Change = OrvexNewEventIterator::FileChange;
  notices << "orvex-lookout: "
          << fill_message(
                 change == Change::replaced ? translate("%s was replaced; following the new file")
                 : change == Change::truncated
                     ? translate("%s was truncated; reading it from the start")
                     : translate(
                           "%s was replaced by a file that cannot be read yet; waiting for it"),
                 {base::quoted(name.string(), 4096)})
          << '\n';
  notices.flush();
}

}  // namespace

void follow_events(std::vector<Input>& inputs, const Reading& reading, Printer& printer,
                   Output& output, const Following& following) {
  std::vector<Input*> followed;
  std::vector<Clock> clocks;  // of each followed input, when moments are kept
  for (Input& input : inputs) {
    // A report's copy never grows.
    if (input.report) continue;
    std::optional<OpenEventFile> kept =
        input.iterator ? input.iterator->take_file() : std::optional<OpenEventFile>{};
    auto follower = kept ? std::make_unique<OrvexNewEventIterator>(std::move(*kept))
                         : std::make_unique<OrvexNewEventIterator>(input.file);
    // One wait serves every follower: each returns when it has nothing more.
    follower->set_return_when_idle(true);
    follower->set_follow_name(following.by_name);
    follower->set_on_file_change(
        [&input, &output, &following](OrvexNewEventIterator::FileChange change) {
          announce(change, input.argument, output, *following.notices);
        });
    reading.apply(*follower, input.notices.get());
    input.iterator = std::move(follower);
    followed.push_back(&input);
    clocks.emplace_back(/*reverse=*/false);
  }
  // A busy file yields the turn after this many events, so the others are not starved.
  constexpr int kTurn = 1024;
  std::string text;
  try {
    for (;;) {
      bool printed = false;
      for (std::size_t i = 0; i < followed.size(); ++i) {
        Input* input = followed[i];
        OrvexEventIterator& follower = *input->iterator;
        for (int n = 0; n < kTurn; ++n) {
          std::optional<OrvexEvent> event = follower.next();
          if (!event) break;
          const EventMoment* moment = nullptr;
          if (reading.zone_hints) {
            clocks[i].place(follower);
            if (clocks[i].moment()) moment = &*clocks[i].moment();
          }
          show_event(*input, follower, *event, printer, output, text, moment);
          printed = true;
        }
      }
      if (printed) continue;
      // A pipe reader sees each event within a poll interval of its arrival.
      output.flush();
      if (!interruptible_wait(following.poll_interval, following.watched_output)) {
        raise_os_error(EPIPE, "descriptor " + std::to_string(following.watched_output),
                       "cannot write to");
      }
    }
  } catch (const KeyboardInterrupt&) {
    // Ctrl-C is how a follow is meant to end; other signals end it with their own status.
    if (interrupt_signal() == SIGINT || interrupt_signal() == 0) throw ExitRequest(0);
    throw;
  }
}

}  // namespace orvex
