#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvex/date_time.hpp>
#include <orvex/event.hpp>
#include <orvex/event_file.hpp>
#include <orvex/event_moment.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/field_query.hpp>
#include <orvex/sifter_export.hpp>

namespace orvex {

class EventLineDecoder;
class RangeScan;

// Where a line of an event file starts: its number (1 for the first line) when the reader
// knows it, and its byte offset.
struct LinePosition {
  std::optional<std::uint64_t> number;
  std::uint64_t offset = 0;
};

// A line that an iterator (or a caller, for an event it cannot use) skipped because it holds
// no event it can read.
struct Damage {
  enum class Kind {
    not_json,         // not one JSON text
    not_object,       // JSON, but not an object
    not_utf8,         // detail: the byte of the line that is not UTF-8, e.g. "17"
    too_long,         // longer than EventFile::kMaxLineBytes
    too_many_values,  // too many values to decode within bounded memory
    unreadable_date,  // detail: the date text, quoted
    unusable,         // an event the caller cannot use; detail: why
    unfinished,       // a last line still without its end when a follower left the file
    unreadable,       // a file of a log set, or its rest, that cannot be read; detail: why
    // No damage, and not counted as such: the line lies outside a time range, past the end the
    // range is read towards, yet lines inside the range follow it (the log is out of time order
    // there); detail: its date text, quoted. Reported once per iteration, when the first such
    // line inside is met, with a slack (set_range_slack) only.
    out_of_order,
  };
  std::filesystem::path file;
  LinePosition where;
  Kind kind;
  std::string detail;  // see the kinds; may be empty
  // In plain English words: "not JSON", "unreadable date '2024-13-01'", ...
  std::string why() const;
};

// What the lines an iteration has read held: how many were damage (reported or not: a range
// reports only the damage among its own lines) and whether any held an event, one the filters
// passed or not. A reader's way to tell a file of events from one that is none.
struct LineTally {
  std::uint64_t damaged = 0;
  bool event = false;
};

// Receives the damaged lines an iterator skips (see OrvexEventIterator::set_damage_reporter).
class ORVEX_SIFTER_API DamageReporter {
 public:
  virtual ~DamageReporter();
  // Called once per damaged line, in file order, from within next(). May throw; the error
  // then leaves next().
  virtual void report(const Damage& damage) = 0;
};

// Which file a name referred to: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open event file with the identity of the file its name referred to when it was opened,
// as a first pass hands it to a follower (OrvexEventIterator::take_file()).
struct OpenEventFile {
  EventFile file;
  FileIdentity identity;
};

// A base class for event iterators. Opens the event file in text mode and holds the
// priority and source filters. Concrete iterators override next(); all operations are
// virtual. Not copyable.
//
// Iteration: iter() starts it and returns *this; next() returns the next event or
// std::nullopt at the end. A range-for calls iter() once, then next() until the end:
//   for (OrvexEvent& event : iterator) ...
//
// Filters: an empty filter accepts everything. The priority filter accepts an event whose
// "PRIORITY" is text equal to one of the filter's texts; the source filter accepts an event
// whose "MSG" is an object whose first member's name contains one of the filter's texts.
// Under an active filter an event without the member, or with a member of another kind, is
// rejected (no error). The pattern filter accepts an event some text value of which matches
// (EventPattern::matches); the field filter, an event whose fields satisfy its queries
// (FieldQueries::accepts). The filters combine as AND.
//
// Fast path: decode_and_filter() evaluates these base rules on a fast parser's document and
// builds the OrvexEvent only for lines that pass them; filter_event() then decides on the
// built event, where the base implementations do not test the same event again. An override
// of the filter operations can therefore narrow the selection but never widen it past the
// base rules.
class ORVEX_SIFTER_API OrvexEventIterator {
 public:
  // Opens `event_file_path` in text mode. Throws FileNotFoundError, PermissionError, OSError.
  explicit OrvexEventIterator(const std::filesystem::path& event_file_path);
  // Reads `open_file`, in text mode, from where it stands.
  explicit OrvexEventIterator(OpenEventFile open_file);
  virtual ~OrvexEventIterator();
  OrvexEventIterator(const OrvexEventIterator&) = delete;
  OrvexEventIterator& operator=(const OrvexEventIterator&) = delete;

  // Start of iteration: returns *this; rewinds nothing.
  virtual OrvexEventIterator& iter();
  // The next event, or std::nullopt at the end of the iteration.
  virtual std::optional<OrvexEvent> next() = 0;

  // Each replaces its filter by the set of the given texts; an empty list turns it off.
  virtual void set_priority_filter(const std::vector<std::string>& priority_filter);
  virtual void set_source_filter(const std::vector<std::string>& source_filter);
  // Replaces the pattern filter; std::nullopt turns it off. The iterator keeps its own copy.
  virtual void set_pattern_filter(std::optional<EventPattern> pattern_filter);
  // Replaces the field filter (see FieldQueries); no queries turn it off.
  virtual void set_field_filter(const std::vector<FieldQuery>& field_filter);
  // With a field named ("type_en" or "type_ru"), the source filter also accepts an event whose
  // localised type contains one of its texts in any case ("audit" finds "Audit", "аудит"
  // finds "Аудит"): the text of that field in the first message under "MSG", else at the
  // event's top level, as the summary shows it. The message key is matched as before. An empty
  // name (the default) matches the key alone.
  void set_source_type_field(std::string type_field);

  // Without a reporter (the default) the documented behaviour holds: lines that are not one
  // JSON object are dropped silently, and a line that is not UTF-8 or (time range) whose date
  // cannot be read raises out of next(). With a reporter, every such line, and a line longer
  // than EventFile::kMaxLineBytes, is reported and skipped, and next() goes on with the next
  // line. Blank lines are no damage. Under an active filter a line that cannot hold any of the
  // filter's texts is rejected unread, so only damage among the other lines is seen. The
  // reporter is not owned and must outlive the iteration; nullptr removes it.
  void set_damage_reporter(DamageReporter* reporter);
  DamageReporter* damage_reporter() const noexcept;

  // Zone hints: with them on, zone_hints() tells what the date of the event last returned takes
  // from the lines before it in its file, when it has no offset or no year of its own (see
  // event_moment.hpp): found as a time range reads the lines, or else by reading back from the
  // event's line when they are first asked for (a compressed part is followed line by line).
  // Off by default, and then zone_hints() stays empty; a time range turns them on for itself
  // when a bound names an instant. Set before the iteration starts. zone_hints() throws what
  // reading the file throws.
  void set_zone_hints(bool on) noexcept;
  const ZoneHints& zone_hints();

  // How a time range ends. With no slack (the default) the first dated line past the end of the
  // range in the direction read (later than the upper bound forwards, earlier than the lower one
  // backwards) ends it. With a slack, a line outside the range never ends it on its own: the
  // range ends once the last kRangeWindow dated lines read all lie past that end by more than
  // the slack, so a late or early line within the slack is still found, and a line dated far
  // off (a skewed clock, a forged date) hides nothing after it. When lines inside the range
  // follow a line past its end, the reporter is told once (Damage::Kind::out_of_order).
  static constexpr int kRangeWindow = 64;
  void set_range_slack(std::chrono::microseconds slack) noexcept;

  // What the lines read so far held (see LineTally). A line that the priority or source filter
  // rejects unread counts as an event when it is shaped as a JSON object.
  const LineTally& line_tally() const noexcept;

  // The file the event last returned by next() was read from (a log set names the part).
  const std::filesystem::path& file_path() const noexcept { return file_path_; }
  // The open file this iterator reads (closed once a pass has closed it): for a caller that
  // reads its parts on other threads (EventFile::another_reader).
  const EventFile& file() const noexcept { return file_; }
  // Where the line of the event last returned by next() starts. (A read that began within the
  // file learns the line's number here, counting the lines before it once.)
  LinePosition position() const;
  // The text of that line, as stored (without its line end); valid until the next call of
  // next() or of any other operation that reads the file.
  std::string_view line() const noexcept { return line_; }

  // With `build` false, next() yields lines rather than events: for each line that holds an
  // event passing the filters (decided on the fast parser's document) it returns an empty
  // (null) event and line() holds the line. For callers that only copy lines, which then skip
  // the cost of building events. Overrides of the filter operations are not asked then.
  void set_build_events(bool build) noexcept { build_events_ = build; }

  // With a type field named ("type_en", "type_ru") and events not built, each line next()
  // returns also gives its outline (outline()), read from the fast parser's document: for a
  // caller that counts events by their priority, date and type. std::nullopt turns it off.
  // With a `check` (not owned; it must outlive the iteration and the decoders made meanwhile),
  // an event the check refuses is damage (Damage::Kind::unusable, the refusal as its detail),
  // as for a caller that would skip it so; the event is built, with the members the check
  // reads, only for a line whose outline does not pass.
  void set_outline_field(std::optional<std::string> type_field,
                         const OutlineCheck* check = nullptr);
  // The outline of the line of the event last returned by next(), when outlines are on and
  // events are not built; valid as long as line() is.
  const EventOutline& outline() const noexcept;

  // A decoder of this iterator's lines for another thread: a copy of the filters as they are
  // now and the choice of set_build_events, with a parser of its own (see EventLineDecoder).
  std::unique_ptr<EventLineDecoder> make_line_decoder() const;

  // The hand-over to a follower. With `keep` true the forward iterators (all events, time
  // range, recent) leave an unfinished last line unread and, when the iteration reaches the
  // end of the file, keep the file open there instead of closing it; take_file() then hands it
  // on, so that a follower goes on from the exact byte where this pass stopped: nothing
  // appended meanwhile is missed, and a last line finished later is read once. The recent-events
  // iterator stops at its end mark, the end of the last complete line when it was built. Off by
  // default, and then the documented behaviour holds (an unfinished last line is returned, the
  // file is closed at the end). Set it before the iteration starts.
  void set_keep_file_at_end(bool keep) noexcept;
  // After an iteration that kept its file at the end: the open file in text mode, positioned at
  // the first byte the pass did not read, with the identity its name had when it was opened;
  // this iterator is closed then. std::nullopt when no file was kept: the iteration stopped
  // before the end of the file (an upper date bound), has not ended, or keeping was off.
  std::optional<OpenEventFile> take_file();

  class Sentinel {};
  class Cursor {
   public:
    explicit Cursor(OrvexEventIterator* owner) : owner_(owner) { advance(); }
    OrvexEvent& operator*() { return *current_; }
    OrvexEvent* operator->() { return &*current_; }
    Cursor& operator++() {
      advance();
      return *this;
    }
    bool operator==(Sentinel) const { return !current_.has_value(); }

   private:
    void advance() { current_ = owner_->next(); }
    OrvexEventIterator* owner_;
    std::optional<OrvexEvent> current_;
  };
  Cursor begin() { return Cursor(&iter()); }
  Sentinel end() { return {}; }

 protected:
  virtual bool filter_priority(const OrvexEvent& event_dict);
  virtual bool filter_source(const OrvexEvent& event_dict);
  virtual bool filter_event(const OrvexEvent& event_dict);

  // Decodes one line and applies the filters. Returns the event when it passes, and
  // std::nullopt when the line is no event (not exactly one JSON object), is damaged (then
  // reported, with a reporter), or is rejected. A line not UTF-8 raises UnicodeDecodeError
  // without a reporter. Records the line's position for position().
  std::optional<OrvexEvent> decode_and_filter(const EventFile::Line& line);

  // Reports damage of `kind` for `line` when a reporter is set and returns true; returns false
  // without one, and the caller keeps the documented behaviour.
  bool report_damage(const EventFile::Line& line, Damage::Kind kind, std::string detail = {});
  bool has_damage_reporter() const noexcept;

  // Where the date of `line` lies against the range of `scan`, read in its direction: before
  // it, inside it, after it; `end` when the range has ended there (see set_range_slack); or
  // `none` for a line that is no event of a range, which is then dealt with here: an undated
  // line that is damaged, and a line whose date cannot be read, is damage (without a reporter
  // an unreadable date raises ValueError). The date is the line's last "ISODATE", else last
  // "DATE" text. Notes the line for the zone hints.
  // Such damage, whose place is not known, is the range's own only when it lies among the
  // lines the range reads: it is reported when the dated lines on either side of it are
  // inside the range (lines past its end that the range reads on over with a slack, and that
  // a line inside it follows, count as inside), the end of the file counting as inside
  // (forward, once the reading settles there, see settle_range_damage; backwards, where the
  // reading starts), the start of the file as outside. Damage before the first line of the
  // range, or after its last, is not reported; it counts in line_tally() all the same.
  enum class RangePlace { none, before, inside, after, end };
  [[gnu::visibility("hidden")]] RangePlace place_in_range(const EventFile::Line& line,
                                                          RangeScan& scan);
  // For a range read backwards from the end of the file: where the reading starts counts as
  // inside the range. Call before the first place_in_range().
  void read_range_backwards() noexcept;
  // At the end of a range's reading, the damage held back since its last dated line: reported
  // when `at_end_of_file` (a forward reading that reached the end), dropped otherwise.
  void settle_range_damage(bool at_end_of_file);

  // Zone hints (set_zone_hints), for the readers: whether they are kept; a line read forwards,
  // in file order; a line of file_ read backwards; and a new file. `readable_back` false: the
  // file being read is not file_ (a stream): lines read forwards are followed one by one, and
  // lines read backwards get no hints.
  bool tracks_zones() const noexcept;
  void note_line(const EventFile::Line& line);
  // Backwards, only a line without an offset of its own (`date`, when its date was read) is
  // read back from.
  [[gnu::visibility("hidden")]] void note_line_backward(const EventFile::Line& line,
                                                        const StoredDate* date = nullptr);
  // note_line() for a line whose date was read as `date`.
  [[gnu::visibility("hidden")]] void note_line(const EventFile::Line& line, const StoredDate& date);
  // The hints of the line last noted.
  const ZoneHints& noted_hints() const noexcept;
  void restart_zones(bool readable_back = true);
  [[gnu::visibility("hidden")]] std::chrono::microseconds range_slack() const noexcept;

  // A line read from the end of a file, trimmed of white space when `trim`, checked for UTF-8:
  // without a reporter a line that is not UTF-8 raises UnicodeDecodeError here, before the
  // caller takes the line, as the forward iterators raise at it; with one, the line comes back
  // whole with invalid_at set, for decode_and_filter to report.
  [[gnu::visibility("hidden")]] EventFile::Line checked_line(const EventFile::Line& line,
                                                             bool trim) const;

  // For the forward iterators' next(): whether lines are read for a follower (an unfinished
  // last line left unread), whether the pass is over (the file closed, or kept at its end),
  // and the end of the pass: the file is kept when `at_end_of_file` and keeping is on, and
  // closed otherwise.
  bool keeps_file_at_end() const noexcept;
  bool pass_over() const noexcept;
  void end_pass(bool at_end_of_file);

  // Opens `path` in text mode and tells which file it opened: the name's identity is looked at
  // before and after the open and must be the same both times (or the open is tried again), so
  // that a rotation at that moment cannot pair the open file with the next one's identity.
  // Throws like the path constructor.
  static OpenEventFile open_identified(const std::filesystem::path& path);

  std::filesystem::path file_path_;
  EventFile file_;
  FileIdentity file_identity_;  // of file_, see open_identified

 private:
  [[gnu::visibility("hidden")]] ZoneHints looked_back(std::uint64_t offset);
  [[gnu::visibility("hidden")]] RangePlace judge_in_range(const EventFile::Line& line,
                                                          RangeScan& scan);
  // place_in_range()'s two ways to damage, and what a dated line tells of the damage held:
  // `beyond`, it lies past the end of the range by no more than the range reads on over.
  [[gnu::visibility("hidden")]] void judge_unplaced(const EventFile::Line& line);
  [[gnu::visibility("hidden")]] bool report_unplaced(const EventFile::Line& line, Damage::Kind kind,
                                                     std::string detail);
  [[gnu::visibility("hidden")]] void note_range_place(RangePlace place, bool beyond);
  // The notice of a line past the end of the range that lines inside it follow.
  [[gnu::visibility("hidden")]] void report_out_of_order(const EventFile::Line& line,
                                                         std::string date);
  // Where `line` starts, its number counted from the start of the file.
  [[gnu::visibility("hidden")]] LinePosition position_of(const EventFile::Line& line) const;
  struct State;  // the filters, the line decoder, the reporter
  std::unique_ptr<State> state_;
  LinePosition position_;
  bool position_relative_ = false;  // position_ numbers its line from where the read began
  std::string_view line_;
  bool build_events_ = true;
};

}  // namespace orvex
