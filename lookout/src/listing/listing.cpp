// The first pass: every input is a lane of items (read on this thread, or filled by helper
// threads), and one loop takes the items of all lanes in merge order and writes them.

#include "listing/listing.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <base/dismantle.hpp>
#include <orvex/all_events_iterator.hpp>

#include "listing/batches.hpp"
#include "listing/lane.hpp"
#include "listing/merge_order.hpp"
#include "listing/show_event.hpp"
#include "listing/worker_lanes.hpp"
#include "worker_pool.hpp"

namespace orvex {

void show_event(Input& input, OrvexEventIterator& iterator, OrvexEvent& event, Printer& printer,
                Output& output, std::string& scratch, const EventMoment* moment) {
  base::DismantleOnExit release(event);
  ListedEvent listed{&event,      iterator.line(), &iterator.outline(),
                     input.label, input.prefix,    moment};
  scratch.clear();
  std::string why;
  switch (printer.add(listed, scratch, why)) {
    case Printer::Outcome::not_shown:
      return;
    case Printer::Outcome::error:
      // An event the layout cannot show (no "MSG", a date it cannot read, a value of the wrong
      // kind) is damage like an unreadable line: reported, skipped, and the run goes on.
      input.notices->report(Damage{iterator.file_path(), iterator.position(),
                                   Damage::Kind::unusable, std::move(why)});
      return;
    case Printer::Outcome::shown:
      output.show(scratch);
      return;
  }
}

namespace {

// An input read on this thread: its iterator reports damage to the input's notices as it meets
// it, and each event is laid out when it goes out.
class DirectLane final : public Lane {
 public:
  // `placed`: the events are placed in time (for a merge, or for their moments).
  DirectLane(OrvexEventIterator* iterator, bool reverse, bool placed)
      : iterator_(iterator), clock_(reverse), placed_(placed) {}

  // Only the kind, the event, the place and the moment change: the other members keep their
  // defaults.
  Item& next() override {
    item_.kind = Item::Kind::end;
    if (iterator_ == nullptr || !(event_ = iterator_->next())) return item_;
    item_.kind = Item::Kind::event;
    item_.event = &*event_;
    if (placed_) {
      item_.place = clock_.place(*iterator_);
      item_.moment = clock_.moment();
    }
    return item_;
  }

  OrvexEventIterator& iterator() override { return *iterator_; }

 private:
  OrvexEventIterator* iterator_;
  Clock clock_;
  bool placed_;
  std::optional<OrvexEvent> event_;
  Item item_;
};

// The one loop: takes the items of `lanes` (one for each of `inputs`) in merge order and
// writes them. Damage and errors go out where reading each input on one thread meets them:
// when the merge asks that input for its next event.
void merge(std::vector<Input>& inputs, std::vector<Lane*>& lanes, Printer& printer, Output& output,
           bool reverse) {
  // The next item of lane `i` that holds a place in the merge; null at the lane's end.
  auto pull = [&](std::size_t i) -> Item* {
    for (;;) {
      Item& item = lanes[i]->next();
      switch (item.kind) {
        case Item::Kind::damage:
          for (std::uint64_t n = 0; n <= item.repeats; ++n) inputs[i].notices->report(*item.damage);
          continue;
        case Item::Kind::counted:
          output.count(printer.add_counts(*item.counts));
          continue;
        case Item::Kind::error:
          std::rethrow_exception(item.error);
        case Item::Kind::end:
          return nullptr;
        default:
          return &item;
      }
    }
  };
  std::string text;
  auto write = [&](std::size_t i, Item& item) {
    switch (item.kind) {
      case Item::Kind::event:
        show_event(inputs[i], lanes[i]->iterator(), *item.event, printer, output, text,
                   item.moment ? &*item.moment : nullptr);
        break;
      case Item::Kind::shown:
        output.show(item.text);
        break;
      case Item::Kind::unusable:
        inputs[i].notices->report(*item.damage);
        break;
      case Item::Kind::failed:
        std::rethrow_exception(item.error);
      default:
        break;
    }
  };
  // Output that holds the newest events alone is full once it has them: reading stops there.
  if (lanes.size() == 1) {  // a merge of one: file order
    while (!output.full()) {
      Item* item = pull(0);
      if (item == nullptr) break;
      write(0, *item);
    }
    return;
  }
  MergeHeap heap(reverse, lanes.size());
  std::vector<Item*> heads(lanes.size(), nullptr);
  auto take = [&](std::size_t i) {
    heads[i] = pull(i);
    if (heads[i] != nullptr) heap.push(i, heads[i]->place);
  };
  for (std::size_t i = 0; i < lanes.size(); ++i) take(i);
  while (!heap.empty() && !output.full()) {
    const std::size_t i = heap.pop();
    write(i, *heads[i]);
    if (!output.full()) take(i);
  }
}

// Whether the one input of a run is listed in batches on helper threads: a reading that hands
// out its lines (a whole listing; the last lines or a time range of a regular log that is not an
// archive's copy, or any selection of one read backwards) on a machine of more than one core.
LineSourceIterator* batch_listing(Input& input, unsigned workers) {
  if (workers < 2) return nullptr;
  auto* lines = dynamic_cast<LineSourceIterator*>(input.iterator.get());
  // A few lines (-n 10) are listed before the pool's threads and parsers would be ready.
  constexpr std::uint64_t kFewLines = 4096;
  if (lines != nullptr && lines->lines_ahead().value_or(kFewLines) < kFewLines) return nullptr;
  if (lines == nullptr || dynamic_cast<OrvexAllEventsIterator*>(lines) != nullptr) return lines;
  const EventFile& file = lines->file();
  return !input.report && file.is_open() && file.is_regular() ? lines : nullptr;
}

// Whether the workers read the file themselves, each a range of it: for a whole listing that
// counts or filters, whose output is small next to its input, so that no line goes from one core
// to another; for a text listing the output crosses over anyway. Only a regular file that no
// pass has begun, and not when a follower goes on from where the iterator stops, which the
// ranges leave where it was.
bool read_in_ranges(const LineSourceIterator& lines, const Reading& reading, const Printer& printer,
                    bool then_follow) {
  if (dynamic_cast<const OrvexAllEventsIterator*>(&lines) == nullptr) return false;
  const bool filtered = !reading.priority.empty() || !reading.source.empty() ||
                        reading.pattern.has_value() || !reading.where.empty();
  const EventFile& file = lines.file();
  return (printer.counts() || filtered) && !then_follow && file.is_open() && file.tell() == 0 &&
         file.is_regular();
}

// What each input's lane counted of its lines, for the hall's test of a file of no event.
void tally_lines(std::vector<Input>& inputs, const std::vector<Lane*>& lanes) {
  for (std::size_t i = 0; i < inputs.size() && i < lanes.size(); ++i) {
    if (inputs[i].iterator) inputs[i].tally = lanes[i]->line_tally();
  }
}

}  // namespace

void list_events(std::vector<Input>& inputs, const Reading& reading, Printer& printer,
                 Output& output, unsigned jobs, bool reverse, bool then_follow) {
  jobs = std::max(jobs, 1u);
  std::vector<Lane*> lanes;
  std::vector<std::unique_ptr<Lane>> owned;
  // A printer that must take every event in order takes them on this thread.
  if (printer.in_order()) jobs = 1;
  if (inputs.size() == 1) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = std::min(jobs, cores);
    LineSourceIterator* lines = batch_listing(inputs.front(), workers);
    const bool ranges = lines != nullptr && read_in_ranges(*lines, reading, printer, then_follow);
    // Under a priority or source filter most lines are rejected unparsed: read on one thread,
    // the reading would be most of the work.
    const bool cheap_filter = !reading.priority.empty() || !reading.source.empty();
    if (lines != nullptr && (ranges || !cheap_filter)) {
      WorkerPool pool(workers);
      std::unique_ptr<Lane> lane =
          make_batch_lane(*lines, printer, inputs.front().label, inputs.front().file, pool, ranges,
                          1 << 20, reading.zone_hints);
      lanes.push_back(lane.get());
      merge(inputs, lanes, printer, output, reverse);
      tally_lines(inputs, lanes);
      return;
    }
  }
  const std::size_t read = static_cast<std::size_t>(std::count_if(
      inputs.begin(), inputs.end(), [](const Input& input) { return input.iterator != nullptr; }));
  // An overview counts on this thread: it reads only a few members of each line.
  if (jobs > 1 && read > 1 && !printer.counts()) {
    WorkerPool pool(std::min<unsigned>(jobs, static_cast<unsigned>(read)));
    WorkerLanes workers(inputs, printer, reverse, reading.zone_hints, pool);
    for (std::size_t i = 0; i < inputs.size(); ++i) lanes.push_back(&workers.lane(i));
    merge(inputs, lanes, printer, output, reverse);
    workers.hand_back();
    tally_lines(inputs, lanes);
    return;
  }
  for (Input& input : inputs) {
    if (input.iterator) input.iterator->iter();
    owned.push_back(std::make_unique<DirectLane>(input.iterator.get(), reverse,
                                                 inputs.size() > 1 || reading.zone_hints));
    lanes.push_back(owned.back().get());
  }
  merge(inputs, lanes, printer, output, reverse);
  tally_lines(inputs, lanes);
}

}  // namespace orvex
