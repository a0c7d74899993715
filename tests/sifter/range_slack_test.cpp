// How a time range ends with a slack, forwards, backwards and over a log set: late and early
// lines, forged far-off dates, the notice for lines inside the range after a line past it, the
// hour a clock change repeats, and bounds that name an instant under two zones.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvex/log_set_iterator.hpp>
#include <orvex/reverse_event_iterator.hpp>
#include <orvex/time_range_event_iterator.hpp>

#include "scoped_zone.hpp"
#include "temp_path.hpp"

namespace orvex {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using Bound = std::optional<std::string>;

std::string event(int id, const std::string& date) {
  return "{\"id\": " + std::to_string(id) + ", \"ISODATE\": \"" + date +
         "\", \"PRIORITY\": \"info\"}\n";
}

// "2026-12-05T10:MM:00+03:00"
std::string at(int minute, const std::string& zone = "+03:00") {
  char text[40];
  std::snprintf(text, sizeof text, "2026-12-05T%02d:%02d:00%s", 10 + minute / 60, minute % 60,
                zone.c_str());
  return text;
}

struct Notices : DamageReporter {
  void report(const Damage& damage) override { seen.push_back(damage); }
  std::vector<Damage> seen;
};

struct Outcome {
  std::vector<int> ids;
  std::vector<Damage> notices;
};

Outcome run(OrvexEventIterator& it, microseconds slack) {
  Notices notices;
  it.set_damage_reporter(&notices);
  it.set_range_slack(slack);
  Outcome result;
  for (OrvexEvent& event : it) result.ids.push_back(event.value("id", -1));
  result.notices = notices.seen;
  return result;
}

// The same range read forwards, backwards and as a log set of one file both ways.
struct Directions {
  Outcome forward, backward, set_forward, set_backward;
};

Directions read_all(const std::filesystem::path& path, const Bound& since, const Bound& until,
                    microseconds slack) {
  Directions d;
  OrvexTimeRangeEventIterator forward(path, since, until);
  d.forward = run(forward, slack);
  OrvexReverseEventIterator backward(path, ReverseSelection::time_range(since, until));
  d.backward = run(backward, slack);
  const std::vector<LogPart> parts{{path, path, false, std::nullopt}};
  OrvexLogSetIterator set_forward(parts, ReverseSelection::time_range(since, until), false, {});
  d.set_forward = run(set_forward, slack);
  OrvexLogSetIterator set_backward(parts, ReverseSelection::time_range(since, until), true, {});
  d.set_backward = run(set_backward, slack);
  return d;
}

std::vector<int> reversed(std::vector<int> ids) { return {ids.rbegin(), ids.rend()}; }

std::vector<int> range(int from, int to) {
  std::vector<int> ids;
  for (int id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

TEST(RangeSlackTest, ForgedFarOffLinesInABusyRangeHideNothing) {
  // An hour of events a minute apart, one line dated in 2099 after the 20th and a run of three
  // after the 40th, and an hour after the range.
  std::string log;
  int id = 1;
  for (int minute = 0; minute < 120; ++minute) {
    log += event(id++, at(minute));
    if (minute == 20) log += event(1000, "2099-12-31T23:59:59+03:00");
    if (minute == 40) {
      for (int n = 0; n < 3; ++n) log += event(1001 + n, "2099-12-31T23:59:59+03:00");
    }
  }
  testing::TempDir dir;
  const auto path = dir.write("events", log);
  const Bound since = "2026-12-05 10:00", until = "2026-12-05 10:59";
  const Directions slack = read_all(path, since, until, hours{1});
  const std::vector<int> hour = range(1, 60);
  EXPECT_EQ(slack.forward.ids, hour);
  EXPECT_EQ(slack.set_forward.ids, hour);
  EXPECT_EQ(slack.backward.ids, reversed(hour));
  EXPECT_EQ(slack.set_backward.ids, reversed(hour));
  // Said once, where the first line past the range stands (the 22nd line).
  ASSERT_EQ(slack.forward.notices.size(), 1u);
  EXPECT_EQ(slack.forward.notices[0].kind, Damage::Kind::out_of_order);
  EXPECT_EQ(slack.forward.notices[0].where.number, 22u);
  EXPECT_EQ(slack.forward.notices[0].detail, "'2099-12-31T23:59:59+03:00'");
  EXPECT_EQ(slack.set_forward.notices.size(), 1u);
  EXPECT_TRUE(slack.backward.notices.empty()) << "nothing before the range came first";

  const Directions old_rule = read_all(path, since, until, microseconds{0});
  EXPECT_EQ(old_rule.forward.ids, range(1, 21)) << "--slack 0 stops at the forged line";
  EXPECT_EQ(old_rule.set_forward.ids, range(1, 21));
  EXPECT_EQ(old_rule.backward.ids, reversed(hour));
  EXPECT_TRUE(old_rule.forward.notices.empty());
}

TEST(RangeSlackTest, LateAndEarlyLinesWithinTheSlackAreFoundBothWays) {
  // Minutes 0-29 and 31-35, then a line of minute 30 written late, 36, a line of minute 29
  // (early, for a read backwards from minute 31 on), 37-49.
  std::string log;
  for (int minute = 0; minute < 30; ++minute) log += event(minute, at(minute));
  for (int minute = 31; minute < 36; ++minute) log += event(minute, at(minute));
  log += event(100, at(30));
  log += event(36, at(36));
  log += event(101, at(29));
  for (int minute = 37; minute < 50; ++minute) log += event(minute, at(minute));
  testing::TempDir dir;
  const auto path = dir.write("events", log);
  std::vector<int> until_30 = range(0, 29);
  until_30.push_back(100);
  until_30.push_back(101);
  std::vector<int> from_31 = range(31, 49);
  struct Row {
    const char* name;
    Bound since, until;
    microseconds slack;
    std::vector<int> forward;
  };
  const std::vector<Row> rows = {
      {"up to 10:30", {}, "2026-12-05 10:30", hours{1}, until_30},
      {"from 10:31", "2026-12-05 10:31", {}, hours{1}, from_31},
      {"both", "2026-12-05 10:10", "2026-12-05 10:40", minutes{15},
       [] {
         std::vector<int> ids = range(10, 29);
         for (int id : {31, 32, 33, 34, 35, 100, 36, 101, 37, 38, 39, 40}) ids.push_back(id);
         return ids;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Directions d = read_all(path, row.since, row.until, row.slack);
    EXPECT_EQ(d.forward.ids, row.forward);
    EXPECT_EQ(d.set_forward.ids, row.forward);
    EXPECT_EQ(d.backward.ids, reversed(row.forward)) << "the same events, newest first";
    EXPECT_EQ(d.set_backward.ids, reversed(row.forward));
  }
  // The old rule: each direction stops at its first line past the range.
  const Directions late = read_all(path, {}, "2026-12-05 10:30", microseconds{0});
  EXPECT_EQ(late.forward.ids, range(0, 29));
  const Directions early = read_all(path, "2026-12-05 10:31", {}, microseconds{0});
  EXPECT_EQ(early.backward.ids, reversed(range(37, 49)));
  // With the slack, each says once where lines inside followed a line past the range.
  const Directions noticed = read_all(path, "2026-12-05 10:30", "2026-12-05 10:34", hours{1});
  EXPECT_EQ(noticed.forward.ids, (std::vector<int>{31, 32, 33, 34, 100}));
  ASSERT_EQ(noticed.forward.notices.size(), 1u) << "the late line after 35";
  EXPECT_EQ(noticed.forward.notices[0].detail, "'" + at(35) + "'");
  EXPECT_EQ(noticed.forward.notices[0].where.number, 35u);
  const Directions backward = read_all(path, "2026-12-05 10:31", {}, hours{1});
  ASSERT_EQ(backward.backward.notices.size(), 1u) << "the early line, then 36 inside";
  EXPECT_EQ(backward.backward.notices[0].detail, "'" + at(29) + "'");
}

TEST(RangeSlackTest, TheRangeEndsOnceTheLastWindowOfLinesIsPastIt) {
  // Past the range by two hours: a line inside after 63 of them is still found, one after 64
  // is not (the log has moved on).
  for (int run_length : {OrvexEventIterator::kRangeWindow - 1, OrvexEventIterator::kRangeWindow}) {
    SCOPED_TRACE(run_length);
    std::string log = event(1, at(0)) + event(2, at(10));
    for (int n = 0; n < run_length; ++n) log += event(100 + n, at(150));
    log += event(3, at(20));
    testing::TempDir dir;
    const auto path = dir.write("events", log);
    OrvexTimeRangeEventIterator it(path, {}, "2026-12-05 10:30");
    const std::vector<int> expected = run_length < OrvexEventIterator::kRangeWindow
                                          ? std::vector<int>{1, 2, 3}
                                          : std::vector<int>{1, 2};
    EXPECT_EQ(run(it, hours{1}).ids, expected);
  }
}

TEST(RangeSlackTest, DamagePastTheEndIsReportedOnlyWhenTheRangeGoesOn) {
  // A damaged line after the end of the range, and one after a line past the end that a line
  // inside the range follows: only the second is within the selection.
  const std::string log = event(1, at(0)) + event(2, at(40)) + "not json 1\n" + event(3, at(10)) +
                          event(4, at(41)) + "not json 2\n";
  testing::TempDir dir;
  const auto path = dir.write("events", log);
  OrvexTimeRangeEventIterator it(path, {}, "2026-12-05 10:30");
  const Outcome result = run(it, hours{1});
  EXPECT_EQ(result.ids, (std::vector<int>{1, 3}));
  ASSERT_EQ(result.notices.size(), 2u);
  EXPECT_EQ(result.notices[0].kind, Damage::Kind::out_of_order);
  EXPECT_EQ(result.notices[0].where.number, 2u);
  EXPECT_EQ(result.notices[1].kind, Damage::Kind::not_json);
  EXPECT_EQ(result.notices[1].where.number, 3u);
}

TEST(RangeSlackTest, TheHourAClockRepeatsDoesNotEndARange) {
  ::testing::ScopedZone berlin("Europe/Berlin");
  // The night of 2026-10-25 in Berlin: zoneless wall clock, and the same with offsets.
  const std::vector<std::string> wall = {"01:30", "02:00", "02:30", "02:59", "02:00",
                                         "02:30", "02:59", "03:00", "03:30"};
  const std::vector<std::string> zones = {"+02:00", "+02:00", "+02:00", "+02:00", "+01:00",
                                          "+01:00", "+01:00", "+01:00", "+01:00"};
  std::string zoneless, zoned;
  for (std::size_t i = 0; i < wall.size(); ++i) {
    zoneless += event(int(i) + 1, "2026-10-25T" + wall[i] + ":00");
    zoned += event(int(i) + 1, "2026-10-25T" + wall[i] + ":00" + zones[i]);
  }
  testing::TempDir dir;
  const auto plain = dir.write("zoneless", zoneless);
  const auto offsets = dir.write("zoned", zoned);
  // A plain range to 02:45 by the wall clock: both passes through the hour are in it.
  for (const auto& path : {plain, offsets}) {
    SCOPED_TRACE(path.filename().string());
    const Directions d = read_all(path, "2026-10-25 01:00", "2026-10-25 02:45", hours{1});
    EXPECT_EQ(d.forward.ids, (std::vector<int>{1, 2, 3, 5, 6}));
    EXPECT_EQ(d.backward.ids, (std::vector<int>{6, 5, 3, 2, 1}));
    OrvexTimeRangeEventIterator old_rule(path, "2026-10-25 01:00", "2026-10-25 02:45");
    EXPECT_EQ(run(old_rule, microseconds{0}).ids, (std::vector<int>{1, 2, 3}));
  }
  // By instant, the zoned lines are in order: 00:00Z to 01:45Z is the second pass and after.
  const Directions instants =
      read_all(offsets, "2026-10-25T00:00:00Z", "2026-10-25T01:45:00Z", microseconds{0});
  EXPECT_EQ(instants.forward.ids, (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(instants.backward.ids, (std::vector<int>{6, 5, 4, 3, 2}));
}

TEST(RangeSlackTest, BoundsThatNameAnInstantAreTheSameUnderEveryZone) {
  // Events an hour apart around now, written at +03:00, one without an offset after them (read
  // at +03:00 too, from the line before it), and one at +10:00.
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  auto written = [](sys_seconds at, int offset_hours, bool zoned) {
    const auto wall = at + hours{offset_hours};
    const auto day = floor<days>(wall);
    const year_month_day date{day};
    const hh_mm_ss clock{wall - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    std::string out = text;
    if (zoned)
      out += offset_hours >= 0 ? "+" + std::string(offset_hours < 10 ? "0" : "") +
                                     std::to_string(offset_hours) + ":00"
                               : "-00:00";
    return out;
  };
  const std::string log =
      event(1, written(now - hours{5}, 3, true)) + event(2, written(now - hours{3}, 3, true)) +
      event(3, written(now - minutes{90}, 3, false)) + event(4, written(now - hours{1}, 10, true)) +
      event(5, written(now + hours{2}, 3, true));
  testing::TempDir dir;
  const auto path = dir.write("events", log);
  const std::string epoch = "@" + std::to_string((now - hours{4}).time_since_epoch().count());
  const std::string zoned = written(now - hours{2}, 0, false) + "Z";
  struct Row {
    Bound since, until;
    std::vector<int> expected;
  };
  const std::vector<Row> rows = {
      {"-4h", "now", {2, 3, 4}},
      {epoch, "-2h", {2}},
      {zoned, {}, {3, 4, 5}},
      {"2 hours ago", "+1h", {3, 4}},
  };
  for (const char* zone : {"UTC", "Asia/Vladivostok"}) {
    ::testing::ScopedZone scoped(zone);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(zone) + ": " + row.since.value_or("-") + " .. " +
                   row.until.value_or("-"));
      const Directions d = read_all(path, row.since, row.until, hours{1});
      EXPECT_EQ(d.forward.ids, row.expected);
      EXPECT_EQ(d.backward.ids, reversed(row.expected));
      EXPECT_EQ(d.set_forward.ids, row.expected);
      EXPECT_EQ(d.set_backward.ids, reversed(row.expected));
    }
  }
}

}  // namespace
}  // namespace orvex
