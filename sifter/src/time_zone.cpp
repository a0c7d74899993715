// Zone rules, read from the compiled files of the time-zone database: a header, a table of the
// instants at which the offset changes with the offset after each, and (version 2 on) a rule in
// the form TZ takes ("CET-1CEST,M3.5.0,M10.5.0/3") for the instants past the table. The table is
// searched by bisection; past it the rule gives the two changes of that year. The viewer's own
// zone is read the same way from the file TZ names, so that every thread can ask it without the C
// library's lock; a TZ this reader does not take is left to the C library.

#include <orvex/time_zone.hpp>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>

namespace orvex {

namespace {

using std::chrono::days;
using std::chrono::seconds;

// A daylight-saving rule as TZ writes it: standard and summer offsets and the two changes.
struct PosixRule {
  // A day of the year: Jn (1-365, February 29 never counted), n (0-365), or Mm.w.d (day d,
  // 0 Sunday, of week w, 5 the last, of month m); and the local time of the change.
  struct Change {
    enum class Kind { julian, zero_based, month_week_day } kind = Kind::month_week_day;
    int day = 0, week = 0, month = 0;
    std::int64_t time = 7200;  // seconds after midnight, may be negative or past a day
  };
  std::int64_t std_offset = 0;  // east of UTC, seconds
  std::optional<std::int64_t> dst_offset;
  Change start, end;

  std::int64_t offset_at(std::int64_t t) const;
};

std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}}
      .time_since_epoch()
      .count();
}

// The instant (seconds) of `change` in year `y`, its time read with the offset `before`.
std::int64_t change_instant(const PosixRule::Change& change, int y, std::int64_t before) {
  using Kind = PosixRule::Change::Kind;
  std::int64_t day = 0;
  const bool leap = std::chrono::year{y}.is_leap();
  switch (change.kind) {
    case Kind::julian:
      day = days_from_civil(y, 1, 1) + change.day - 1 + (leap && change.day >= 60 ? 1 : 0);
      break;
    case Kind::zero_based:
      day = days_from_civil(y, 1, 1) + change.day;
      break;
    case Kind::month_week_day: {
      const std::int64_t first = days_from_civil(y, unsigned(change.month), 1);
      // 1970-01-01 was a Thursday (4).
      const std::int64_t first_weekday = ((first % 7) + 11) % 7;
      std::int64_t date = first + ((change.day - first_weekday) + 7) % 7 + 7 * (change.week - 1);
      const std::chrono::year_month_day_last last{
          std::chrono::year{y},
          std::chrono::month_day_last{std::chrono::month{unsigned(change.month)}}};
      const std::int64_t month_end = std::chrono::sys_days{last}.time_since_epoch().count();
      while (date > month_end) date -= 7;
      day = date;
      break;
    }
  }
  return day * 86400 + change.time - before;
}

std::int64_t PosixRule::offset_at(std::int64_t t) const {
  if (!dst_offset) return std_offset;
  const auto local = std::chrono::sys_seconds{seconds{t + std_offset}};
  const int y = int(std::chrono::year_month_day{std::chrono::floor<days>(local)}.year());
  const std::int64_t begins = change_instant(start, y, std_offset);
  const std::int64_t ends = change_instant(end, y, *dst_offset);
  const bool summer = begins < ends ? (t >= begins && t < ends) : !(t >= ends && t < begins);
  return summer ? *dst_offset : std_offset;
}

// Reads a TZ rule; std::nullopt when `text` is not one.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  std::optional<PosixRule> read() {
    PosixRule rule;
    if (!name()) return std::nullopt;
    std::optional<std::int64_t> std_west = offset();
    if (!std_west) return std::nullopt;
    rule.std_offset = -*std_west;
    if (at_end()) return rule;
    if (!name()) return std::nullopt;
    rule.dst_offset = rule.std_offset + 3600;
    if (!at_end() && peek() != ',') {
      std::optional<std::int64_t> dst_west = offset();
      if (!dst_west) return std::nullopt;
      rule.dst_offset = -*dst_west;
    }
    if (at_end()) {
      // No changes given: the rule most systems take for that case.
      rule.start = {PosixRule::Change::Kind::month_week_day, 0, 2, 3, 7200};
      rule.end = {PosixRule::Change::Kind::month_week_day, 0, 1, 11, 7200};
      return rule;
    }
    if (!take(',') || !change(rule.start) || !take(',') || !change(rule.end) || !at_end()) {
      return std::nullopt;
    }
    return rule;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool is_digit() const { return peek() >= '0' && peek() <= '9'; }
  std::optional<int> number(int most_digits) {
    if (!is_digit()) return std::nullopt;
    int value = 0;
    for (int n = 0; n < most_digits && is_digit(); ++n) value = value * 10 + (text_[pos_++] - '0');
    return value;
  }
  bool name() {
    if (take('<')) {
      const std::size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos || close - pos_ < 3) return false;
      pos_ = close + 1;
      return true;
    }
    const std::size_t start = pos_;
    while ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z')) ++pos_;
    return pos_ - start >= 3;
  }
  // [+-]hh[:mm[:ss]], hours up to 167 (the extension for change times).
  std::optional<std::int64_t> clock(int most_hours) {
    bool negative = false;
    if (take('-')) {
      negative = true;
    } else {
      take('+');
    }
    std::optional<int> h = number(3);
    if (!h || *h > most_hours) return std::nullopt;
    std::int64_t value = std::int64_t{*h} * 3600;
    if (take(':')) {
      std::optional<int> m = number(2);
      if (!m || *m > 59) return std::nullopt;
      value += *m * 60;
      if (take(':')) {
        std::optional<int> s = number(2);
        if (!s || *s > 59) return std::nullopt;
        value += *s;
      }
    }
    return negative ? -value : value;
  }
  std::optional<std::int64_t> offset() { return clock(24); }
  bool change(PosixRule::Change& change) {
    using Kind = PosixRule::Change::Kind;
    if (take('J')) {
      std::optional<int> day = number(3);
      if (!day || *day < 1 || *day > 365) return false;
      change.kind = Kind::julian;
      change.day = *day;
    } else if (take('M')) {
      std::optional<int> month = number(2);
      if (!month || *month < 1 || *month > 12 || !take('.')) return false;
      std::optional<int> week = number(1);
      if (!week || *week < 1 || *week > 5 || !take('.')) return false;
      std::optional<int> day = number(1);
      if (!day || *day > 6) return false;
      change.kind = Kind::month_week_day;
      change.month = *month;
      change.week = *week;
      change.day = *day;
    } else {
      std::optional<int> day = number(3);
      if (!day || *day > 365) return false;
      change.kind = Kind::zero_based;
      change.day = *day;
    }
    change.time = 7200;
    if (take('/')) {
      std::optional<std::int64_t> time = clock(167);
      if (!time) return false;
      change.time = *time;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

struct TimeZone::Rules {
  std::string name;
  bool from_libc = false;           // ask localtime_r
  std::vector<std::int64_t> times;  // instants of the changes, ascending
  std::vector<std::int32_t> after;  // the offset from each change on
  std::int32_t before = 0;          // the offset before the first change
  std::optional<PosixRule> rule;    // past the last change

  std::int64_t offset_at(std::int64_t t) const {
    if (from_libc) {
      const time_t whole = static_cast<time_t>(t);
      struct tm parts {};
      return localtime_r(&whole, &parts) != nullptr ? parts.tm_gmtoff : 0;
    }
    if (times.empty() || t < times.front()) {
      return times.empty() && rule ? rule->offset_at(t) : before;
    }
    if (t >= times.back() && rule) return rule->offset_at(t);
    const auto at = std::upper_bound(times.begin(), times.end(), t) - times.begin() - 1;
    return after[static_cast<std::size_t>(at)];
  }
};

namespace {

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  bool has(std::size_t n) const { return data_.size() - pos_ >= n; }
  std::int64_t big_endian(std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value = (value << 8) | std::uint8_t(data_[pos_ + i]);
    pos_ += n;
    if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(data_[pos_++]); }
  void skip(std::size_t n) { pos_ += n; }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Reads a compiled zone file; std::nullopt when it is not one.
std::optional<TimeZone::Rules> read_zone_file(std::string_view data) {
  Bytes in(data);
  struct Counts {
    std::int64_t isut, isstd, leap, time, type, chars;
  };
  auto header = [&](Counts& counts, char& version) {
    if (!in.has(44) || in.rest().substr(0, 4) != "TZif") return false;
    in.skip(4);
    version = static_cast<char>(in.byte());
    in.skip(15);
    counts = {in.big_endian(4), in.big_endian(4), in.big_endian(4),
              in.big_endian(4), in.big_endian(4), in.big_endian(4)};
    return counts.isut >= 0 && counts.isstd >= 0 && counts.leap >= 0 && counts.time >= 0 &&
           counts.type >= 1 && counts.type <= 256 && counts.chars >= 0 &&
           counts.time <= (1 << 20) && counts.leap <= (1 << 16) && counts.chars <= (1 << 16);
  };
  auto block_size = [](const Counts& c, std::size_t time_size) {
    return std::size_t(c.time) * (time_size + 1) + std::size_t(c.type) * 6 + std::size_t(c.chars) +
           std::size_t(c.leap) * (time_size + 4) + std::size_t(c.isstd) + std::size_t(c.isut);
  };
  Counts counts{};
  char version = 0;
  if (!header(counts, version)) return std::nullopt;
  std::size_t time_size = 4;
  if (version >= '2') {
    // The second block has 64-bit instants: skip the first.
    if (!in.has(block_size(counts, 4))) return std::nullopt;
    in.skip(block_size(counts, 4));
    if (!header(counts, version)) return std::nullopt;
    time_size = 8;
  }
  if (!in.has(block_size(counts, time_size))) return std::nullopt;
  TimeZone::Rules rules;
  std::vector<std::int64_t> times(static_cast<std::size_t>(counts.time));
  for (std::int64_t& t : times) t = in.big_endian(time_size);
  std::vector<std::uint8_t> type_of(times.size());
  for (std::uint8_t& type : type_of) type = in.byte();
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(counts.type));
  for (std::int32_t& offset : offsets) {
    offset = static_cast<std::int32_t>(in.big_endian(4));
    in.skip(2);  // whether it is summer time, and its abbreviation
  }
  in.skip(std::size_t(counts.chars) + std::size_t(counts.leap) * (time_size + 4) +
          std::size_t(counts.isstd) + std::size_t(counts.isut));
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (type_of[i] >= offsets.size() || (i > 0 && times[i] <= times[i - 1])) return std::nullopt;
    rules.times.push_back(times[i]);
    rules.after.push_back(offsets[type_of[i]]);
  }
  rules.before = offsets.front();
  if (time_size == 8) {
    std::string_view footer = in.rest();
    if (footer.size() >= 2 && footer.front() == '\n') {
      footer.remove_prefix(1);
      const std::size_t end = footer.find('\n');
      if (end != std::string_view::npos && end > 0) {
        rules.rule = RuleReader(footer.substr(0, end)).read();
      }
    }
  }
  return rules;
}

// The bytes of a zone file; std::nullopt for anything that is not a readable regular file of a
// zone file's size (a folder of zones, a device).
std::optional<std::string> read_file(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || !std::filesystem::is_regular_file(path, error) || size > (1 << 20)) {
    return std::nullopt;
  }
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string zone_folder() {
  const char* folder = std::getenv("TZDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 255) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view piece = name.substr(start, slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    start = slash + 1;
  }
  for (char ch : name) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  }
  return true;
}

}  // namespace

TimeZone::TimeZone() = default;

TimeZone::TimeZone(std::shared_ptr<const Rules> rules) : rules_(std::move(rules)) {}

TimeZone TimeZone::named(std::string_view name) {
  auto refuse = [name]() -> TimeZone {
    throw ValueError("unknown time zone " + base::quoted(name) +
                     " (write a name of the time-zone database, e.g. Europe/Berlin or UTC)");
  };
  if (!is_plain_name(name)) return refuse();
  std::optional<std::string> data = read_file(zone_folder() + "/" + std::string(name));
  if (!data) return refuse();
  std::optional<Rules> rules = read_zone_file(*data);
  if (!rules) return refuse();
  rules->name = std::string(name);
  return TimeZone(std::make_shared<const Rules>(std::move(*rules)));
}

TimeZone TimeZone::local() {
  const char* tz = std::getenv("TZ");
  std::optional<Rules> rules;
  if (tz == nullptr) {
    if (std::optional<std::string> data = read_file("/etc/localtime"))
      rules = read_zone_file(*data);
  } else if (*tz == '\0') {
    rules.emplace();  // UTC, as the C library reads an empty TZ
  } else {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    std::optional<std::string> data;
    if (!name.empty() && name.front() == '/') {
      data = read_file(std::string(name));
    } else if (is_plain_name(name)) {
      data = read_file(zone_folder() + "/" + std::string(name));
    }
    if (data) rules = read_zone_file(*data);
    if (!rules && tz[0] != ':') {
      if (std::optional<PosixRule> rule = RuleReader(tz).read()) {
        rules.emplace();
        rules->rule = rule;
      }
    }
  }
  if (!rules) {
    tzset();
    rules.emplace();
    rules->from_libc = true;
  }
  return TimeZone(std::make_shared<const Rules>(std::move(*rules)));
}

std::chrono::seconds TimeZone::offset_at(Instant at) const {
  if (!rules_) return seconds{0};
  return seconds{rules_->offset_at(std::chrono::floor<seconds>(at).time_since_epoch().count())};
}

Instant TimeZone::to_instant(DateTime wall) const {
  const Instant as_utc{wall.time_since_epoch()};
  if (!rules_) return as_utc;
  // The offsets in force a day either side: every change of the clock lies far apart from the
  // next, so the reading is one of these two.
  const seconds before = offset_at(as_utc - days{1});
  const seconds after = offset_at(as_utc + days{1});
  std::optional<Instant> best;
  for (seconds offset : {before, after}) {
    const Instant candidate = as_utc - offset;
    if (offset_at(candidate) != offset) continue;
    if (!best || candidate < *best) best = candidate;
  }
  return best.value_or(as_utc - before);
}

const std::string& TimeZone::name() const noexcept {
  static const std::string utc = "UTC";
  return rules_ ? rules_->name : utc;
}

std::string format_offset(std::chrono::seconds offset) {
  std::int64_t value = offset.count();
  std::string out(1, value < 0 ? '-' : '+');
  if (value < 0) value = -value;
  auto two = [&out](std::int64_t n) {
    out += char('0' + n / 10 % 10);
    out += char('0' + n % 10);
  };
  two(value / 3600);
  out += ':';
  two(value / 60 % 60);
  if (value % 60 != 0) {
    out += ':';
    two(value % 60);
  }
  return out;
}

std::string format_iso_datetime(DateTime wall, std::chrono::seconds offset, bool fraction) {
  const auto day = std::chrono::floor<days>(wall);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<std::chrono::microseconds> clock{wall - day};
  char text[40];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                        unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                        int(clock.minutes().count()), int(clock.seconds().count()));
  std::string out(text, static_cast<std::size_t>(n));
  if (fraction) {
    n = std::snprintf(text, sizeof text, ".%06lld",
                      static_cast<long long>(clock.subseconds().count()));
    out.append(text, static_cast<std::size_t>(n));
  }
  out += format_offset(offset);
  return out;
}

}  // namespace orvex
