// --stats: the overview counts exactly what the same command would list, puts each event in
// the period of the date the summary shows, keeps silent periods visible, fits the width it is
// given, and writes nothing from the log unescaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::event_line;
using testing::RunResult;

// Adds to LookoutTest two shared logs and a runner for --stats; each log builder writes its file
// through the inherited dir_ and returns its path.
class CliStatsTest : public LookoutTest {
 protected:
  // Six events over four hours, one of them silent: 22:00 has three (one crit), 23:00 one
  // warning, 00:00 none, 01:00 two (one err). Dates at both edges of an hour; one with an
  // offset, which the summary does not apply and neither does the timeline.
  fs::path hours_log() {
    // The ids run 1 to 6 in date order, so the hourly timeline below spans 22:00 on the 15th to
    // 01:00 on the 16th; event 5 lands in the 01:00 row because its +05:00 is not applied.
    return dir_.write(
        "hours",
        event_line({.id = "1", .isodate = "2024-01-15T22:10:00"}) +
            event_line({.id = "2",
                        .priority = "crit",
                        .isodate = "2024-01-15T22:30:00",
                        .key = "kernel"}) +
            event_line({.id = "3", .isodate = "2024-01-15T22:59:59.999999"}) +
            event_line({.id = "4", .priority = "warning", .isodate = "2024-01-15T23:00:00"}) +
            event_line({.id = "5",
                        .priority = "err",
                        .isodate = "2024-01-16T01:30:00+05:00",
                        .key = "orvex-net-fw"}) +
            event_line({.id = "6", .isodate = "2024-01-16T01:45:00"}));
  }

  // Events over two weeks around local midnights, and with `far` one more in June, which makes
  // the span longer than 90 days.
  fs::path weeks_log(bool far) {
    // Event 1 sits a microsecond before midnight and event 2 exactly at it, so they must land on 1
    // and 2 March; events 4 and 5 straddle the midnight from Sunday 10 to Monday 11 March, which
    // is also a week edge.
    std::string text =
        event_line({.id = "1", .priority = "err", .isodate = "2024-03-01T23:59:59.999999"}) +
        event_line({.id = "2", .isodate = "2024-03-02T00:00:00"}) +
        event_line({.id = "3", .priority = "warning", .isodate = "2024-03-02T13:00:00"}) +
        event_line({.id = "4", .isodate = "2024-03-10T23:59:59"}) +
        event_line({.id = "5", .priority = "crit", .isodate = "2024-03-11T00:00:00"}) +
        event_line({.id = "6", .isodate = "2024-03-14T08:00:00"});
    // 1 March to 10 June is 101 days, past 90, and the test below expects the timeline unit then
    // to be a week rather than a day.
    if (far) text += event_line({.id = "7", .isodate = "2024-06-10T12:00:00"});
    // Distinct names let the short and the long log exist side by side in the same folder.
    return dir_.write(far ? "months" : "weeks", text);
  }

  // An env passed by the caller replaces the default instead of adding to it, so a test that
  // passes its own list must name COLUMNS again if it depends on the width.
  RunResult stats(const fs::path& log, std::vector<std::string> args,
                  std::vector<std::string> env = {"COLUMNS=60"}) {
    // --stats goes first and the log last, with whatever selection the caller passed in between.
    args.insert(args.begin(), "--stats");
    args.push_back(log.string());
    return lookout(args, env);
  }
};

// The number of characters a terminal shows for `line`: colour sequences take none, and each
// UTF-8 character one.
std::size_t shown_width(const std::string& line) {
  // Counts characters rather than bytes: every byte that is not a UTF-8 continuation byte
  // (10xxxxxx) starts a character, so "Аудит", ten bytes, counts 5.
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A colour sequence is skipped up to its closing 'm'; the loop's ++i then steps past that 'm'.
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      continue;
    }
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Splits on '\n' without keeping it; a last line with no newline is still kept, and empty text
// gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Zero times gives an empty string, which the expected timelines use for rows whose bar fills the
// row or is empty.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// With COLUMNS=60 a timeline row is a 20-character label, 38 bar cells and the count; the busiest
// hour (3) fills all 38 and the others round to the nearest cell: 1 of 3 is 12.67 cells, shown as
// 13, and 2 of 3 is 25.33, shown as 25.
TEST_F(CliStatsTest, HourlyOverviewInTheLogsOwnClockWhateverTheZone) {
  fs::path log = hours_log();
  const std::string expected =
      "Events shown: 6\n"
      "Damaged lines skipped: 0\n"
      "First event: 15.01.2024 22:10:00\n"
      "Last event: 16.01.2024 01:45:00\n"
      "\n"
      "By priority\n"
      "  emerg     0    0.0%\n"
      "  alert     0    0.0%\n"
      "  crit      1   16.7%\n"
      "  err       1   16.7%\n"
      "  warning   1   16.7%\n"
      "  notice    0    0.0%\n"
      "  info      3   50.0%\n"
      "  debug     0    0.0%\n"
      "\n"
      "By type\n"
      "  Audit  orvex-audit   4   66.7%\n"
      "  Audit  kernel        1   16.7%\n"
      "  Audit  orvex-net-fw  1   16.7%\n"
      "\n"
      "Timeline, one row per hour\n"
      "  15.01.2024 22:00  " +
      repeat("#", 38) +
      " 3\n"
      "  15.01.2024 23:00  " +
      repeat("#", 13) + repeat(" ", 25) +
      " 1\n"
      "  16.01.2024 00:00  " +
      repeat(" ", 38) +
      " 0\n"
      "  16.01.2024 01:00  " +
      repeat("#", 25) + repeat(" ", 13) + " 2\n";
  // Asia/Kathmandu and America/St_Johns are off UTC by hours and a fraction, so any conversion of
  // the dates into the local zone would move events off the hour; the output must match byte for
  // byte in all three zones.
  for (const char* zone : {"TZ=UTC", "TZ=Asia/Kathmandu", "TZ=America/St_Johns"}) {
    SCOPED_TRACE(zone);
    RunResult result = stats(log, {"-a"}, {"COLUMNS=60", zone});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Colour is forced on, so escape sequences are written even though the output is not a terminal.
TEST_F(CliStatsTest, ColourSharesAndEighthBlocks) {
  RunResult result = stats(hours_log(), {"-a", "--color=always"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string red = "\x1b[91m", yellow = "\x1b[93m", end = "\x1b[0m", full = "\u2588";
  // The priorities as the summary colours them.
  EXPECT_NE(result.out.find("  " + red + "crit" + end + "      1"), std::string::npos);
  // The padding comes after the colour ends, so the counts line up with those of the uncoloured
  // rows.
  EXPECT_NE(result.out.find("  " + yellow + "err" + end + "       1"), std::string::npos);
  EXPECT_NE(result.out.find("  " + yellow + "warning" + end + "   1"), std::string::npos);
  // info is written with no colour at all.
  EXPECT_NE(result.out.find("  info      3"), std::string::npos);
  // The bars take the summary's colours: crit red, err and warning yellow. 22:00: 3 of 3 fill
  // 38 cells, one crit in three of them red. 23:00: 1 of 3 is 101 eighths, twelve cells and
  // five eighths, all warning. 01:00: 2 of 3 is 203 eighths, half of the 26 cells for the err.
  const std::vector<std::string> rows = {
      "  15.01.2024 22:00  " + red + repeat(full, 13) + end + repeat(full, 25) + " 3",
      "  15.01.2024 23:00  " + yellow + repeat(full, 12) + "\u258b" + end + repeat(" ", 25) + " 1",
      "  16.01.2024 00:00  " + repeat(" ", 38) + " 0",
      "  16.01.2024 01:00  " + yellow + repeat(full, 13) + end + repeat(full, 12) + "\u258d" +
          repeat(" ", 12) + " 2",
  };
  // Each row is matched between two newlines, so it must be a whole line of the output.
  for (const std::string& row : rows) {
    EXPECT_NE(result.out.find("\n" + row + "\n"), std::string::npos) << row;
  }
  // With colour on, a legend line follows the timeline heading.
  EXPECT_NE(result.out.find("Timeline, one row per hour\n  red: crit..; yellow: err, warning\n"),
            std::string::npos);
}

TEST_F(CliStatsTest, EveryLineFitsTheWidthAndTheBusiestRowFillsIt) {
  fs::path log = hours_log();
  // Two Russian events, one with a type key long enough that a 40-column type table has to cut it.
  fs::path russian = dir_.write("russian", event_line({.id = "1", .russian = true}) +
                                               event_line({.id = "2",
                                                           .isodate = "2024-01-15T12:00:00",
                                                           .key = "orvex-long-message-type-name",
                                                           .russian = true}));
  struct Row {
    fs::path log;
    std::string columns;
    std::vector<std::string> extra;
  };
  // Widths from narrow to wide, with and without colour, plus two COLUMNS values that give no
  // number.
  const std::vector<Row> rows = {
      {log, "COLUMNS=40", {}},
      {log, "COLUMNS=80", {}},
      {log, "COLUMNS=200", {}},
      {log, "COLUMNS=40", {"--color=always"}},
      {log, "COLUMNS=200", {"--color=always"}},
      {russian, "COLUMNS=40", {}},
      // Not a number, and no terminal: 80.
      {log, "COLUMNS=wide", {}},
      {log, "COLUMNS", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.columns + " " + row.log.filename().string() + " " +
                 ::testing::PrintToString(row.extra));
    std::vector<std::string> args = {"-a"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    // LC_ALL=ru_RU.UTF-8 is set for every row, so the width limit must hold for multi-byte text in
    // all of them.
    RunResult result = stats(row.log, args, {row.columns, "LC_ALL=ru_RU.UTF-8"});
    ASSERT_EQ(result.status, 0) << result.err;
    // "COLUMNS=" is eight characters, so index 8 is the first of the value; "COLUMNS=wide" and the
    // bare "COLUMNS" (only seven characters) both fall back to 80.
    std::size_t columns = row.columns.size() > 8 && std::isdigit(row.columns[8])
                              ? std::stoul(row.columns.substr(8))
                              : 80;
    std::size_t widest = 0;
    for (const std::string& line : lines_of(result.out)) {
      EXPECT_LE(shown_width(line), columns) << line;
      // Only lines that start with two spaces and a digit and hold a colon, such as "  15.01.2024
      // 22:00", count toward the widest; the priority and type rows start with a letter.
      if (line.rfind("  ", 0) == 0 && line.size() > 2 && std::isdigit(line[2]) &&
          line.find(':') != std::string::npos) {
        widest = std::max(widest, shown_width(line));
      }
    }
    // At least one such row must be exactly as wide as the columns, so the busiest bar fills what
    // is left after label and count.
    EXPECT_EQ(widest, columns) << result.out;
  }
  RunResult result = stats(russian, {"-a"}, {"COLUMNS=40", "LC_ALL=ru_RU.UTF-8"});
  EXPECT_NE(result.out.find("  Аудит  orvex-audit  "), std::string::npos) << result.out;
  // At 40 columns the long key keeps its first 17 characters and ends in "...", and its count
  // still follows two spaces later.
  EXPECT_NE(result.out.find("  Аудит  orvex-long-messag...  1"), std::string::npos) << result.out;
}

TEST_F(CliStatsTest, DaysFromLocalMidnightAndWeeksFromMonday) {
  RunResult days = stats(weeks_log(false), {"-a"});
  ASSERT_EQ(days.status, 0) << days.err;
  // 1 March 2024 was a Friday.
  const char* weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  std::string timeline = "Timeline, one row per day\n";
  for (int day = 1; day <= 14; ++day) {
    char label[32];
    std::snprintf(label, sizeof label, "  %s %02d.03.2024  ", weekdays[(day + 3) % 7], day);
    // Day 2 holds events 2 and 3; days 1, 10, 11 and 14 hold one each; every other day still gets
    // a row with 0.
    const int count = day == 2 ? 2 : day == 1 || day == 10 || day == 11 || day == 14 ? 1 : 0;
    // The bar is 40 cells here: the label "  Fri 01.03.2024  " takes 18 of the 60 columns and " 2"
    // takes two, so count 2 fills 40 cells and count 1 fills 20.
    timeline += label + repeat("#", 20 * count) + repeat(" ", 40 - 20 * count) + " " +
                std::to_string(count) + "\n";
  }
  ASSERT_GE(days.out.size(), timeline.size());
  // Only the tail is compared, where the day timeline is the last section of the output.
  EXPECT_EQ(days.out.substr(days.out.size() - timeline.size()), timeline);

  RunResult weeks = stats(weeks_log(true), {"-a", "--json"});
  ASSERT_EQ(weeks.status, 0) << weeks.err;
  nlohmann::json overview = nlohmann::json::parse(weeks.out);
  EXPECT_EQ(overview["timeline"]["unit"], "week");
  const auto& buckets = overview["timeline"]["buckets"];
  // From the Monday before 1 March to the Monday of 10 June: sixteen weeks.
  ASSERT_EQ(buckets.size(), 16u);
  std::map<std::string, nlohmann::json> busy;
  for (const auto& bucket : buckets) {
    // Empty weeks are dropped here so the expected map lists only the four weeks with events; the
    // size check above already covers the empty ones.
    if (bucket["count"] != 0) busy[bucket["start"].get<std::string>()] = bucket;
  }
  // Week of 26 February: events 1 to 3, the err counting as err_and_worse plus one warning; week
  // of 11 March: events 5 and 6, where crit also counts as err_and_worse.
  const std::map<std::string, nlohmann::json> expected = {
      {"2024-02-26T00:00:00",
       {{"start", "2024-02-26T00:00:00"}, {"count", 3}, {"err_and_worse", 1}, {"warning", 1}}},
      {"2024-03-04T00:00:00",
       {{"start", "2024-03-04T00:00:00"}, {"count", 1}, {"err_and_worse", 0}, {"warning", 0}}},
      {"2024-03-11T00:00:00",
       {{"start", "2024-03-11T00:00:00"}, {"count", 2}, {"err_and_worse", 1}, {"warning", 0}}},
      {"2024-06-10T00:00:00",
       {{"start", "2024-06-10T00:00:00"}, {"count", 1}, {"err_and_worse", 0}, {"warning", 0}}},
  };
  EXPECT_EQ(busy, expected);
  // Bucket 0 is the week of 26 February and bucket 1 the following Monday, so the buckets run in
  // date order, one week apart.
  EXPECT_EQ(buckets[1]["start"], "2024-03-04T00:00:00");
  // The text form names weeks from Monday in its heading and labels each row with the Monday's
  // date alone, without a weekday.
  EXPECT_NE(stats(weeks_log(true), {"-a"})
                .out.find("Timeline, one row per week from Monday\n  26.02.2024  "),
            std::string::npos);
}

// An undated event with a priority outside the eight levels still counts as an event, under
// "undated" and "other", but gives no date to the range or the timeline; the damaged line counts
// only as damage.
TEST_F(CliStatsTest, JsonHoldsTheSameFigures) {
  // An undated event with a priority -p would not read, a damaged line, a dated event.
  fs::path log = dir_.write(
      "json", event_line({.id = "0", .priority = "loud", .isodate = "someday"}) + "{broken\n" +
                  event_line({.id = "1", .isodate = "2024-01-15T22:10:00"}));
  RunResult result = stats(log, {"-a", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Events 0 and 1 make the 2 events; first and last both come from event 1 alone, written with
  // six fractional digits.
  EXPECT_EQ(result.out,
            R"({"events":2,"damaged_lines_skipped":1,"undated":1,)"
            R"("first":"2024-01-15T22:10:00.000000","last":"2024-01-15T22:10:00.000000",)"
            R"("by_priority":{"emerg":0,"alert":0,"crit":0,"err":0,"warning":0,"notice":0,)"
            R"("info":1,"debug":0,"other":1},)"
            R"("by_type":[{"key":"orvex-audit","type":"Audit","count":2}],"by_type_untracked":0,)"
            R"("timeline":{"unit":"hour","buckets":[{"start":"2024-01-15T22:00:00","count":1,)"
            R"("err_and_worse":0,"warning":0}]}})"
            "\n");
  EXPECT_NE(result.err.find("line 2: not JSON; skipped"), std::string::npos) << result.err;
}

// The overview counts what the listing of the same command shows, for every way of selecting.
TEST_F(CliStatsTest, CountsMatchThePlainListing) {
  std::string text;
  const char* priorities[] = {"err", "info", "warn", "error", "crit", "notice", "loud", "debug"};
  const char* keys[] = {"orvex-audit", "kernel", "orvex-net-fw"};
  // Forty events over 20 days (day 1 + i % 20) and the hours (i * 7) % 24, with priorities, some
  // spelled as aliases, and keys cycling at different periods.
  for (int i = 0; i < 40; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2024-03-%02dT%02d:17:00", 1 + i % 20, (i * 7) % 24);
    text += event_line({.id = std::to_string(i),
                        .priority = priorities[i % 8],
                        .isodate = date,
                        .key = keys[i % 3]});
    // A damaged line follows events 0, 13, 26 and 39, four in all.
    if (i % 13 == 0) text += "not json\n";
  }
  fs::path log = dir_.write("mixed", text);
  const std::vector<std::vector<std::string>> selections = {
      {"-a"},
      {"-a", "-p", "warning.."},
      {"-a", "-s", "net"},
      {"-a", "-g", "Login 1"},
      {"-S", "2024-03-05", "-U", "2024-03-12"},
      {"-n", "9"},
      {"-a", "--reverse", "-p", "info,err"},
  };
  // Maps each raw priority to the name the overview counts it under: "error" joins "err", "warn"
  // becomes "warning", and "loud" is other.
  const std::map<std::string, std::string> level_of = {
      {"err", "err"},   {"error", "err"},     {"crit", "crit"},   {"warn", "warning"},
      {"info", "info"}, {"notice", "notice"}, {"debug", "debug"}, {"loud", "other"}};
  for (const std::vector<std::string>& selection : selections) {
    SCOPED_TRACE(::testing::PrintToString(selection));
    std::vector<std::string> args = selection;
    args.push_back("--json");
    // stats() adds the log itself; the listing below needs it appended by hand, after --json, so
    // each listed event is one JSON line.
    RunResult overview_run = stats(log, args);
    ASSERT_EQ(overview_run.status, 0) << overview_run.err;
    nlohmann::json overview = nlohmann::json::parse(overview_run.out);

    args.push_back(log.string());
    RunResult listing = lookout(args);
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::map<std::string, int> by_level, by_key;
    int events = 0;
    for (const std::string& line : lines_of(listing.out)) {
      nlohmann::json event = nlohmann::json::parse(line);
      ++events;
      ++by_level[level_of.at(event["PRIORITY"].get<std::string>())];
      // The first key under MSG is the type key the overview groups by.
      ++by_key[event["MSG"].begin().key()];
    }
    EXPECT_EQ(overview["events"], events);
    // Every level the overview names is checked, and a level the listing never saw counts as 0
    // through the map's default.
    for (const auto& [level, count] : overview["by_priority"].items()) {
      EXPECT_EQ(count, by_level[level]) << level;
    }
    std::map<std::string, int> overview_keys;
    for (const auto& type : overview["by_type"]) {
      overview_keys[type["key"].get<std::string>()] = type["count"].get<int>();
    }
    EXPECT_EQ(overview_keys, by_key);
    int in_timeline = 0;
    for (const auto& bucket : overview["timeline"]["buckets"]) {
      in_timeline += bucket["count"].get<int>();
    }
    // Every event in this log is dated, so the buckets together must hold them all.
    EXPECT_EQ(in_timeline, events);
    // The same damage notices, and the same count of damaged lines.
    EXPECT_EQ(overview_run.err, listing.err);
  }
}

// Events of a wrong shape, which the summary listing skips as damage, are damage for the
// overview too, with the same notices (JSON lines show them, and so the overview in JSON counts
// them); and of two ISODATE fields the range reads the last, the one the summary shows.
TEST_F(CliStatsTest, CountsWhatTheSummaryListingShows) {
  const std::string dated = R"("ISODATE": "2024-01-15T10:00:00")";
  const std::string msg = R"("MSG": {"kernel": {"type_en": "K", "name_en": "n"}})";
  fs::path log = dir_.write(
      "shapes",
      event_line({.id = "1", .isodate = "2024-01-15T10:00:00"}) + "{\"PRIORITY\": \"info\", " +
          dated + "}\n" +                                                       // no MSG
          "{\"PRIORITY\": \"info\", " + dated + R"(, "MSG": "text"})" + "\n" +  // MSG no mapping
          "{\"PRIORITY\": 5, " + dated + ", " + msg + "}\n" +                   // a number
          R"({"PRIORITY": "info", "ISODATE": "2024-01-15T10:00:00Z", )" + msg + "}\n" +
          R"({"PRIORITY": "info", )" + dated + R"(, "MSG": {"kernel": {"name_en": ["n"]}}})" +
          "\n" +  // a name that is no text
          R"({"PRIORITY": "info", )" + dated +
          R"(, "MSG": {"kernel": {"ISODATE": "15/01/2024"}}})" + "\n" +  // replaced, unreadable
          R"({"PRIORITY": "info", )" + dated + R"(, "MSG": {"kernel": {"PRIORITY": "crit"}}})" +
          "\n" +  // replaced, still shown
          event_line({.id = "9", .isodate = "2024-01-15T11:00:00"}));
  for (const std::vector<std::string>& selection : {std::vector<std::string>{"-a"},
                                                    {"-a", "-j", "1"},
                                                    {"-a", "-g", "info"},
                                                    {"-S", "2024-01-15", "-U", "2024-01-15"},
                                                    {"-a", "--reverse"}}) {
    SCOPED_TRACE(::testing::PrintToString(selection));
    std::vector<std::string> args = selection;
    args.push_back(log.string());
    RunResult listing = lookout(args);
    RunResult overview = stats(log, selection);
    ASSERT_EQ(listing.status, 0) << listing.err;
    ASSERT_EQ(overview.status, 0) << overview.err;
    // Each shown event is one line of the listing.
    const auto shown = std::count(listing.out.begin(), listing.out.end(), '\n');
    EXPECT_EQ(shown, 3) << listing.out;
    // Five or six damaged lines: a search passes over the one without its text.
    const bool searched = std::find(selection.begin(), selection.end(), "-g") != selection.end();
    const std::string damaged = searched ? "5" : "6";
    EXPECT_NE(listing.err.find(damaged + " damaged lines skipped"), std::string::npos)
        << listing.err;
    EXPECT_NE(overview.out.find("Events shown: 3\nDamaged lines skipped: " + damaged + "\n"),
              std::string::npos)
        << overview.out;
    // Both runs must print the same notices on stderr, line for line.
    EXPECT_EQ(overview.err, listing.err);
  }

  // In --json all nine lines come out as events, and the JSON overview then counts nine with none
  // damaged.
  RunResult lines = lookout({"-a", "--json", log.string()});
  EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 9);
  EXPECT_NE(stats(log, {"-a", "--json"}).out.find(R"({"events":9,"damaged_lines_skipped":0,)"),
            std::string::npos);

  // Two ISODATE fields: the first in the range, the last (the one shown) out of it.
  fs::path twice =
      dir_.write("twice", event_line({.id = "2", .isodate = "2024-01-15T12:00:00"}) +
                              R"({"PRIORITY": "info", "ISODATE": "2024-01-15T10:00:00", )" + msg +
                              R"(, "ISODATE": "2024-03-01T10:00:00"})" + "\n");
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{"-S", "2024-01-15", "-U", "2024-01-15", "-o", "%ISODATE"},
        {"-S", "2024-01-15", "-U", "2024-01-15", "--reverse", "-o", "%ISODATE"},
        {"-S", "2024-03-01", "-U", "2024-03-01", "-o", "%ISODATE"}}) {
    SCOPED_TRACE(::testing::PrintToString(selection));
    std::vector<std::string> args = selection;
    args.push_back(twice.string());
    RunResult listing = lookout(args);
    // selection[1] is the -S date; only the March range picks the second event, by its last
    // ISODATE, and the January range shows only event 2.
    EXPECT_EQ(listing.out,
              selection[1] == "2024-03-01" ? "2024-03-01T10:00:00\n" : "2024-01-15T12:00:00\n");
  }
  // The overview's range also takes the last ISODATE, so "last" falls in March.
  RunResult counted = stats(twice, {"-a", "--json"});
  EXPECT_NE(counted.out.find(R"("last":"2024-03-01T10:00:00.000000")"), std::string::npos)
      << counted.out;
}

TEST_F(CliStatsTest, EmptySelectionAndRefusedCombinations) {
  fs::path log = hours_log();
  // -p emerg selects nothing in the hours log, and the overview then stops after its two count
  // lines.
  RunResult empty = lookout_on_terminal({"--stats", "-a", "-p", "emerg", log.string()});
  EXPECT_EQ(empty.status, 0);
  // On a terminal the lines come back ending in "\r\n".
  EXPECT_EQ(empty.out, "Events shown: 0\r\nDamaged lines skipped: 0\r\n");

  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // Follow modes and options that print events are refused, each with a message naming the clash.
  const std::vector<Row> rows = {
      {{"--stats", "-f"}, "--stats counts what is there: it goes with no --follow"},
      {{"--stats", "-F"}, "--stats counts what is there: it goes with no --follow"},
      {{"--stats", "-o", "%PRIORITY"},
       "--stats prints an overview, not events: it goes with neither -o, -m nor -r"},
      {{"--stats", "-m"},
       "--stats prints an overview, not events: it goes with neither -o, -m nor -r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = row.args;
    args.push_back(log.string());
    RunResult result = lookout(args);
    // Status 2, nothing on stdout and a single line on stderr that starts with the program name.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvex-lookout: " + row.message + "\n");
  }
}

TEST_F(CliStatsTest, LogTextIsWrittenTerminalSafe) {
  // The log puts control and formatting characters into the priority, the type key and the type
  // name.
  fs::path log = dir_.write(
      "hostile", R"({"PRIORITY": "crit\u001b[2J", "ISODATE": "2024-01-15T10:00:00", )"
                 R"("MSG": {"evil\u001b]0;x\u0007": {"type_en": "Audit \u202egnp\u009b31m"}}})"
                 "\n");
  for (const char* colour : {"--color=never", "--color=always"}) {
    SCOPED_TRACE(colour);
    RunResult result = stats(log, {"-a", colour});
    ASSERT_EQ(result.status, 0) << result.err;
    // A raw string: the overview must show the name and key with each control or formatting
    // character spelled as a backslash escape, the same in both colour modes.
    EXPECT_NE(result.out.find(R"(  Audit \u202egnp\u009b31m  evil\x1b]0;x\x07  1  100.0%)"),
              std::string::npos)
        << result.out;
    // The priority with a control character is not one of the eight levels and counts as other.
    EXPECT_NE(result.out.find("  other     1  100.0%"), std::string::npos) << result.out;
  }
  RunResult json = stats(log, {"-a", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // No raw escape or formatting character may appear in the JSON text.
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(json.out.find("\u202e"), std::string::npos);
  EXPECT_EQ(json.out.find("\u009b"), std::string::npos);
  // Parsing undoes the JSON escapes, so the key and name come back exactly as they were in the
  // log.
  nlohmann::json overview = nlohmann::json::parse(json.out);
  EXPECT_EQ(overview["by_type"][0]["key"], "evil\x1b]0;x\x07");
  EXPECT_EQ(overview["by_type"][0]["type"], "Audit \u202egnp\u009b31m");
}

}  // namespace
}  // namespace orvex
