#include "listing/worker_lanes.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <base/dismantle.hpp>
#include <orvex/interrupt.hpp>

#include "listing/merge_order.hpp"
#include "worker_pool.hpp"

namespace orvex {

namespace {

struct Batch {
  std::string text;
  std::vector<Item> items;
  // Where the text of each shown item lies in `text`: its views are made once the batch is
  // whole, the text moving as it grows.
  struct Span {
    std::size_t item, begin, end;
  };
  std::vector<Span> spans;

  void make_views() {
    for (const Span& span : spans) {
      items[span.item].text = std::string_view(text).substr(span.begin, span.end - span.begin);
    }
  }
};

// Keeps the damage an iterator reports in the batch being filled. The notices list only the
// first few damaged lines of an input and count the rest, so past kKeptWhole a run of damaged
// lines is kept as one of them reported again and again: a log of damage alone cannot fill
// memory.
class DamageRecorder : public DamageReporter {
 public:
  void report(const Damage& damage) override {
    if (++reported > kKeptWhole && !batch->items.empty() &&
        batch->items.back().kind == Item::Kind::damage) {
      ++batch->items.back().repeats;
      return;
    }
    batch->items.push_back(
        Item{.kind = Item::Kind::damage, .damage = std::make_unique<Damage>(damage)});
  }
  static constexpr std::uint64_t kKeptWhole = 64;
  Batch* batch = nullptr;
  std::uint64_t reported = 0;  // by the iterator and for unusable events
};

}  // namespace

class WorkerLanes::Shared {
 public:
  Shared(std::vector<Input>& inputs, const Printer& printer, bool reverse, bool moments,
         WorkerPool& pool)
      : pool_(pool), lanes_(inputs.size()), moments_(moments) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      OneLane& lane = lanes_[i];
      lane.shared = this;
      lane.input = &inputs[i];
      lane.clock.emplace(reverse);
      lane.printer = printer.worker();
      if (lane.input->iterator) {
        lane.input->iterator->set_damage_reporter(&lane.recorder);
      } else {
        // Nothing of this input is read: its lane ends at once.
        lane.finished = true;
        lane.ready.push_back(std::make_unique<Batch>());
        lane.ready.back()->items.push_back(Item{.kind = Item::Kind::end});
      }
    }
    std::lock_guard lock(mutex_);
    for (OneLane& lane : lanes_) give_work(lane);
  }

  // Stops the work given to the pool and waits for the jobs already given to leave.
  ~Shared() { stop(); }

  Lane& lane(std::size_t index) { return lanes_[index]; }

  void hand_back() {
    stop();
    for (OneLane& lane : lanes_) {
      Input& input = *lane.input;
      if (input.iterator) input.iterator->set_damage_reporter(input.notices.get());
    }
  }

 private:
  // Batches are small so that memory stays flat with many inputs and the first events come
  // soon; a few ahead per input keep both workers busy.
  static constexpr std::size_t kBatchEvents = 256;
  static constexpr std::size_t kBatchBytes = 32 << 10;
  static constexpr std::size_t kBatchesAhead = 2;

  struct OneLane final : Lane {
    Shared* shared = nullptr;
    Input* input = nullptr;
    std::optional<Clock> clock;
    std::unique_ptr<Printer> printer;
    DamageRecorder recorder;
    std::deque<std::unique_ptr<Batch>> ready;  // under mutex_
    bool busy = false;                         // under mutex_: a job fills it
    bool finished = false;                     // under mutex_
    std::unique_ptr<Batch> current;            // the merge's thread only
    std::size_t taken = 0;

    Item& next() override { return shared->next(*this); }
    OrvexEventIterator& iterator() override { return *input->iterator; }
  };

  // Under mutex_: gives the pool a job for `lane` when it needs one.
  void give_work(OneLane& lane) {
    if (lane.busy || lane.finished || lane.ready.size() >= kBatchesAhead || stopping_) return;
    lane.busy = true;
    ++in_pool_;
    pool_.submit([this, &lane](unsigned) { work(lane); });
  }

  Item& next(OneLane& lane) {
    while (!lane.current || lane.taken == lane.current->items.size()) {
      std::unique_lock lock(mutex_);
      while (lane.ready.empty()) {
        give_work(lane);
        batch_ready_.wait_for(lock, std::chrono::milliseconds(50));
        if (interrupt_pending()) {
          lock.unlock();
          check_interrupt();
          lock.lock();
        }
      }
      lane.current = std::move(lane.ready.front());
      lane.ready.pop_front();
      lane.taken = 0;
      give_work(lane);
    }
    return lane.current->items[lane.taken++];
  }

  // A job of the pool: the next batch of `lane`.
  void work(OneLane& lane) {
    std::unique_ptr<Batch> batch = std::make_unique<Batch>();
    const bool finished = stopping_flag_.load(std::memory_order_relaxed) || fill(lane, *batch);
    batch->make_views();
    // Notified under the lock: once the count is down, the lanes may go, their condition with
    // them.
    std::lock_guard lock(mutex_);
    lane.busy = false;
    lane.finished = finished;
    lane.ready.push_back(std::move(batch));
    --in_pool_;
    give_work(lane);
    batch_ready_.notify_all();
  }

  // Fills `batch` with the next items of `lane`; true when the input has ended.
  bool fill(OneLane& lane, Batch& batch) {
    OrvexEventIterator& iterator = *lane.input->iterator;
    lane.recorder.batch = &batch;
    std::string why;
    try {
      for (std::size_t n = 0; n < kBatchEvents && batch.text.size() < kBatchBytes; ++n) {
        if (stopping_flag_.load(std::memory_order_relaxed)) return true;
        std::optional<OrvexEvent> event = iterator.next();
        if (!event) {
          batch.items.push_back(Item{.kind = Item::Kind::end});
          return true;
        }
        base::DismantleOnExit release(*event);
        Item item{.kind = Item::Kind::shown, .place = lane.clock->place(iterator)};
        const std::size_t begin = batch.text.size();
        try {
          const std::optional<EventMoment>& moment = lane.clock->moment();
          ListedEvent listed{
              &*event,           iterator.line(),    &iterator.outline(),
              lane.input->label, lane.input->prefix, moments_ && moment ? &*moment : nullptr};
          switch (lane.printer->add(listed, batch.text, why)) {
            case Printer::Outcome::shown:
              break;
            case Printer::Outcome::not_shown:
              item.kind = Item::Kind::not_shown;
              break;
            case Printer::Outcome::error:
              item.kind = Item::Kind::unusable;
              ++lane.recorder.reported;
              item.damage = std::make_unique<Damage>(Damage{
                  lane.input->file, iterator.position(), Damage::Kind::unusable, std::move(why)});
              break;
          }
        } catch (...) {
          item.kind = Item::Kind::failed;
          item.error = std::current_exception();
        }
        if (item.kind == Item::Kind::shown) {
          batch.spans.push_back({batch.items.size(), begin, batch.text.size()});
        }
        batch.items.push_back(std::move(item));
      }
    } catch (...) {
      batch.items.push_back(Item{.kind = Item::Kind::error, .error = std::current_exception()});
      return true;
    }
    return false;
  }

  void stop() noexcept {
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      stopping_flag_.store(true, std::memory_order_relaxed);
      batch_ready_.wait(lock, [this] { return in_pool_ == 0; });
    }
  }

  WorkerPool& pool_;
  std::vector<OneLane> lanes_;
  bool moments_;
  std::mutex mutex_;
  std::condition_variable batch_ready_;
  std::size_t in_pool_ = 0;  // under mutex_: jobs given to the pool and not yet done
  bool stopping_ = false;    // under mutex_
  std::atomic<bool> stopping_flag_{false};
};

WorkerLanes::WorkerLanes(std::vector<Input>& inputs, const Printer& printer, bool reverse,
                         bool moments, WorkerPool& pool)
    : shared_(std::make_unique<Shared>(inputs, printer, reverse, moments, pool)) {}

WorkerLanes::~WorkerLanes() = default;

Lane& WorkerLanes::lane(std::size_t index) { return shared_->lane(index); }

void WorkerLanes::hand_back() { shared_->hand_back(); }

}  // namespace orvex
