#include <orvex/event_iterator.hpp>

#include <sys/stat.h>

#include <orvex/errors.hpp>
#include <orvex/line_decoding.hpp>
#include <orvex/line_source_iterator.hpp>

#include <base/ascii.hpp>
#include <base/utf8.hpp>

#include "date_finder.hpp"
#include "filters.hpp"
#include "line_decoder.hpp"
#include "zone_look_back.hpp"

namespace orvex {

DamageReporter::~DamageReporter() = default;

std::string Damage::why() const {
  switch (kind) {
    case Kind::not_json:
      return "not JSON";
    case Kind::not_object:
      return "not a JSON object";
    case Kind::not_utf8:
      return "not valid UTF-8 (byte " + detail + " of the line)";
    case Kind::too_long:
      return "longer than " + std::to_string(EventFile::kMaxLineBytes >> 20) + " MiB";
    case Kind::too_many_values:
      return "too many values to decode";
    case Kind::unreadable_date:
      return "unreadable date " + detail;
    case Kind::unfinished:
      return "unfinished when the file was replaced";
    case Kind::unreadable:
      return "unreadable: " + detail;
    case Kind::out_of_order:
      return "dated " + detail + ", outside the range, yet lines inside the range follow it";
    case Kind::unusable:
      break;
  }
  return detail;
}

struct OrvexEventIterator::State {
  Filters filters;
  LineDecoder decoder;
  DamageReporter* reporter = nullptr;
  // The event decode_and_filter() has already tested against the filters: the base filter
  // operations pass it without testing it again, an override still narrows it.
  const OrvexEvent* tested = nullptr;
  bool keep_file_at_end = false;
  bool kept = false;  // the pass ended at the end of the file, which stays open
  // Zone hints: kept or not; the lines read forwards so far; a reader back from lines read
  // backwards; the hints of the line being judged, and of the event last returned.
  bool track_zones = false;
  ZoneTracker tracker;
  std::unique_ptr<ZoneLookBack> look_back;
  ZoneHints pending, hints;
  // Read forwards from a file that can be read back: the hints are found when asked for, of
  // the line that starts at pending_line (then hints_line).
  bool pending_fresh = true, hints_fresh = true;
  std::uint64_t pending_line = 0, hints_line = 0;
  bool readable_back = true;
  std::chrono::microseconds slack{0};
  LineTally tally;
  // A range's damage whose place is not known: dropped unless the last dated line read was
  // inside the range, then held until the next dated line tells whether it lies inside too.
  bool placing = false;      // report_damage() holds or drops rather than reports
  bool last_inside = false;  // the last dated line read was inside the range
  // With a slack, lines past the end of the range have been read since the last line inside
  // it: what they hold is the range's only if another line inside follows.
  bool beyond_since_inside = false;
  std::vector<Damage> held;

  void report_held() {
    for (const Damage& damage : held) reporter->report(damage);
    held.clear();
  }
};

namespace {

// Damage held back for a range at most: a longer run of it is taken to lie where it began, in
// the range, and reported, so that memory stays small.
constexpr std::size_t kMostHeld = 4096;

}  // namespace

namespace {

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

OpenEventFile OrvexEventIterator::open_identified(const std::filesystem::path& path) {
  for (int attempt = 1;; ++attempt) {
    std::optional<FileIdentity> before = identity_of(path);
    EventFile file(path, EventFile::Mode::text);
    std::optional<FileIdentity> after = identity_of(path);
    // A name that keeps changing under the open is rotated too fast to tell: the last look wins.
    if ((before && before == after) || attempt == 3) {
      return {std::move(file), after.value_or(FileIdentity{})};
    }
  }
}

OrvexEventIterator::OrvexEventIterator(const std::filesystem::path& event_file_path)
    : OrvexEventIterator(open_identified(event_file_path)) {}

OrvexEventIterator::OrvexEventIterator(OpenEventFile open_file)
    : file_path_(open_file.file.path()),
      file_(std::move(open_file.file)),
      file_identity_(open_file.identity),
      state_(std::make_unique<State>()) {
  file_.set_mode(EventFile::Mode::text);
}

OrvexEventIterator::~OrvexEventIterator() = default;

LineSourceIterator::~LineSourceIterator() = default;

OrvexEventIterator& OrvexEventIterator::iter() { return *this; }

void OrvexEventIterator::set_priority_filter(const std::vector<std::string>& priority_filter) {
  state_->filters.set_priority(priority_filter);
}

void OrvexEventIterator::set_source_filter(const std::vector<std::string>& source_filter) {
  state_->filters.set_source(source_filter);
}

void OrvexEventIterator::set_source_type_field(std::string type_field) {
  state_->filters.set_source_type(std::move(type_field));
}

void OrvexEventIterator::set_pattern_filter(std::optional<EventPattern> pattern_filter) {
  state_->filters.set_pattern(std::move(pattern_filter));
}

void OrvexEventIterator::set_field_filter(const std::vector<FieldQuery>& field_filter) {
  state_->filters.set_fields(FieldQueries(field_filter));
}

bool OrvexEventIterator::filter_priority(const OrvexEvent& event_dict) {
  return &event_dict == state_->tested || state_->filters.accepts_priority(priority_of(event_dict));
}

bool OrvexEventIterator::filter_source(const OrvexEvent& event_dict) {
  return &event_dict == state_->tested || state_->filters.accepts_source_of(event_dict);
}

bool OrvexEventIterator::filter_event(const OrvexEvent& event_dict) {
  return filter_priority(event_dict) && filter_source(event_dict);
}

void OrvexEventIterator::set_damage_reporter(DamageReporter* reporter) {
  state_->reporter = reporter;
  file_.keep_invalid_lines(reporter != nullptr);
}

DamageReporter* OrvexEventIterator::damage_reporter() const noexcept { return state_->reporter; }

bool OrvexEventIterator::has_damage_reporter() const noexcept {
  return state_->reporter != nullptr;
}

EventFile::Line OrvexEventIterator::checked_line(const EventFile::Line& line, bool trim) const {
  EventFile::Line result = line;
  result.invalid_at.reset();
  if (trim) result.text = base::trim_space(line.text);
  if (auto bad = base::find_invalid_utf8(result.text)) {
    const std::size_t at = static_cast<std::size_t>(result.text.data() - line.text.data()) + *bad;
    if (!has_damage_reporter()) throw UnicodeDecodeError(file_path_, line.offset + at);
    result.text = line.text;
    result.invalid_at = at;
  }
  return result;
}

void OrvexEventIterator::set_zone_hints(bool on) noexcept {
  state_->track_zones = on;
  // A pipe cannot be read back from: its lines are followed one by one.
  if (file_.is_stream()) state_->readable_back = false;
}

void OrvexEventIterator::set_range_slack(std::chrono::microseconds slack) noexcept {
  state_->slack = slack;
}

std::chrono::microseconds OrvexEventIterator::range_slack() const noexcept { return state_->slack; }

bool OrvexEventIterator::tracks_zones() const noexcept { return state_->track_zones; }

void OrvexEventIterator::note_line(const EventFile::Line& line) {
  if (!state_->track_zones) return;
  if (state_->readable_back) {
    // Found by reading back only when an event asks for them (zone_hints()): most dates carry
    // their offset, and a line rejected unread then costs nothing more.
    state_->pending_line = line.offset;
    state_->pending_fresh = false;
    return;
  }
  state_->pending = state_->tracker.hints(line.offset);
  state_->tracker.note(line.offset, line.text);
  state_->pending_fresh = true;
}

void OrvexEventIterator::note_line(const EventFile::Line& line, const StoredDate& date) {
  if (!state_->track_zones) return;
  state_->pending = state_->tracker.hints(line.offset);
  state_->tracker.note(line.offset, date);
  state_->pending_fresh = true;
}

const ZoneHints& OrvexEventIterator::noted_hints() const noexcept { return state_->pending; }

void OrvexEventIterator::note_line_backward(const EventFile::Line& line, const StoredDate* date) {
  if (!state_->track_zones) return;
  state_->pending_fresh = true;
  state_->pending = {};
  // A date with an offset takes nothing from the lines before it.
  std::optional<StoredDate> own;
  if (date == nullptr) {
    if (std::optional<std::string_view> text = find_date(line.text)) {
      if (!text->empty() && (*text)[0] >= '0' && (*text)[0] <= '9') {
        try {
          own = parse_stored_date(*text);
        } catch (const ValueError&) {
          return;  // no moment to give
        }
        date = &*own;
      }
    }
  }
  if ((date != nullptr && date->offset) || !state_->readable_back) return;
  state_->pending = looked_back(line.offset);
}

ZoneHints OrvexEventIterator::looked_back(std::uint64_t offset) {
  if (!state_->look_back) state_->look_back = std::make_unique<ZoneLookBack>(file_);
  return state_->look_back->hints(offset);
}

const ZoneHints& OrvexEventIterator::zone_hints() {
  if (!state_->hints_fresh) {
    state_->hints = looked_back(state_->hints_line);
    state_->hints_fresh = true;
  }
  return state_->hints;
}

void OrvexEventIterator::restart_zones(bool readable_back) {
  // A pipe cannot be read back from: its lines are followed one by one.
  state_->readable_back = readable_back && !file_.is_stream();
  state_->look_back.reset();
  state_->tracker.reset();
  state_->pending = {};
  state_->pending_fresh = true;
}

void OrvexEventIterator::set_keep_file_at_end(bool keep) noexcept {
  state_->keep_file_at_end = keep;
}

bool OrvexEventIterator::keeps_file_at_end() const noexcept { return state_->keep_file_at_end; }

bool OrvexEventIterator::pass_over() const noexcept { return !file_.is_open() || state_->kept; }

void OrvexEventIterator::end_pass(bool at_end_of_file) {
  if (at_end_of_file && state_->keep_file_at_end) {
    state_->kept = true;
  } else {
    file_.close();
  }
}

std::optional<OpenEventFile> OrvexEventIterator::take_file() {
  if (!state_->kept || !file_.is_open()) return std::nullopt;
  state_->kept = false;
  OpenEventFile taken{std::move(file_), file_identity_};
  taken.file.set_mode(EventFile::Mode::text);
  return taken;
}

bool OrvexEventIterator::report_damage(const EventFile::Line& line, Damage::Kind kind,
                                       std::string detail) {
  ++state_->tally.damaged;
  if (state_->reporter == nullptr) return false;
  Damage damage{file_path_, position_of(line), kind, std::move(detail)};
  if (!state_->placing) {
    state_->reporter->report(damage);
  } else if (state_->last_inside) {
    state_->held.push_back(std::move(damage));
    if (state_->held.size() >= kMostHeld) state_->report_held();
  }
  return true;
}

const LineTally& OrvexEventIterator::line_tally() const noexcept { return state_->tally; }

LinePosition OrvexEventIterator::position_of(const EventFile::Line& line) const {
  if (!line.relative || !line.number) return {line.number, line.offset};
  return {file_.lines_before_numbering() + *line.number, line.offset};
}

LinePosition OrvexEventIterator::position() const {
  EventFile::Line line{{}, true, position_.offset, position_.number};
  line.relative = position_relative_;
  try {
    return position_of(line);
  } catch (const Error&) {
    return {std::nullopt, position_.offset};  // the file is gone: its place by the byte
  }
}

void OrvexEventIterator::judge_unplaced(const EventFile::Line& line) {
  state_->placing = true;
  struct Placed {
    State& state;
    ~Placed() { state.placing = false; }
  } placed{*state_};
  decode_and_filter(line);
}

bool OrvexEventIterator::report_unplaced(const EventFile::Line& line, Damage::Kind kind,
                                         std::string detail) {
  state_->placing = true;
  bool reported = report_damage(line, kind, std::move(detail));
  state_->placing = false;
  return reported;
}

void OrvexEventIterator::note_range_place(RangePlace place, bool beyond) {
  state_->tally.event = true;
  if (beyond && state_->last_inside) {
    // A late or early line the range reads on over: the damage around it waits for the next
    // line inside the range.
    state_->beyond_since_inside = true;
    return;
  }
  const bool inside = place == RangePlace::inside;
  if (inside && state_->last_inside) {
    state_->report_held();
  } else {
    state_->held.clear();
  }
  state_->last_inside = inside;
  state_->beyond_since_inside = false;
}

void OrvexEventIterator::report_out_of_order(const EventFile::Line& line, std::string date) {
  // Told, not counted: the line is no damage, only outside the range.
  if (state_->reporter == nullptr) return;
  state_->reporter->report(
      Damage{file_path_, position_of(line), Damage::Kind::out_of_order, std::move(date)});
}

void OrvexEventIterator::read_range_backwards() noexcept { state_->last_inside = true; }

void OrvexEventIterator::settle_range_damage(bool at_end_of_file) {
  if (at_end_of_file && state_->last_inside && !state_->beyond_since_inside &&
      state_->reporter != nullptr) {
    state_->report_held();
  }
  state_->held.clear();
  state_->last_inside = false;
  state_->beyond_since_inside = false;
}

namespace {

// What one line holds, as every decoding of lines decides it: an event passing the filters, a
// kind of damage, or nothing (blank or rejected).
struct Judged {
  std::optional<OrvexEvent> event;
  std::optional<Damage::Kind> damage;
  std::string detail;
  bool object = false;  // an event, passing the filters or not
};

Judged judge(const EventFile::Line& line, LineDecoder& decoder, const Filters& filters,
             bool build) {
  using Verdict = LineDecoder::Verdict;
  if (line.too_long) return {std::nullopt, Damage::Kind::too_long, {}};
  if (line.invalid_at) {
    return {std::nullopt, Damage::Kind::not_utf8, std::to_string(*line.invalid_at + 1)};
  }
  // Zeros where a line should be are what a crash left: damage, where a blank line is none.
  if (line.hole && base::trim_space(line.text).empty()) {
    return {std::nullopt, Damage::Kind::not_json, {}};
  }
  LineDecoder::Decoded decoded = decoder.decode(line.text, filters, build);
  // A line the fast parser took is UTF-8; any other line read unchecked is checked here, and
  // a line that is not UTF-8 is that damage whatever else it is, as when it is checked first.
  if (line.unchecked && !decoded.parsed) {
    if (std::optional<std::size_t> bad = base::find_invalid_utf8(line.text)) {
      return {std::nullopt, Damage::Kind::not_utf8, std::to_string(*bad + 1)};
    }
  }
  switch (decoded.verdict) {
    case Verdict::event:
      return {std::move(decoded.event), std::nullopt, {}, true};
    case Verdict::rejected:
      return {std::nullopt, std::nullopt, {}, true};
    case Verdict::blank:
      break;
    case Verdict::not_json:
      return {std::nullopt, Damage::Kind::not_json, {}};
    case Verdict::not_object:
      return {std::nullopt, Damage::Kind::not_object, {}};
    case Verdict::too_large:
      return {std::nullopt, Damage::Kind::too_many_values, {}};
    case Verdict::unusable:
      return {std::nullopt, Damage::Kind::unusable, std::move(decoded.why)};
  }
  return {};
}

}  // namespace

std::optional<OrvexEvent> OrvexEventIterator::decode_and_filter(const EventFile::Line& line) {
  Judged judged = judge(line, state_->decoder, state_->filters, build_events_);
  if (judged.object) state_->tally.event = true;
  if (judged.damage) {
    if (!report_damage(line, *judged.damage, judged.detail) &&
        *judged.damage == Damage::Kind::not_utf8) {
      // Only a line read with its check (no reporter) gets here.
      throw UnicodeDecodeError(file_path_, line.offset + line.invalid_at.value_or(0));
    }
    return std::nullopt;
  }
  if (!judged.event) return std::nullopt;
  std::optional<OrvexEvent>& event = judged.event;
  // A line wanted without its event was decided on the parser's document alone.
  if (build_events_) {
    struct Tested {
      State& state;
      ~Tested() { state.tested = nullptr; }
    } tested{*state_};
    state_->tested = &*event;
    if (!filter_event(*event)) return std::nullopt;
  }
  position_ = {line.number, line.offset};
  position_relative_ = line.relative;
  line_ = line.text;
  state_->hints = state_->pending;
  state_->hints_fresh = state_->pending_fresh;
  state_->hints_line = state_->pending_line;
  return std::move(event);
}

void OrvexEventIterator::set_outline_field(std::optional<std::string> type_field,
                                           const OutlineCheck* check) {
  state_->decoder.set_outline_field(std::move(type_field), check);
}

const EventOutline& OrvexEventIterator::outline() const noexcept {
  return state_->decoder.outline();
}

struct EventLineDecoder::State {
  std::filesystem::path file;
  Filters filters;
  bool build = true;
  LineDecoder decoder;
  LineTally tally;
};

EventLineDecoder::EventLineDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventLineDecoder::~EventLineDecoder() = default;

EventLineDecoder::Result EventLineDecoder::decode(const EventFile::Line& line) {
  Judged judged = judge(line, state_->decoder, state_->filters, state_->build);
  if (judged.object) state_->tally.event = true;
  if (judged.damage) {
    ++state_->tally.damaged;
    return {
        std::nullopt,
        Damage{state_->file, {line.number, line.offset}, *judged.damage, std::move(judged.detail)},
        {}};
  }
  Result result{std::move(judged.event), std::nullopt, {}};
  if (result.event && !state_->build && state_->decoder.outline_field()) {
    result.outline = state_->decoder.outline();
  }
  return result;
}

const LineTally& EventLineDecoder::line_tally() const noexcept { return state_->tally; }

void EventLineDecoder::keep_only(std::vector<std::string> fields) {
  state_->decoder.keep_only(std::move(fields));
}

std::unique_ptr<EventLineDecoder> OrvexEventIterator::make_line_decoder() const {
  auto state = std::make_unique<EventLineDecoder::State>();
  state->file = file_path_;
  state->filters = state_->filters;
  state->build = build_events_;
  state->decoder.set_outline_field(state_->decoder.outline_field(),
                                   state_->decoder.outline_check());
  return std::unique_ptr<EventLineDecoder>(new EventLineDecoder(std::move(state)));
}

}  // namespace orvex
