/*
 * Gathers counts over the events of a run and renders them as a text summary or as JSON. Events
 * come one at a time through add() or add_by(), or in batches: a worker fills a Part with add(),
 * and merge() folds it in by replaying its types in first-seen order and its hourly tallies.
 * Hourly, daily and weekly tallies are kept side by side until the span of dates rules the finer
 * ones out. unit() then picks the finest one left, and each_row() walks it with empty periods
 * filled in for text() and json().
 */
#include "print/overview.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include <base/terminal_safe.hpp>
#include <base/utf8.hpp>
#include <orvex/errors.hpp>
#include <orvex/event.hpp>
#include <orvex/event_formatter.hpp>
#include <orvex/messages.hpp>
#include <orvex/time_zone.hpp>

#include "print/event_facts.hpp"

namespace orvex {

namespace {

using namespace std::chrono;

constexpr int kOther = kPriorityLevels;  // the row of priorities -p would not read
constexpr int kWorstCritical = 2;        // crit
constexpr int kWorstSevere = 3;          // err
constexpr int kWarning = 4;
// Spans from first to last date up to which hourly and daily rows are still kept; unit() and
// count_hour() compare against the same limits, so they agree on which tallies survive.
constexpr auto kMostHourSpan = hours{48};
constexpr auto kMostDaySpan = days{90};

std::string number(std::uint64_t value) {
  // Twenty-four bytes hold any 64-bit unsigned value, which has at most twenty digits, so to_chars
  // cannot run out of room.
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "12.3%": tenths of a percent, rounded.
std::string percent(std::uint64_t part, std::uint64_t whole) {
  // Rounds half up: 1 of 3 gives (1000 + 1) / 3 = 333 tenths, shown as 33.3%; an empty whole gives
  // 0.0% instead of dividing by zero.
  std::uint64_t tenths = whole == 0 ? 0 : (part * 1000 + whole / 2) / whole;
  return number(tenths / 10) + "." + number(tenths % 10) + "%";
}

void append_two(std::string& out, unsigned value) {
  // Only the last two decimal digits are written; append_four splits a year into two such pairs,
  // 2026 into 20 and 26.
  out += char('0' + value / 10 % 10);
  out += char('0' + value % 10);
}

void append_four(std::string& out, int value) {
  append_two(out, unsigned(value / 100));
  append_two(out, unsigned(value % 100));
}

// "03.12.2026", as the summary writes dates.
void append_day(std::string& out, local_days day) {
  year_month_day date{day};
  append_two(out, unsigned(date.day()));
  out += '.';
  append_two(out, unsigned(date.month()));
  out += '.';
  append_four(out, int(date.year()));
}

// "03.12.2026 00:12:38"
std::string summary_date(DateTime value) {
  local_days day = floor<days>(value);
  // Floors to whole seconds, so a time is never rounded up into the next second.
  hh_mm_ss time{floor<seconds>(value - day)};
  std::string out;
  append_day(out, day);
  out += ' ';
  append_two(out, unsigned(time.hours().count()));
  out += ':';
  append_two(out, unsigned(time.minutes().count()));
  out += ':';
  append_two(out, unsigned(time.seconds().count()));
  return out;
}

// "2026-12-03T00:12:38", with ".ffffff" when `fraction`.
std::string iso_date(DateTime value, bool fraction) {
  local_days day = floor<days>(value);
  year_month_day date{day};
  hh_mm_ss time{value - day};
  std::string out;
  append_four(out, int(date.year()));
  out += '-';
  append_two(out, unsigned(date.month()));
  out += '-';
  append_two(out, unsigned(date.day()));
  out += 'T';
  append_two(out, unsigned(time.hours().count()));
  out += ':';
  append_two(out, unsigned(time.minutes().count()));
  out += ':';
  append_two(out, unsigned(time.seconds().count()));
  if (fraction) {
    std::string micro = number(std::uint64_t(time.subseconds().count()));
    out += '.';
    // The sub-second count is padded with leading zeros to six digits, so a count of 4500 prints
    // as .004500.
    out.append(6 - micro.size(), '0');
    out += micro;
  }
  return out;
}

const char* weekday_name(weekday day) {
  // ISO numbering runs from Monday as 1 to Sunday as 7, so the default case is Sunday; text()
  // passes weekday{0} to weekday{6}, which cover the same seven names.
  switch (day.iso_encoding()) {
    case 1:
      return translate("Mon");
    case 2:
      return translate("Tue");
    case 3:
      return translate("Wed");
    case 4:
      return translate("Thu");
    case 5:
      return translate("Fri");
    case 6:
      return translate("Sat");
    default:
      return translate("Sun");
  }
}

// Widths come from base::character_count rather than the byte size, so multi-byte UTF-8 text pads
// by its characters.
std::size_t width_of(std::string_view text) { return base::character_count(text); }

void pad(std::string& out, std::size_t used, std::size_t width) {
  // Text already at or past the width gets no padding, so an overlong cell pushes the rest of its
  // row right instead of being cut.
  if (used < width) out.append(width - used, ' ');
}

void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  pad(out, width_of(text), width);
}

void append_right(std::string& out, std::string_view text, std::size_t width) {
  pad(out, width_of(text), width);
  out += text;
}

// `text` cut to at most `width` characters, with "..." in place of what is left out.
std::string fitted(std::string_view text, std::size_t width) {
  if (width_of(text) <= width) return std::string(text);
  // Three characters go to the dots: fitted of abcdefghij at width 8 keeps five and gives abcde...
  // With a width of three or less only the dots remain.
  std::size_t keep = width > 3 ? width - 3 : 0;
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < keep && at < text.size(); ++taken) {
    // Steps one decoded UTF-8 sequence at a time, so the cut never falls inside a multi-byte
    // character.
    at += base::decode_utf8(text, at).length;
  }
  return std::string(text.substr(0, at)) + "...";
}

// The eighth-blocks from one eighth to a whole cell.
constexpr std::string_view kEighths[9] = {"",       "\u258f", "\u258e", "\u258d", "\u258c",
                                          "\u258b", "\u258a", "\u2589", "\u2588"};

// A timeline bar of `count` events, the busiest row `most` filling `width` cells. A row with
// any event shows at least a sliver, so that a quiet period differs from a silent one.
void append_bar(std::string& out, const Overview::Tally& tally, std::uint64_t most,
                std::size_t width, bool color) {
  // A row with no events, or a timeline whose busiest row is empty, gets blank space of the full
  // width, so the count after the bar stays aligned.
  if (tally.count == 0 || most == 0) {
    out.append(width, ' ');
    return;
  }
  if (!color) {
    // Rounds count * width / most to whole cells: 3 events against a busiest 10 in 40 cells gives
    // (240 + 10) / 20 = 12 cells of #.
    std::size_t cells = std::size_t((tally.count * width * 2 + most) / (most * 2));
    cells = std::clamp<std::size_t>(cells, 1, width);
    out.append(cells, '#');
    out.append(width - cells, ' ');
    return;
  }
  // The same rounding in eighths of a cell: 1 event against a busiest 7 in 10 cells gives (160 +
  // 7) / 14 = 11 eighths, drawn as one full cell and one of three eighths.
  std::uint64_t eighths = (tally.count * width * 16 + most) / (most * 2);
  eighths = std::clamp<std::uint64_t>(eighths, 1, width * 8);
  std::size_t cells = std::size_t((eighths + 7) / 8);
  // The shares are whole cells, so that only the bar's last cell is a partial one; a share
  // that is there at all gets at least one cell.
  auto share = [&](std::uint64_t part, std::size_t room) -> std::size_t {
    if (part == 0 || room == 0) return 0;
    // Rounds part * cells / count to the nearest cell, so the coloured shares keep the proportions
    // of the row's own events.
    std::size_t n = std::size_t((part * cells * 2 + tally.count) / (tally.count * 2));
    return std::clamp<std::size_t>(n, 1, room);
  };
  // The colours of the summary's priorities: crit and worse red, err and warning yellow.
  std::size_t red = share(tally.critical, cells);
  // Red is taken first, and yellow gets only what red left; severe already includes the critical
  // events, so subtracting them leaves err, to which warnings are added.
  std::size_t yellow = share(tally.severe - tally.critical + tally.warning, cells - red);
  const std::string* current = nullptr;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    // Cells run red, then yellow, then uncoloured; a colour code is written only where the colour
    // changes, and each coloured run is closed before the next starts.
    const std::string* wanted = cell < red            ? &OrvexEventFormatter::COLOR_FAIL
                                : cell < red + yellow ? &OrvexEventFormatter::COLOR_OK
                                                      : nullptr;
    if (wanted != current) {
      if (current != nullptr) out += OrvexEventFormatter::COLOR_END;
      if (wanted != nullptr) out += *wanted;
      current = wanted;
    }
    // Every cell but the last is full: cells is the eighths rounded up, so cell * 8 stays below
    // eighths and the last cell draws the remaining one to eight eighths.
    std::uint64_t fill = std::min<std::uint64_t>(8, eighths - cell * 8);
    out += kEighths[fill];
  }
  if (current != nullptr) out += OrvexEventFormatter::COLOR_END;
  // The trailing padding makes every row exactly width cells, whatever the bar's length.
  out.append(width - cells, ' ');
}

}  // namespace

void Overview::Periods::add(std::int64_t key, const Tally& tally) {
  // A dropped unit ignores further events, so its tallies stay empty.
  if (!live) return;
  // Consecutive events mostly fall in the same period, so the entry of the last key is kept and
  // the map lookup is skipped until the key changes.
  if (last == nullptr || key != last_key) {
    last = &tallies[key];
    last_key = key;
  }
  last->count += tally.count;
  last->severe += tally.severe;
  last->warning += tally.warning;
  // The period keeps the first offset it is given; later events in it leave it unchanged.
  if (!last->offset) last->offset = tally.offset;
  last->critical += tally.critical;
}

void Overview::Periods::drop() {
  tallies.clear();
  // Clearing last along with the tallies keeps add() from following a pointer into removed
  // entries.
  last = nullptr;
  live = false;
}

namespace {

Overview::Tally tally_of(int level, std::optional<std::int32_t> offset) {
  // Levels are numbered worst first, so err (3) and anything below counts as severe and crit (2)
  // and below also as critical; critical events are thus counted in severe too, and only warning
  // (4) counts as warning.
  return {1, level <= kWorstSevere ? 1u : 0u, level == kWarning ? 1u : 0u,
          level <= kWorstCritical ? 1u : 0u, offset};
}

// "+03:00" after a date, when its offset is known.
std::string with_offset(std::string date, std::optional<std::int32_t> offset) {
  if (offset) date += format_offset(seconds{*offset});
  return date;
}

// The key of an hour is its count of hours since the epoch of the wall clock the date was written
// in.
std::int64_t hour_of(DateTime date) { return floor<hours>(date).time_since_epoch().count(); }

}  // namespace

Overview::Overview() = default;
Overview::~Overview() = default;

Overview::Counted Overview::counted(const EventOutline& outline) {
  Counted event;
  // A priority that priority_level() cannot map counts in the other row.
  if (outline.priority) event.level = priority_level(*outline.priority).value_or(kOther);
  if (outline.date) {
    event.date = read_event_date(*outline.date);
    // The offset is read only for a date that parsed, so an undated event never carries one.
    if (event.date) event.offset = read_event_offset(*outline.date);
  }
  event.key = outline.key;
  event.type = outline.type;
  return event;
}

void Overview::count_type(std::optional<std::string_view> key, std::optional<std::string_view> type,
                          std::uint64_t count) {
  // Events without a key count as untyped; once kMostTypes keys are tracked, events of new keys
  // only add to untracked_, so the tracked keys are the first ones met.
  if (!key) {
    untyped_ += count;
  } else if (auto it = by_type_.find(*key); it != by_type_.end()) {
    it->second.count += count;
    // An entry first made without a type name takes the first name that comes with a later event.
    if (it->second.type.empty() && type) it->second.type = *type;
  } else if (by_type_.size() < kMostTypes) {
    by_type_.emplace(*key, TypeCount{std::string(type.value_or("")), count});
  } else {
    untracked_ += count;
  }
}

void Overview::count_hour(std::int64_t hour, const Tally& tally, const Dated& first,
                          const Dated& last) {
  // first_ only moves earlier and last_ only later, comparing wall clocks; from merge(), each hour
  // of a part passes the part's own first and last.
  if (!first_ || first.date < *first_) {
    first_ = first.date;
    first_offset_ = first.offset;
  }
  if (!last_ || last.date > *last_) {
    last_ = last.date;
    last_offset_ = last.offset;
  }
  // The hour key converts back to a local time whose day gives the day key; the week key is the
  // Monday on or before that day, so a Thursday goes back three days.
  const local_days day = floor<days>(local_time<hours>(hours{hour}));
  hours_.add(hour, tally);
  days_.add(day.time_since_epoch().count(), tally);
  const local_days monday = day - days{weekday(day).iso_encoding() - 1};
  weeks_.add(monday.time_since_epoch().count(), tally);
  // A span only grows: a finer unit, once ruled out, is never needed again.
  if (hours_.live && *last_ - *first_ > kMostHourSpan) hours_.drop();
  if (days_.live && *last_ - *first_ > kMostDaySpan) days_.drop();
}

void Overview::add(const Counted& event) {
  // Every event counts in the totals, dated or not; only dated events reach the timeline.
  ++events_;
  ++by_priority_[event.level];
  count_type(event.key, event.type, 1);
  if (!event.date) {
    ++undated_;
    return;
  }
  const Dated dated{*event.date, event.offset};
  // A single event is both the first and the last of its own batch.
  count_hour(hour_of(*event.date), tally_of(event.level, event.offset), dated, dated);
}

void Overview::count_by(std::vector<std::string> fields) { by_fields_ = std::move(fields); }

namespace {

// The values of a row as one key: each value behind a mark of presence, then a NUL.
std::string by_key(const std::vector<std::optional<std::string_view>>& values) {
  std::string key;
  for (const std::optional<std::string_view>& value : values) {
    // The mark keeps an absent value apart from an empty one: web and an absent value give +web
    // NUL - NUL, while an empty value gives + NUL.
    key += value ? '+' : '-';
    if (value) key += *value;
    key += '\0';
  }
  return key;
}

std::vector<std::optional<std::string>> by_values(std::string_view key) {
  std::vector<std::optional<std::string>> values;
  // Reads back what by_key() wrote, each field from its mark to the next NUL, so a key of n fields
  // gives n values in order.
  for (std::size_t at = 0; at < key.size();) {
    const std::size_t end = key.find('\0', at);
    if (key[at] == '+') {
      values.emplace_back(std::string(key.substr(at + 1, end - at - 1)));
    } else {
      values.emplace_back(std::nullopt);
    }
    at = end + 1;
  }
  return values;
}

// Where a date lies in time: its instant (as time since the epoch) when its offset is known,
// else its wall clock read as one.
std::chrono::microseconds point_of(const Overview::Dated& date) {
  std::chrono::microseconds at = date.date.time_since_epoch();
  // Subtracting the offset turns a wall clock into its instant: 12:00 written at +03:00 becomes
  // 09:00 UTC.
  if (date.offset) at -= seconds{*date.offset};
  return at;
}

// The time from `date` to now: between instants when its offset is known, else between wall
// clocks, the viewer's local one for now.
std::chrono::microseconds time_since(const Overview::Dated& date) {
  // With no offset, now is the viewer's local wall clock, so both sides are wall clocks.
  if (!date.offset) return local_now() - date.date;
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return now.time_since_epoch() - point_of(date);
}

// "4d03h", "7h12m", "12m05s", "45s": the two largest units of a time.
std::string duration_text(std::chrono::microseconds span) {
  // A negative time, as for a date ahead of the clock, shows as 0s. 97380 seconds gives d = 1 and
  // h = 27 % 24 = 3, so 1d03h.
  std::int64_t total = std::max<std::int64_t>(0, floor<seconds>(span).count());
  const std::int64_t d = total / 86400, h = total / 3600 % 24, m = total / 60 % 60,
                     sec = total % 60;
  std::string out;
  auto two = [&out](std::int64_t value) { append_two(out, unsigned(value)); };
  // The smaller unit is always two digits, so values line up down a column.
  if (d > 0) {
    out = number(std::uint64_t(d)) + "d";
    two(h);
    return out + "h";
  }
  if (h > 0) {
    out = number(std::uint64_t(h)) + "h";
    two(m);
    return out + "m";
  }
  if (m > 0) {
    out = number(std::uint64_t(m)) + "m";
    two(sec);
    return out + "s";
  }
  return number(std::uint64_t(sec)) + "s";
}

}  // namespace

void Overview::add_by(const Counted& event,
                      const std::vector<std::optional<std::string_view>>& values) {
  // The event enters the general counts first, so events of untracked rows are still in every
  // other figure.
  add(event);
  std::string key = by_key(values);
  auto row = by_rows_.find(key);
  if (row == by_rows_.end()) {
    // As with types, only the first kMostTypes distinct value sets get rows; later ones are only
    // counted.
    if (by_rows_.size() >= kMostTypes) {
      ++by_untracked_;
      return;
    }
    row = by_rows_.emplace(std::move(key), ByRow{}).first;
  }
  ByRow& figures = row->second;
  ++figures.count;
  if (!event.date) return;
  const Dated date{*event.date, event.offset};
  const std::chrono::microseconds at = point_of(date);
  // First and last compare instants, so hosts in different zones are ordered by when their events
  // happened, not by their wall clocks.
  if (!figures.first || at < point_of(*figures.first)) figures.first = date;
  if (!figures.last || at > point_of(*figures.last)) figures.last = date;
  // The time since its event before, in the order of the log.
  if (figures.previous && at > *figures.previous) {
    const auto gap = at - *figures.previous;
    if (!figures.longest_gap || gap > *figures.longest_gap) figures.longest_gap = gap;
  }
  // previous follows the log even when time steps back, so a gap is only measured from the row's
  // event just before, and a step back never counts as one.
  figures.previous = at;
}

std::vector<Overview::RankedBy> Overview::ranked_by() const {
  // Sorting pointers avoids copying rows; each RankedBy points into by_rows_ rather than holding a
  // copy.
  std::vector<std::pair<const std::string*, const ByRow*>> rows;
  rows.reserve(by_rows_.size());
  for (const auto& [key, row] : by_rows_) rows.push_back({&key, &row});
  // Most events first; ties fall back on the encoded key, so the order does not depend on the
  // map's own order.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second->count != b.second->count ? a.second->count > b.second->count
                                              : *a.first < *b.first;
  });
  std::vector<RankedBy> ranked;
  ranked.reserve(rows.size());
  for (const auto& [key, row] : rows) ranked.push_back({by_values(*key), row});
  return ranked;
}

std::string Overview::by_text() const {
  if (by_fields_.empty()) return {};
  // The silence and since columns appear only when HOST is among the fields.
  const bool hosts = std::find(by_fields_.begin(), by_fields_.end(), "HOST") != by_fields_.end();
  const std::vector<RankedBy> ranked = ranked_by();
  std::vector<std::string> labels;
  std::size_t label_width = 0;
  for (const RankedBy& row : ranked) {
    std::string label;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i > 0) label += " / ";
      label += row.values[i] ? base::terminal_safe(*row.values[i]) : translate("(none)");
    }
    // Labels are cut to 32 characters, and the column is as wide as the widest label left or its
    // heading.
    label = fitted(label, 32);
    label_width = std::max(label_width, width_of(label));
    labels.push_back(std::move(label));
  }
  // The count column is at least six wide, and wide enough for the total, which no row can exceed.
  const std::size_t count_width = std::max<std::size_t>(6, number(events_).size());
  std::string heading;
  for (std::size_t i = 0; i < by_fields_.size(); ++i) {
    if (i > 0) heading += " / ";
    heading += base::terminal_safe(by_fields_[i]);
  }
  // Hosts of different zones shown as their logs wrote them: each time with its offset.
  const std::size_t date_width = show_offsets_ ? 23 : 16;
  std::string out = "\n";
  out += fill_message(translate("By %s"), {heading});
  out += '\n';
  label_width = std::max(label_width, width_of(translate("value")));
  out += "  ";
  append_padded(out, translate("value"), label_width);
  out += "  ";
  append_right(out, translate("events"), count_width);
  out += "  ";
  append_right(out, translate("share"), 6);
  out += "  ";
  append_padded(out, translate("first"), date_width);
  out += "  ";
  append_padded(out, translate("last"), date_width);
  if (hosts) {
    out += "  ";
    append_padded(out, translate("silence"), 7);
    out += "  ";
    out += translate("since");
  }
  out += '\n';
  auto minute = [this](const std::optional<Dated>& date) {
    if (!date) return std::string("-");
    // Cutting the summary date at 16 drops the seconds, leaving 03.12.2026 00:12; with offsets
    // shown, a space and an offset such as +03:00 fill the 23 reserved.
    std::string text = summary_date(date->date).substr(0, 16);
    if (show_offsets_ && date->offset) text += " " + format_offset(seconds{*date->offset});
    return text;
  };
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const ByRow& row = *ranked[i].row;
    out += "  ";
    append_padded(out, labels[i], label_width);
    out += "  ";
    append_right(out, number(row.count), count_width);
    out += "  ";
    append_right(out, percent(row.count, events_), 6);
    out += "  ";
    append_padded(out, minute(row.first), date_width);
    out += "  ";
    append_padded(out, minute(row.last), date_width);
    if (hosts) {
      out += "  ";
      // A row without two dated events moving forward in time has no gap, shown as -.
      append_padded(out, row.longest_gap ? duration_text(*row.longest_gap) : "-", 7);
      out += "  ";
      // since is measured from the row's latest event to the moment the summary is made.
      out += row.last ? duration_text(time_since(*row.last)) : "-";
    }
    out += '\n';
  }
  // Value sets refused past the limit are summed in one closing line.
  if (by_untracked_ != 0) {
    out += "  ";
    out += fill_message(translate("%s events of further values, not told apart"),
                        {number(by_untracked_)});
    out += '\n';
  }
  return out;
}

void Overview::merge(const Part& part) {
  events_ += part.events_;
  undated_ += part.undated_;
  untyped_ += part.untyped_;
  // Adds each level's count, the other row included, since the loop runs over the whole array.
  for (std::size_t level = 0; level < by_priority_.size(); ++level) {
    by_priority_[level] += part.by_priority_[level];
  }
  // In the order the types first appear, so that the types told apart are the first ones.
  for (const Part::Type& type : part.types_) count_type(type.key, type.type, type.count);
  // A part with no dated event has no timeline to add.
  if (!part.first_) return;
  const Dated first{*part.first_, part.first_offset_}, last{*part.last_, part.last_offset_};
  // Only the part's hourly tallies are passed; count_hour() derives the day and week keys from
  // each hour, so a part need not keep those units.
  for (const auto& [hour, tally] : part.hours_.tallies) count_hour(hour, tally, first, last);
}

void Overview::Part::add(const Counted& event) {
  ++events_;
  ++by_priority_[event.level];
  if (!event.key) {
    ++untyped_;
  } else {
    // type_at_ maps a key to its index in types_, which keeps the keys in the order they first
    // appeared for merge().
    auto it = type_at_.find(*event.key);
    if (it == type_at_.end()) {
      it = type_at_.emplace(*event.key, types_.size()).first;
      types_.push_back({std::string(*event.key), std::nullopt, 0});
    }
    Type& type = types_[it->second];
    ++type.count;
    // The type name is the first non-empty one seen for the key.
    if (!type.type && event.type && !event.type->empty()) type.type = std::string(*event.type);
  }
  if (!event.date) {
    ++undated_;
    return;
  }
  if (!first_ || *event.date < *first_) {
    first_ = event.date;
    first_offset_ = event.offset;
  }
  if (!last_ || *event.date > *last_) {
    last_ = event.date;
    last_offset_ = event.offset;
  }
  // A part keeps only hourly tallies.
  hours_.add(hour_of(*event.date), tally_of(event.level, event.offset));
}

void Overview::Part::clear() {
  events_ = undated_ = untyped_ = 0;
  by_priority_.fill(0);
  types_.clear();
  type_at_.clear();
  first_.reset();
  last_.reset();
  first_offset_.reset();
  last_offset_.reset();
  // Assigning a fresh Periods resets the tallies, the cached key and live together.
  hours_ = Periods();
}

std::optional<Overview::Unit> Overview::unit() const {
  // No dated event means no unit; otherwise the finest unit whose limit the span fits, which is
  // the finest one count_hour() still keeps live.
  if (!first_) return std::nullopt;
  if (*last_ - *first_ <= kMostHourSpan) return Unit::hour;
  if (*last_ - *first_ <= kMostDaySpan) return Unit::day;
  return Unit::week;
}

template <class Row>
void Overview::each_row(Unit unit, Row&& row) const {
  // Weeks step seven days because their keys are the days of Mondays.
  const Periods& periods = unit == Unit::hour ? hours_ : unit == Unit::day ? days_ : weeks_;
  const std::int64_t step = unit == Unit::week ? 7 : 1;
  auto start_of = [unit](std::int64_t key) {
    return unit == Unit::hour ? DateTime{hours{key}} : DateTime{days{key}};
  };
  const Tally empty;
  auto it = periods.tallies.begin();
  if (it == periods.tallies.end()) return;
  const std::int64_t last = periods.tallies.rbegin()->first;
  // Keys are walked upward from first to last, so a period with no events still yields a row with
  // an empty tally: hours 10 and 13 give rows for 10, 11, 12 and 13.
  for (std::int64_t key = it->first; key <= last; key += step) {
    if (it != periods.tallies.end() && it->first == key) {
      row(start_of(key), it->second);
      ++it;
    } else {
      row(start_of(key), empty);
    }
  }
}

std::string Overview::text(unsigned columns, bool color) const {
  std::string out;
  out += fill_message(translate("Events shown: %s"), {number(events_)});
  out += '\n';
  out += fill_message(translate("Damaged lines skipped: %s"), {number(damaged_)});
  out += '\n';
  // With no events the rest would show nothing, so the summary ends after the two counts.
  if (events_ == 0) return out;
  if (first_) {
    auto shown = [this](DateTime date, std::optional<std::int32_t> offset) {
      std::string text = summary_date(date);
      if (show_offsets_ && offset) text += " " + format_offset(seconds{*offset});
      return text;
    };
    out += fill_message(translate("First event: %s"), {shown(*first_, first_offset_)});
    out += '\n';
    out += fill_message(translate("Last event: %s"), {shown(*last_, last_offset_)});
    out += '\n';
  }
  if (undated_ != 0) {
    out += fill_message(translate("Undated events: %s"), {number(undated_)});
    out += '\n';
  }
  // Every count fits in the width of the total.
  const std::size_t count_width = number(events_).size();

  out += '\n';
  out += translate("By priority");
  out += '\n';
  for (int level = 0; level <= kOther; ++level) {
    // The other row appears only when some event landed in it.
    if (level == kOther && by_priority_[level] == 0) break;
    std::string_view name = level == kOther ? translate("other") : priority_name(level);
    const std::string* paint =
        color && level != kOther ? OrvexEventFormatter::priority_color(name) : nullptr;
    out += "  ";
    if (paint != nullptr) out += *paint;
    out += name;
    if (paint != nullptr) out += OrvexEventFormatter::COLOR_END;
    pad(out, width_of(name), 8);
    out += "  ";
    append_right(out, number(by_priority_[level]), count_width);
    out += "  ";
    append_right(out, percent(by_priority_[level], events_), 6);
    out += '\n';
  }

  // The types by count, then by key; events without a type rank among them.
  struct Ranked {
    std::string type, key;  // terminal-safe
    std::uint64_t count;
    std::string_view raw_key;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(by_type_.size() + 1);
  for (const auto& [key, entry] : by_type_) {
    ranked.push_back({base::terminal_safe(entry.type), base::terminal_safe(key), entry.count, key});
  }
  // Untyped events join as a row with an empty raw key, which sorts ahead of any non-empty key
  // among equal counts.
  if (untyped_ != 0) ranked.push_back({translate("(no type)"), "", untyped_, {}});
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.count != b.count ? a.count > b.count : a.raw_key < b.raw_key;
  });
  std::uint64_t rest_count = untracked_;
  std::size_t rest_types = 0;
  // Rows past kTypesShown fold into one closing row together with the events of untracked keys.
  if (ranked.size() > kTypesShown) {
    for (std::size_t i = kTypesShown; i < ranked.size(); ++i) rest_count += ranked[i].count;
    rest_types = ranked.size() - kTypesShown;
    ranked.resize(kTypesShown);
  }
  std::string rest_label;
  if (rest_count != 0) {
    // With untracked keys the number of further types is unknown, so this label gives no count.
    rest_label = untracked_ != 0
                     ? std::string(translate("other types"))
                     : fill_message(translate_plural("%s other type", "%s other types", rest_types),
                                    {number(rest_types)});
  }
  std::size_t type_width = width_of(rest_label), key_width = 0;
  for (const Ranked& row : ranked) {
    type_width = std::max(type_width, width_of(row.type));
    key_width = std::max(key_width, width_of(row.key));
  }
  // Narrow the wider column first until the rows fit, each down to a few characters.
  const std::size_t fixed = 2 + 2 + 2 + count_width + 2 + 6;
  const std::size_t room = columns > fixed ? columns - fixed : 0;
  constexpr std::size_t kNarrowest = 6;
  // A room of 30 with widths 28 and 10 trims the type column to 20. When both reach six the loop
  // stops, and rows may be wider than columns.
  while (type_width + key_width > room && (type_width > kNarrowest || key_width > kNarrowest)) {
    if (type_width >= key_width && type_width > kNarrowest) {
      --type_width;
    } else if (key_width > kNarrowest) {
      --key_width;
    } else {
      --type_width;
    }
  }
  out += '\n';
  out += translate("By type");
  out += '\n';
  auto type_row = [&](std::string_view type, std::string_view key, std::uint64_t count) {
    out += "  ";
    append_padded(out, fitted(type, type_width), type_width);
    out += "  ";
    append_padded(out, fitted(key, key_width), key_width);
    out += "  ";
    append_right(out, number(count), count_width);
    out += "  ";
    append_right(out, percent(count, events_), 6);
    out += '\n';
  };
  for (const Ranked& row : ranked) type_row(row.type, row.key, row.count);
  if (rest_count != 0) type_row(rest_label, "", rest_count);

  out += '\n';
  std::optional<Unit> timeline = unit();
  if (!timeline) {
    out += translate("Timeline: no event has a readable date");
    out += '\n';
    return out;
  }
  out += *timeline == Unit::hour  ? translate("Timeline, one row per hour")
         : *timeline == Unit::day ? translate("Timeline, one row per day")
                                  : translate("Timeline, one row per week from Monday");
  out += '\n';
  if (color) {
    out += "  ";
    out += translate("red: crit..; yellow: err, warning");
    out += '\n';
  }

  std::size_t label_width = 10;                   // 03.12.2026
  if (*timeline == Unit::hour) label_width = 16;  // 03.12.2026 14:00
  // Day rows add the widest translated weekday name and a space, so labels line up in any
  // language.
  if (*timeline == Unit::day) {
    std::size_t weekday_width = 0;
    for (unsigned day = 0; day < 7; ++day) {
      weekday_width = std::max(weekday_width, width_of(weekday_name(weekday{day})));
    }
    label_width += weekday_width + 1;
  }
  std::uint64_t most = 0;
  // A first pass finds the busiest row, which sets both the full bar length and the width of the
  // count column.
  each_row(*timeline, [&](DateTime, const Tally& tally) { most = std::max(most, tally.count); });
  const std::size_t most_width = number(most).size();
  // around is the indent, the label, two spaces, the space before the count and the count itself.
  const std::size_t around = 2 + label_width + 2 + 1 + most_width;
  // Below this the bars would say nothing; rows are then wider than asked.
  constexpr std::size_t kNarrowestBar = 4;
  const std::size_t bar_width = columns > around + kNarrowestBar ? columns - around : kNarrowestBar;
  each_row(*timeline, [&](DateTime start, const Tally& tally) {
    std::string label;
    const local_days day = floor<days>(start);
    if (*timeline == Unit::day) {
      label += weekday_name(weekday(day));
      label += ' ';
    }
    append_day(label, day);
    if (*timeline == Unit::hour) {
      label += ' ';
      // Hour labels show the hour of the period start followed by :00.
      append_two(label, unsigned(floor<hours>(start - day).count()));
      label += ":00";
    }
    out += "  ";
    append_padded(out, label, label_width);
    out += "  ";
    append_bar(out, tally, most, bar_width, color);
    out += ' ';
    append_right(out, number(tally.count), most_width);
    out += '\n';
  });
  return out;
}

std::string Overview::json() const {
  OrvexEvent object = OrvexEvent::object();
  object["events"] = events_;
  object["damaged_lines_skipped"] = damaged_;
  object["undated"] = undated_;
  object["first"] = first_ ? OrvexEvent(with_offset(iso_date(*first_, true), first_offset_))
                           : OrvexEvent(nullptr);
  object["last"] =
      last_ ? OrvexEvent(with_offset(iso_date(*last_, true), last_offset_)) : OrvexEvent(nullptr);
  OrvexEvent& priorities = object["by_priority"] = OrvexEvent::object();
  for (int level = 0; level < kPriorityLevels; ++level) {
    priorities[std::string(priority_name(level))] = by_priority_[level];
  }
  priorities["other"] = by_priority_[kOther];

  struct Ranked {
    const std::string* key;
    const TypeCount* entry;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(by_type_.size());
  for (const auto& [key, entry] : by_type_) ranked.push_back({&key, &entry});
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.entry->count != b.entry->count ? a.entry->count > b.entry->count : *a.key < *b.key;
  });
  OrvexEvent& types = object["by_type"] = OrvexEvent::array();
  auto type_entry = [&](OrvexEvent key, OrvexEvent type, std::uint64_t count) {
    OrvexEvent entry = OrvexEvent::object();
    entry["key"] = std::move(key);
    entry["type"] = std::move(type);
    entry["count"] = count;
    types.push_back(std::move(entry));
  };
  bool untyped_listed = untyped_ == 0;
  for (const Ranked& row : ranked) {
    // Untyped events, listed with a null key, go before the first type with fewer events; on a tie
    // they follow the typed rows.
    if (!untyped_listed && untyped_ > row.entry->count) {
      type_entry(nullptr, nullptr, untyped_);
      untyped_listed = true;
    }
    type_entry(*row.key,
               row.entry->type.empty() ? OrvexEvent(nullptr) : OrvexEvent(row.entry->type),
               row.entry->count);
  }
  if (!untyped_listed) type_entry(nullptr, nullptr, untyped_);
  object["by_type_untracked"] = untracked_;

  OrvexEvent& timeline = object["timeline"] = OrvexEvent::object();
  std::optional<Unit> unit = this->unit();
  timeline["unit"] = !unit                 ? OrvexEvent(nullptr)
                     : *unit == Unit::hour ? OrvexEvent("hour")
                     : *unit == Unit::day  ? OrvexEvent("day")
                                           : OrvexEvent("week");
  OrvexEvent& buckets = timeline["buckets"] = OrvexEvent::array();
  if (unit) {
    // An empty period, or one of events without an offset, takes the offset before it.
    std::optional<std::int32_t> offset = first_offset_;
    each_row(*unit, [&](DateTime start, const Tally& tally) {
      if (tally.offset) offset = tally.offset;
      OrvexEvent bucket = OrvexEvent::object();
      // Bucket starts carry no fraction and take the carried offset, which stays absent until one
      // is known.
      bucket["start"] = with_offset(iso_date(start, false), offset);
      bucket["count"] = tally.count;
      // err_and_worse is the severe count, which includes crit and worse.
      bucket["err_and_worse"] = tally.severe;
      bucket["warning"] = tally.warning;
      buckets.push_back(std::move(bucket));
    });
  }
  if (!by_fields_.empty()) {
    OrvexEvent& by = object["by"] = OrvexEvent::object();
    by["fields"] = by_fields_;
    OrvexEvent& values = by["values"] = OrvexEvent::array();
    for (const RankedBy& ranked : ranked_by()) {
      const ByRow& row = *ranked.row;
      OrvexEvent entry = OrvexEvent::object();
      OrvexEvent value = OrvexEvent::array();
      for (const std::optional<std::string>& text : ranked.values) {
        value.push_back(text ? OrvexEvent(*text) : OrvexEvent(nullptr));
      }
      // A single field gives its value plainly instead of a one-element array.
      entry["value"] = ranked.values.size() == 1 ? value[0] : value;
      entry["count"] = row.count;
      // share is a fraction of the total, where the text summary shows a percentage.
      entry["share"] = events_ == 0 ? 0.0 : double(row.count) / double(events_);
      auto dated = [](const std::optional<Dated>& date) {
        return date ? OrvexEvent(with_offset(iso_date(date->date, true), date->offset))
                    : OrvexEvent(nullptr);
      };
      entry["first"] = dated(row.first);
      entry["last"] = dated(row.last);
      entry["longest_silence_seconds"] = row.longest_gap
                                             ? OrvexEvent(floor<seconds>(*row.longest_gap).count())
                                             : OrvexEvent(nullptr);
      // Clamped at zero for dates ahead of now, as the text's duration is.
      entry["since_last_seconds"] =
          row.last
              ? OrvexEvent(std::max<std::int64_t>(0, floor<seconds>(time_since(*row.last)).count()))
              : OrvexEvent(nullptr);
      values.push_back(std::move(entry));
    }
    by["untracked"] = by_untracked_;
  }
  std::string out;
  // The dump is passed through append_json_terminal_safe before the newline is added.
  base::append_json_terminal_safe(
      out, object.dump(-1, ' ', false, OrvexEvent::error_handler_t::replace));
  out += '\n';
  return out;
}

}  // namespace orvex
