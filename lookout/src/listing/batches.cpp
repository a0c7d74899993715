#include "listing/batches.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <base/dismantle.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_moment.hpp>
#include <orvex/interrupt.hpp>
#include <orvex/line_decoding.hpp>

#include "worker_pool.hpp"

namespace orvex {

namespace {

// A line as the reader returned it, its text kept in the batch's input.
struct LineRecord {
  std::size_t start = 0;
  std::size_t length = 0;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> number;
  std::optional<std::size_t> invalid_at;
  bool too_long = false;
  bool unchecked = false;
  bool hole = false;
  bool relative = false;
};

// A damaged line, with the number of events of its batch before it. `relative`: its number
// counts from where the iterator began to number its lines, not from the file's start.
struct Noted {
  std::size_t before = 0;
  Damage damage;
  bool relative = false;
};

// Aligned so that no two batches share a cache line: the reading thread fills one while a
// worker fills another's output, and shared lines would bounce between the cores at every
// line and every event.
struct alignas(128) Batch {
  // Filled by the reading thread: the lines, or (read by the worker) a range of the file.
  std::string input;  // the lines' texts one after the other, then EventFile::kPadding bytes
  std::vector<LineRecord> lines;
  std::vector<ZoneHints> hints;  // of each line, when the iterator follows the zones itself
  // What the iterator reported while it selected the lines, with the number of lines before it.
  std::vector<std::pair<std::size_t, Damage>> told;
  std::uint64_t start = 0, end = 0;  // the lines that start in [start, end)
  std::uint64_t line_count = 0;      // of a range: how many lines started in it
  // Filled by a worker.
  std::string output;             // the texts of the shown events, one after the other
  std::vector<std::size_t> ends;  // where each shown event's text ends in `output`
  std::vector<Noted> damage;
  std::unique_ptr<Printer::Counts> counted;  // of a listing that counts, instead of text
  ZoneTracker zones;         // with moments: what the lines before the batch tell of their zone
  std::exception_ptr error;  // what stopped the batch, after `error_at` events
  std::size_t error_at = 0;
  bool done = false;  // under the lane's mutex

  void clear() {
    // A batch that held a huge line gives its memory back; the usual ones keep theirs.
    if (input.capacity() > 4 * kBatchBytes) std::string().swap(input);
    if (output.capacity() > 8 * kBatchBytes) std::string().swap(output);
    input.clear();
    lines.clear();
    hints.clear();
    told.clear();
    start = end = line_count = 0;
    output.clear();
    ends.clear();
    damage.clear();
    counted.reset();
    zones.reset();
    error = nullptr;
    error_at = 0;
  }
};

// What one worker thread owns: nothing in it is shared with another thread.
struct Tools {
  std::unique_ptr<EventLineDecoder> decoder;
  std::unique_ptr<Printer> printer;
  std::unique_ptr<EventFile> file;  // its own reader of the file, when it reads ranges
  std::optional<TimeZone> local;    // with moments: the viewer's zone
  DateTime now{};
};

class BatchLane final : public Lane {
 public:
  BatchLane(LineSourceIterator& iterator, const Printer& printer, std::string_view label,
            const std::filesystem::path& file, WorkerPool& pool, bool ranges,
            std::size_t range_bytes, bool moments)
      : iterator_(iterator),
        label_(label),
        file_(file),
        pool_(pool),
        slots_(2 * pool.size() + 2),
        range_bytes_(std::max<std::size_t>(1, range_bytes)),
        moments_(moments) {
    const EventFile& reader = iterator.file();
    counts_ = printer.counts();
    ranges_ = ranges && reader.is_open() && reader.tell() == 0 && reader.is_regular();
    if (ranges_) limit_ = reader.size();
    // What the iterator reports as it selects goes out among the batches' results, in order.
    reporter_ = iterator.damage_reporter();
    if (reporter_ != nullptr) iterator.set_damage_reporter(&told_);
    const std::optional<std::vector<std::string>> fields = printer.needs().fields;
    tools_.resize(pool.size());
    for (Tools& tools : tools_) {
      tools.decoder = iterator.make_line_decoder();
      tools.printer = printer.worker();
      if (ranges_) {
        tools.file = std::make_unique<EventFile>(reader.another_reader());
        // Damage goes through the decoder, as the iterator's reporter takes it.
        tools.file->keep_invalid_lines(true);
      }
      // Nothing but the layout reads the event: the fields it does not read go unbuilt.
      if (fields) tools.decoder->keep_only(*fields);
      if (moments_) {
        tools.local = TimeZone::local();
        tools.now = local_now();
      }
    }
  }

  ~BatchLane() override {
    stop();
    if (reporter_ != nullptr) iterator_.set_damage_reporter(reporter_);
  }

  // The iterator's lines and the workers'. A listing whose output filled up (the newest events
  // alone) asks while the workers may still decode batches ahead: they are stopped first.
  LineTally line_tally() override {
    stop();
    LineTally tally = iterator_.line_tally();
    for (const Tools& tools : tools_) {
      tally.damaged += tools.decoder->line_tally().damaged;
      tally.event = tally.event || tools.decoder->line_tally().event;
    }
    return tally;
  }

  Item& next() override {
    for (;;) {
      if (current_ != nullptr) {
        if (std::optional<Item> item = take_from_current()) {
          item_ = std::move(*item);
          return item_;
        }
        lines_before_ += current_->line_count;
        current_ = nullptr;
        ++written_;
      }
      if (!advance()) {
        item_ = read_error_
                    ? Item{.kind = Item::Kind::error, .error = std::exchange(read_error_, {})}
                    : Item{.kind = Item::Kind::end};
        return item_;
      }
    }
  }

  OrvexEventIterator& iterator() override { return iterator_; }

 private:
  // Dispatches batches while there are free slots and lines to read, until the next batch in
  // order is done; false when every batch has been taken.
  bool advance() {
    for (;;) {
      if (written_ < dispatched_ && is_done(written_)) {
        current_ = &slots_[written_ % slots_.size()];
        shown_ = noted_ = start_ = 0;
        counted_taken_ = false;
        // A single-threaded listing looks at the interrupt at each read of the file; this is
        // the same pace.
        check_interrupt();
        return true;
      }
      if (!reading_over_ && dispatched_ - written_ < slots_.size()) {
        Batch& batch = slots_[dispatched_ % slots_.size()];
        fill(batch);
        if (!batch.lines.empty() || batch.start < batch.end) {
          {
            std::lock_guard lock(mutex_);
            batch.done = false;
            ++in_pool_;
          }
          ++dispatched_;
          pool_.submit([this, &batch](unsigned thread) { work(tools_[thread], batch); });
        }
        continue;
      }
      if (written_ == dispatched_) return false;
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return slots_[written_ % slots_.size()].done; });
    }
  }

  // Stops the work given to the pool and waits for the jobs already given to leave.
  void stop() {
    stopping_.store(true, std::memory_order_relaxed);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return in_pool_ == 0; });
  }

  bool is_done(std::size_t sequence) {
    std::lock_guard lock(mutex_);
    return slots_[sequence % slots_.size()].done;
  }

  // The next result of the current batch, in the order a single thread meets them: its counts
  // first (their order among the damage does not show: the counts come out at the end), then
  // damage and events, an error where it arose.
  std::optional<Item> take_from_current() {
    Batch& batch = *current_;
    if (!counted_taken_) {
      counted_taken_ = true;
      if (batch.counted)
        return Item{.kind = Item::Kind::counted, .counts = std::move(batch.counted)};
    }
    if (noted_ < batch.damage.size() && batch.damage[noted_].before == shown_) {
      const bool relative = batch.damage[noted_].relative;
      Damage& damage = batch.damage[noted_++].damage;
      if (ranges_ && damage.where.number) *damage.where.number += lines_before_;
      if (relative && damage.where.number) *damage.where.number += lines_before_numbering();
      return Item{.kind = Item::Kind::damage,
                  .damage = std::make_unique<Damage>(std::move(damage))};
    }
    if (batch.error && batch.error_at == shown_) {
      return Item{.kind = Item::Kind::error, .error = std::exchange(batch.error, {})};
    }
    if (shown_ == batch.ends.size()) return std::nullopt;
    Item item{.kind = Item::Kind::shown,
              .text = std::string_view(batch.output.data() + start_, batch.ends[shown_] - start_)};
    start_ = batch.ends[shown_++];
    return item;
  }

  // Reads lines into `batch` until it holds kBatchBytes or the pass ends. An error of reading
  // ends the reading; it is raised after the lines read before it are shown, as a single
  // thread would, but an interrupt leaves at once.
  void fill(Batch& batch) {
    batch.clear();
    if (ranges_) {
      // The file as it is when the pass starts: a line that starts before its end is read whole.
      batch.start = next_start_;
      batch.end = std::min(limit_, next_start_ + range_bytes_);
      next_start_ = batch.end;
      reading_over_ = next_start_ >= limit_;
      return;
    }
    told_.batch = &batch;
    try {
      while (batch.input.size() < kBatchBytes) {
        // The workers' parsers check UTF-8: the reading thread leaves it to them.
        std::optional<EventFile::Line> line = iterator_.next_line(/*check_utf8=*/false);
        if (!line) {
          reading_over_ = true;
          break;
        }
        // A selection that starts within the file: its first line takes its zone from the
        // lines before it, read back while the file is surely open.
        if (moments_ && !zones_begun_ && !iterator_.line_hints()) {
          zones_begun_ = true;
          zones_ = zone_tracker_before(iterator_.file(), line->offset);
        }
        if (line->relative && !counter_) {
          // A reader of its own, taken while the iterator's file is surely open.
          counter_ = iterator_.file().another_reader();
          counter_->seek(static_cast<std::int64_t>(iterator_.file().numbered_from().value_or(0)),
                         SEEK_SET);
          counter_->number_from_here();
        }
        batch.lines.push_back({batch.input.size(), line->text.size(), line->offset, line->number,
                               line->invalid_at, line->too_long, line->unchecked, line->hole,
                               line->relative});
        batch.input.append(line->text);
        if (moments_) {
          if (std::optional<ZoneHints> hints = iterator_.line_hints())
            batch.hints.push_back(*hints);
        }
      }
    } catch (const KeyboardInterrupt&) {
      throw;
    } catch (...) {
      read_error_ = std::current_exception();
      reading_over_ = true;
    }
    told_.batch = nullptr;
    // Hints the iterator gave serve each line as they are.
    if (moments_ && batch.hints.empty()) {
      batch.zones = zones_;
      note_last_zones(batch);
    }
    // The fast parser may read this far past the last line.
    batch.input.append(EventFile::kPadding, '\0');
  }

  // Brings zones_ past the lines of `batch`: only its last line with an offset and its last
  // dated line count, found from its end (usually its very last line).
  void note_last_zones(const Batch& batch) {
    ZoneTracker last;
    for (std::size_t i = batch.lines.size(); i-- > 0 && !last.complete();) {
      const LineRecord& record = batch.lines[i];
      ZoneTracker earlier;
      earlier.note(record.offset,
                   std::string_view(batch.input.data() + record.start, record.length));
      earlier.take_later(last);
      last = earlier;
    }
    zones_.take_later(last);
  }

  // A job of the pool: one batch.
  void work(Tools& tools, Batch& batch) {
    if (!stopping_.load(std::memory_order_relaxed)) {
      if (ranges_) {
        process_range(tools, batch);
      } else {
        process(tools, batch);
      }
      if (counts_) batch.counted = tools.printer->take_counts();
    }
    // Notified under the lock: once the count is down, the lane may go, its condition with it.
    std::lock_guard lock(mutex_);
    batch.done = true;
    --in_pool_;
    done_.notify_all();
  }

  // Lines are numbered within the range; take_from_current() makes the numbers the file's.
  void process_range(Tools& tools, Batch& batch) {
    EventFile& file = *tools.file;
    try {
      if (!file.seek_line_start(batch.start, batch.end)) return;
      if (moments_) batch.zones = zone_tracker_before(file, file.tell());
      // Past the range's end the next line is the next range's, even within a line too long
      // to keep, whose rest is then not read here.
      while (file.tell() < batch.end) {
        if (stopping_.load(std::memory_order_relaxed)) return;
        std::optional<EventFile::Line> line =
            file.read_line(/*take_unfinished=*/true, /*check_utf8=*/false);
        if (!line || line->offset >= batch.end) break;
        line->number = ++batch.line_count;
        show(tools, batch, *line);
      }
    } catch (...) {
      batch.error = std::current_exception();
      batch.error_at = batch.ends.size();
    }
  }

  void process(Tools& tools, Batch& batch) {
    std::size_t told = 0;
    // What the iterator reported before line `i`, among the results where it reported it.
    auto tell_before = [&](std::size_t i) {
      for (; told < batch.told.size() && batch.told[told].first == i; ++told) {
        batch.damage.push_back({batch.ends.size(), std::move(batch.told[told].second)});
      }
    };
    for (std::size_t i = 0; i < batch.lines.size(); ++i) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      tell_before(i);
      const LineRecord& record = batch.lines[i];
      EventFile::Line line{std::string_view(batch.input.data() + record.start, record.length),
                           true,
                           record.offset,
                           record.number,
                           record.invalid_at,
                           record.too_long,
                           record.unchecked,
                           record.hole,
                           record.relative};
      try {
        show(tools, batch, line, batch.hints.empty() ? nullptr : &batch.hints[i]);
      } catch (...) {
        batch.error = std::current_exception();
        batch.error_at = batch.ends.size();
        return;
      }
    }
    tell_before(batch.lines.size());
  }

  // What the single-threaded listing does with one line, into the batch.
  // `given`: the line's hints as the iterator found them.
  void show(Tools& tools, Batch& batch, const EventFile::Line& line,
            const ZoneHints* given = nullptr) {
    // Every line counts for the zone of those after it, as the iterator notes them on one thread.
    ZoneHints hints;
    if (given != nullptr) {
      hints = *given;
    } else if (moments_) {
      hints = batch.zones.hints(line.offset);
      batch.zones.note(line.offset, line.text);
    }
    EventLineDecoder::Result result = tools.decoder->decode(line);
    if (result.damage) {
      batch.damage.push_back({batch.ends.size(), std::move(*result.damage), line.relative});
      return;
    }
    if (!result.event) return;
    std::optional<EventMoment> moment;
    if (moments_) moment = event_line_moment(line.text, hints, *tools.local, tools.now);
    OrvexEvent& event = *result.event;
    base::DismantleOnExit release(event);
    ListedEvent listed{&event, line.text, &result.outline, label_, {}, moment ? &*moment : nullptr};
    std::string why;
    switch (tools.printer->add(listed, batch.output, why)) {
      case Printer::Outcome::not_shown:
        return;
      case Printer::Outcome::error:
        // An event the layout cannot show is damage, as in the single-threaded listing.
        batch.damage.push_back(
            {batch.ends.size(),
             Damage{file_, {line.number, line.offset}, Damage::Kind::unusable, std::move(why)},
             line.relative});
        return;
      case Printer::Outcome::shown:
        break;
    }
    // A listing that counts has no text to write.
    if (!counts_) batch.ends.push_back(batch.output.size());
  }

  // Takes what the iterator reports while it fills a batch, for that batch.
  struct Told final : DamageReporter {
    Batch* batch = nullptr;
    void report(const Damage& damage) override {
      if (batch != nullptr) batch->told.emplace_back(batch->lines.size(), damage);
    }
  };

  // The lines before the one the iterator numbers its lines from, counted the first time a
  // number needs them, once a run: the iterator's file keeps its count for its own notices, so
  // it counts while it is open and gives what it counted after; the lane's own reader counts
  // only when the iterator's file has closed uncounted.
  std::uint64_t lines_before_numbering() {
    if (!counter_) return 0;
    if (!lines_before_numbering_) {
      const EventFile& own = iterator_.file();
      const bool same_place = own.numbered_from() == counter_->numbered_from();
      if (same_place && own.counted_lines_before()) {
        lines_before_numbering_ = own.counted_lines_before();
      } else if (same_place && own.is_open()) {
        lines_before_numbering_ = own.lines_before_numbering();
      } else {
        lines_before_numbering_ = counter_->lines_before_numbering();
      }
    }
    return *lines_before_numbering_;
  }

  LineSourceIterator& iterator_;
  DamageReporter* reporter_ = nullptr;  // the iterator's own, while told_ stands in for it
  Told told_;
  std::optional<EventFile> counter_;  // placed where the iterator's numbering starts
  std::optional<std::uint64_t> lines_before_numbering_;
  std::string_view label_;
  std::filesystem::path file_;
  WorkerPool& pool_;
  std::vector<Tools> tools_;  // one for each thread of the pool
  std::vector<Batch> slots_;  // batch number n lives in slots_[n % size]
  std::exception_ptr read_error_;
  bool reading_over_ = false;
  bool counts_ = false;
  bool ranges_ = false;
  std::size_t range_bytes_;
  std::uint64_t next_start_ = 0, limit_ = 0;  // of the ranges: the next one's start, the end
  std::uint64_t lines_before_ = 0;            // the lines of the ranges written
  bool moments_ = false;
  ZoneTracker zones_;  // what the lines read so far tell of their zone
  bool zones_begun_ = false;

  // This thread's place in the results.
  std::size_t dispatched_ = 0, written_ = 0;
  Batch* current_ = nullptr;
  std::size_t shown_ = 0, noted_ = 0, start_ = 0;
  bool counted_taken_ = false;
  Item item_;

  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t in_pool_ = 0;            // batches given to the pool and not yet done
  std::atomic<bool> stopping_{false};  // lets a worker leave its batch early
};

}  // namespace

std::unique_ptr<Lane> make_batch_lane(LineSourceIterator& iterator, const Printer& printer,
                                      std::string_view label, const std::filesystem::path& file,
                                      WorkerPool& pool, bool ranges, std::size_t range_bytes,
                                      bool moments) {
  return std::make_unique<BatchLane>(iterator, printer, label, file, pool, ranges, range_bytes,
                                     moments);
}

}  // namespace orvex
