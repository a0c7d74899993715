// Follow mode: one loop over the followers of every input that can grow.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>
#include <orvex/file_watch.hpp>
#include <orvex/interrupt.hpp>
#include <orvex/messages.hpp>
#include <orvex/new_event_iterator.hpp>

#include "input/log_set.hpp"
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

// One line on the notices before a follower by name reads what a rotation moved aside, or when
// it could not: the file's own name, then the files it reads first, oldest first.
void announce_catch_up(const OrvexNewEventIterator::CatchUp& catch_up,
                       const std::filesystem::path& name, Output& output, std::ostream& notices) {
  output.flush();
  const std::string quoted_name = base::quoted(name.string(), 4096);
  std::string files;
  for (const std::filesystem::path& file : catch_up.files) {
    if (!files.empty()) files += ", ";
    files += base::quoted(file.string(), 4096);
  }
  notices << "orvex-lookout: ";
  if (!catch_up.files.empty() && catch_up.change == OrvexNewEventIterator::FileChange::truncated) {
    notices << fill_message(translate("%s was cut after it was copied; reading first the rest of "
                                      "what it held: %s"),
                            {quoted_name, files});
  } else if (!catch_up.files.empty()) {
    notices << fill_message(translate("%s was rotated more than once since it was read; reading "
                                      "first the rotated files missed: %s"),
                            {quoted_name, files});
  } else {
    notices << fill_message(translate("%s was cut before %s bytes of it were read, and no copy of "
                                      "them was found: they cannot be shown"),
                            {quoted_name, std::to_string(catch_up.lost_bytes)});
  }
  notices << '\n';
  notices.flush();
}

}  // namespace

void follow_events(std::vector<Input>& inputs, const Reading& reading, Printer& printer,
                   Output& output, const Following& following) {
  // One watch of the kernel's notifications wakes the one wait for every follower.
  FileWatch watch;
  std::vector<Input*> followed;
  std::vector<Clock> clocks;  // of each followed input, when moments are kept
  // The followers outlive this loop (in their inputs), the watch does not.
  struct Detach {
    std::vector<Input*>& inputs;
    ~Detach() {
      for (Input* input : inputs) {
        static_cast<OrvexNewEventIterator&>(*input->iterator).set_file_watch(nullptr);
      }
    }
  } detach{followed};
  for (Input& input : inputs) {
    // A report's copy never grows; an input left out is not read.
    if (input.report || input.failed) continue;
    std::optional<OpenEventFile> kept =
        input.iterator ? input.iterator->take_file() : std::optional<OpenEventFile>{};
    if (!kept && input.stream) kept = std::move(input.stream);
    input.stream.reset();
    const bool stream = input.kind == InputKind::stream || input.kind == InputKind::compressed_log;
    // A stream cannot be opened anew: what its first pass did not hand over is over.
    if (!kept && stream) continue;
    auto follower = kept ? std::make_unique<OrvexNewEventIterator>(std::move(*kept))
                         : std::make_unique<OrvexNewEventIterator>(input.file);
    // One wait serves every follower: each returns when it has nothing more.
    follower->set_return_when_idle(true);
    follower->set_file_watch(&watch);
    // A stream has no name to follow.
    follower->set_follow_name(following.by_name && !stream);
    if (following.by_name && !stream) {
      follower->set_rotated_files(&find_rotated_set, &open_decompressed);
    }
    follower->set_on_file_change(
        [&input, &output, &following](OrvexNewEventIterator::FileChange change) {
          announce(change, input.argument, output, *following.notices);
        });
    follower->set_on_catch_up(
        [&input, &output, &following](const OrvexNewEventIterator::CatchUp& catch_up) {
          // Damage in a rotated file read first is named by that file.
          if (!catch_up.files.empty()) input.notices->name_each_file(input.file);
          announce_catch_up(catch_up, input.argument, output, *following.notices);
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
    while (!followed.empty()) {
      bool printed = false;
      std::vector<int> wake{watch.descriptor()};
      for (std::size_t i = 0; i < followed.size(); ++i) {
        Input* input = followed[i];
        auto& follower = static_cast<OrvexNewEventIterator&>(*input->iterator);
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
        wake.push_back(follower.wake_descriptor());
      }
      // A stream whose writer closed it is over.
      for (std::size_t i = followed.size(); i-- > 0;) {
        auto& follower = static_cast<OrvexNewEventIterator&>(*followed[i]->iterator);
        if (!follower.ended()) continue;
        check_decompression(*followed[i], follower.file());
        follower.set_file_watch(nullptr);
        followed.erase(followed.begin() + static_cast<std::ptrdiff_t>(i));
        clocks.erase(clocks.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (printed) continue;
      // A pipe reader sees each event as soon as it is read.
      output.flush();
      if (followed.empty()) break;
      if (!interruptible_wait(following.poll_interval, following.watched_output, wake)) {
        raise_os_error(EPIPE, "descriptor " + std::to_string(following.watched_output),
                       "cannot write to");
      }
      watch.drain();
    }
  } catch (const KeyboardInterrupt&) {
    // Ctrl-C is how a follow is meant to end; other signals end it with their own status.
    if (interrupt_signal() == SIGINT || interrupt_signal() == 0) throw ExitRequest(0);
    throw;
  }
}

}  // namespace orvex
