// A time range of a large log is found by bisection rather than by reading from the start; it
// must show what the read from the start shows (here: the same log read as a stream, which is
// always read from its start) whenever the log is in time order within the slack, and one
// forged line, or a short run of them, must not steer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

using testing::RunResult;

// A line of about 300 bytes dated `minute` minutes after 2026-12-01 00:00 (+03:00), with `extra`
// seconds; 6000 of them make a log well past the size that is bisected.
std::string line_at(int minute, int id, int extra = 0, const char* priority = nullptr) {
  char date[64];
  const int total = minute * 60 + extra;
  const int day = 1 + total / 86400, hour = total / 3600 % 24, min = total / 60 % 60,
            sec = total % 60;
  std::snprintf(date, sizeof date, "2026-12-%02dT%02d:%02d:%02d.%06d+03:00", day, hour, min, sec,
                id % 1000000);
  static const char* const kPriorities[] = {"info", "notice", "warning", "err", "crit"};
  return std::string(R"({"PRIORITY":")") + (priority ? priority : kPriorities[id % 5]) +
         R"(","ISODATE":")" + date + R"(","HOST":"arm-)" + std::to_string(id % 7) +
         R"(","PROGRAM":"orvex-audit","MSG":{"orvex-audit":{"type_en":"Audit","name_en":"event )" +
         std::to_string(id) + R"(","padding":")" + std::string(140, 'x') + R"("}}})" + "\n";
}

class CliBisectionTest : public LookoutTest {
 protected:
  // What the file shows against what the same bytes show through a pipe, for each selection.
  void expect_as_from_start(const std::string& log, const std::vector<std::string>& selections) {
    const std::string file = dir_.write("events", log).string();
    for (const std::string& selection : selections) {
      const RunResult bisected = run_sh("'" + exe() + "' " + selection + " '" + file + "'");
      const RunResult scanned = run_sh("cat '" + file + "' | '" + exe() + "' " + selection + " -");
      EXPECT_EQ(bisected.status, scanned.status) << selection;
      EXPECT_TRUE(bisected.out == scanned.out)
          << selection << ": " << count(bisected.out) << " lines against " << count(scanned.out);
      // The notices name the input as given, and number the lines alike.
      std::string notices = scanned.err;
      for (std::size_t at = 0; (at = notices.find("'-'", at)) != std::string::npos;) {
        notices.replace(at, 3, "'" + file + "'");
      }
      EXPECT_EQ(bisected.err, notices) << selection;
    }
  }

  RunResult run_sh(const std::string& command) {
    return testing::run({"/bin/sh", "-c", command}, env());
  }

  static long count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }
};

const std::vector<std::string> kSelections = {
    "-S '2026-12-01 00:00'",
    "-S '2026-12-02 10:00'",
    "-S '2026-12-04 23:30' -p crit",
    "-S '2026-12-05 12:00'",
    "-S '2026-11-20'",
    "-S '2026-12-03T10:00:00Z' -m",
    "-S '2026-12-02 06:00' -U '2026-12-02 07:00'",
    "-S '2026-12-03T01:00+05:00' -U '2026-12-03T02:00+05:00' --json",
    "-S '2026-12-04 20:00' --stats",
};

TEST_F(CliBisectionTest, AnOrderedLogShowsWhatTheReadFromTheStartShows) {
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    log += line_at(i, i);
    // Damage inside and outside every range: its notices name the same lines.
    if (i % 1500 == 700) log += "not json\n";
  }
  expect_as_from_start(log, kSelections);
}

TEST_F(CliBisectionTest, ALogOutOfOrderWithinTheSlackShowsTheSame) {
  std::mt19937 random(7);
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    // Up to 40 minutes early or late, under the default slack of an hour.
    const int skew = static_cast<int>(random() % 4800) - 2400;
    log += line_at(i, i, skew);
  }
  expect_as_from_start(log, kSelections);
}

TEST_F(CliBisectionTest, ForgedLinesDoNotSteerTheSearch) {
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    log += line_at(i, i);
    // A forged line from long ago every few hundred lines, a run of forty of them once, and
    // lines from far ahead.
    if (i % 300 == 150) log += line_at(-500000, 900000 + i);
    if (i == 4000) {
      for (int k = 0; k < 40; ++k) log += line_at(-500000, 800000 + k);
    }
    if (i % 1000 == 10) log += line_at(900000, 700000 + i);
  }
  expect_as_from_start(log, kSelections);
}

TEST_F(CliBisectionTest, AnEventFarOutOfOrderIsSeenWithALongSlack) {
  // One event of the range stands among lines from days before it: a read that begins within
  // the file does not see it; a slack as long as the log's span does.
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    log += line_at(i, i);
    if (i == 100) log += line_at(5900, 424242);
  }
  const std::string file = dir_.write("events", log).string();
  const RunResult bisected = lookout({"-S", "2026-12-05 02:00", "-o", "%name_en", file});
  EXPECT_EQ(bisected.out.find("event 424242"), std::string::npos);
  const RunResult whole =
      lookout({"-S", "2026-12-05 02:00", "--slack", "30d", "-o", "%name_en", file});
  EXPECT_NE(whole.out.find("event 424242"), std::string::npos);
  EXPECT_EQ(count(whole.out), count(bisected.out) + 1);
}

}  // namespace
}  // namespace orvex
