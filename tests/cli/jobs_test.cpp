// A listing on worker threads (-j 2, the default) writes what one thread (-j 1) writes:
// the same bytes on standard output and standard error, interleaved the same way, the same
// status; a closed pipe and an interrupt end it as they end one thread.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::RunResult;
using testing::sh;

class CliJobsTest : public LookoutTest {
 protected:
  // Standard output and standard error written to one file, as a terminal shows them.
  std::string interleaved(const std::vector<std::string>& args) {
    std::string script = "\"$0\" \"$@\" >'" + (dir_.path() / "both").string() + "' 2>&1";
    std::vector<std::string> command{"sh", "-c", script, exe()};
    command.insert(command.end(), args.begin(), args.end());
    testing::run(command, env());
    return testing::read_file(dir_.path() / "both");
  }

  // Each row of arguments over `log`, on two and on four workers: the same bytes, notices and
  // status as on one thread.
  void expect_as_on_one_thread(const fs::path& log,
                               const std::vector<std::vector<std::string>>& rows) {
    for (const std::vector<std::string>& args : rows) {
      std::string shown;
      for (const std::string& arg : args) shown += arg + " ";
      SCOPED_TRACE(shown);
      std::vector<std::string> one = args;
      one.insert(one.end(), {"-j", "1", log.string()});
      RunResult single = lookout(one);
      ASSERT_EQ(single.status, 0) << single.err;
      EXPECT_FALSE(single.out.empty());
      for (const char* jobs : {"2", "4"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> several = args;
        several.insert(several.end(), {"-j", jobs, log.string()});
        RunResult workers = lookout(several);
        EXPECT_EQ(workers.status, single.status);
        EXPECT_TRUE(workers.out == single.out) << "standard output differs";
        EXPECT_EQ(workers.err, single.err);
        EXPECT_TRUE(interleaved(several) == interleaved(one)) << "the interleaving differs";
      }
    }
  }
};

TEST_F(CliJobsTest, WorkersWriteWhatOneThreadWrites) {
  // About 1.5 MB: several batches and ranges, damage in each of them, one line longer than a
  // batch.
  fs::path log = dir_.write("events", testing::mixed_log(6000));
  std::string staged = stage("host-report", testing::mixed_log(3000));
  std::string archive = (dir_.path() / "report.tar.gz").string();
  sh("tar -czf " + archive + " -C " + staged + " host-report");

  const std::vector<std::vector<std::string>> rows = {
      {"-a"},
      {"-a", "-m"},
      {"-a", "-r"},
      {"-a", "--json"},
      {"-a", "--iso-date"},
      {"-a", "--color=always"},
      {"-a", "-o", "%id|%PRIORITY|%source|%name_en"},
      {"-a", "-o", "%INPUT %id"},
      {"-a", "-g", "ent 1\\d"},
      {"-a", "--json", "-g", "mount"},
      {"-a", "-p", "crit,err", "-s", "audit"},
      {"-a", "--archive"},
      // An overview's workers read parts of the file themselves.
      {"-a", "--stats"},
      {"-a", "--stats", "--json", "--archive"},
      // The last lines, split at LF alone: a lone CR leaves two events in one damaged line.
      {"-n", "5000"},
      {"-n", "5000", "--json"},
      // Read backwards: a line longer than a block, damage named by its byte offset.
      {"-a", "--reverse"},
      {"-a", "--reverse", "--json"},
      {"-n", "5000", "--reverse", "-m"},
      {"-a", "--last", "2000"},
  };
  for (std::vector<std::string> args : rows) {
    std::string input = log.string();
    if (args.back() == "--archive") {
      args.pop_back();
      input = archive;
    }
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> one = args, two = args;
    one.insert(one.end(), {"-j", "1", input});
    two.insert(two.end(), {"-j", "2", input});
    RunResult single = lookout(one);
    RunResult workers = lookout(two);
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_FALSE(single.out.empty());
    EXPECT_NE(single.err.find("damaged lines skipped"), std::string::npos) << single.err;
    EXPECT_EQ(workers.status, single.status);
    EXPECT_TRUE(workers.out == single.out) << "standard output differs";
    EXPECT_EQ(workers.err, single.err);
    EXPECT_TRUE(interleaved(two) == interleaved(one)) << "the interleaving differs";
  }
}

// A log of `lines` lines, two seconds apart from 2024-03-10T00:00:00+03:00, in the shapes a
// selection has to place: the zone changes from +03:00 to +05:00 a third of the way in and
// back to +03:00 at two thirds, some dates carry no offset and take it from the lines before,
// some are syslog dates without a year, some lines lag by twenty minutes (within the slack)
// and a few run three hours ahead (past it); damage of every kind (not JSON, not UTF-8, an
// unreadable date), events without a date, events without "MSG" that the summary cannot show,
// and CR LF line ends.
std::string timed_log(int lines) {
  std::string log;
  for (int i = 1; i <= lines; ++i) {
    int seconds = 2 * i;
    if (i % 97 == 0) seconds -= 20 * 60;
    if (i % 1000 == 500) seconds += 3 * 3600;
    const int hours = i > lines / 3 && i <= 2 * lines / 3 ? 5 : 3;
    seconds += (hours - 3) * 3600;  // the same instants, told in another zone
    char wall[32];
    std::snprintf(wall, sizeof wall, "2024-03-10T%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    std::string date = std::string("\"ISODATE\": \"") + wall;
    date += i % 10 == 0 ? "\"" : "+0" + std::to_string(hours) + ":00\"";
    if (i % 89 == 0) {
      std::snprintf(wall, sizeof wall, "Mar 10 %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                    seconds % 60);
      date = std::string("\"DATE\": \"") + wall + "\"";
    }
    if (i % 401 == 0) date = "\"ISODATE\": \"2024-13-45T00:00:00\"";
    if (i % 157 == 0) date = "\"note\": \"undated\"";
    std::string name = "Login " + std::to_string(i);
    if (i % 307 == 0) name += " \xff\xfe";
    std::string msg =
        ", \"MSG\": {\"orvex-audit\": {\"type_en\": \"Audit\", \"name_en\": \"" + name + "\"}}";
    if (i % 503 == 0) msg.clear();
    if (i % 211 == 0) {
      log += "-- logger restarted --\n";
      continue;
    }
    log += "{\"id\": \"" + std::to_string(i) + "\", \"PRIORITY\": \"" +
           (i % 7 == 0 ? "err" : "info") + "\", " + date + msg + "}" +
           (i % 13 == 0 ? "\r\n" : "\n");
  }
  return log;
}

// The last lines and time ranges of a log that spans many batches read on worker threads: the
// same bytes, notices and status as on one thread.
TEST_F(CliJobsTest, SelectionsOnWorkersWriteWhatOneThreadWrites) {
  // About 2 MB: eight batches, and large enough for a range to look for where to begin.
  fs::path log = dir_.write("events", timed_log(12000));
  const std::vector<std::vector<std::string>> rows = {
      {"-n", "9000"},
      {"-n", "9000", "-m"},
      {"-n", "11000", "--json"},
      {"-n", "7001", "--utc"},  // its first line takes its zone from the line before
      {"-n", "100000", "-o", "%id|%PRIORITY|%name_en"},
      {"-n", "1"},
      {"-n", "8000", "--stats"},
      {"-n", "8000", "-g", "Login 1\\d"},
      {"-n", "8000", "-w", "PRIORITY=err"},
      // Wall-clock bounds: the range found by bisection, ended by the slack.
      {"-S", "2024-03-10T02:00:00", "-U", "2024-03-10T05:00:00"},
      {"-S", "2024-03-10T02:00:00", "-U", "2024-03-10T05:00:00", "-m"},
      {"-S", "2024-03-10T02:00:00", "-U", "2024-03-10T05:00:00", "--slack", "0"},
      {"-S", "2024-03-10T02:00:00", "-U", "2024-03-10T05:00:00", "--slack", "10min", "--json"},
      {"-S", "2024-03-10T04:30:00", "--utc"},
      {"-U", "2024-03-10T03:00:00", "-o", "%id|%PRIORITY|%name_en"},
      {"-S", "2024-03-10T01:00:00", "-U", "2024-03-10T06:00:00", "--stats"},
      {"-S", "2024-03-10T01:00:00", "-U", "2024-03-10T06:00:00", "-g", "Login 1\\d"},
      {"-S", "2024-03-10", "-w", "PRIORITY=err"},
      // Instant bounds: each date placed by its zone, a zoneless one by the lines before it.
      {"-S", "2024-03-09T23:30:00Z", "-U", "2024-03-10T02:00:00Z"},
      {"-S", "2024-03-10T04:00:00+05:00", "-U", "2024-03-10T05:00:00+03:00", "-m", "--utc"},
  };
  expect_as_on_one_thread(log, rows);
}

// The same log read backwards, newest first.
TEST_F(CliJobsTest, BackwardSelectionsOnWorkersWriteWhatOneThreadWrites) {
  fs::path log = dir_.write("events", timed_log(12000));
  const std::vector<std::vector<std::string>> rows = {
      // Newest first: a zoneless date takes its zone from the lines before it, read back.
      {"-a", "--reverse"},
      {"-a", "--reverse", "-m", "--utc"},
      {"-a", "--reverse", "--json"},
      {"-a", "--reverse", "-o", "%id|%PRIORITY|%name_en"},
      {"-n", "9000", "--reverse"},
      {"-n", "7001", "--reverse", "--utc"},
      {"-S", "2024-03-10T02:00:00", "-U", "2024-03-10T05:00:00", "--reverse"},
      {"-S", "2024-03-10T02:00:00", "-U", "2024-03-10T05:00:00", "--reverse", "--slack", "0"},
      {"-S", "2024-03-10T02:00:00", "-U", "2024-03-10T05:00:00", "--reverse", "--slack", "10min",
       "-m"},
      {"-S", "2024-03-09T23:30:00Z", "-U", "2024-03-10T02:00:00Z", "--reverse", "--utc"},
  };
  expect_as_on_one_thread(log, rows);
}

// The newest matches alone, shown oldest first: the reading stops once they are found, the
// workers a few batches ahead.
TEST_F(CliJobsTest, NewestMatchesOnWorkersAreWhatOneThreadFinds) {
  fs::path log = dir_.write("events", timed_log(12000));
  const std::vector<std::vector<std::string>> rows = {
      {"-a", "--last", "1"},
      {"-a", "--last", "3000", "--utc"},
      {"-a", "--last", "1000", "-g", "Login 1\\d"},
      {"-a", "--last", "500", "-w", "PRIORITY=err", "-m"},
      {"-a", "--last", "100000", "--json"},
      {"-n", "8000", "--last", "300", "--json"},
      {"-S", "2024-03-10T01:00:00", "-U", "2024-03-10T06:00:00", "--last", "2000", "-m"},
      {"-a", "--last", "700", "--reverse"},
  };
  expect_as_on_one_thread(log, rows);
}

// Damage far into the log, after the output has been flushed many times and in batches the
// workers made: each notice lands between the same events as with one thread.
TEST_F(CliJobsTest, NoticesLandBetweenTheSameEvents) {
  std::string text;
  for (int i = 1; i <= 8000; ++i) {
    if (i == 3000 || i == 6000 || i == 6001 || i == 7999) {
      text += "-- logger restarted --\n";
    } else if (i == 4500) {
      text += "{\"id\": \"no message\", \"PRIORITY\": \"info\"}\n";
    } else {
      text += testing::event_line({.id = std::to_string(i), .russian = i % 3 == 0});
    }
  }
  fs::path log = dir_.write("events", text);
  for (const char* layout : {"-r", "-m", "--json"}) {
    SCOPED_TRACE(layout);
    std::string single = interleaved({"-a", layout, "-j", "1", log.string()});
    EXPECT_NE(single.find("line 7999: not JSON"), std::string::npos);
    EXPECT_TRUE(interleaved({"-a", layout, "-j", "2", log.string()}) == single)
        << "the interleaving differs";
  }
}

TEST_F(CliJobsTest, ManyJobsAndBadCounts) {
  fs::path log = dir_.write("events", testing::mixed_log(300));
  RunResult single = lookout({"-a", "-j", "1", log.string()});
  RunResult many = lookout({"-a", "--jobs", "64", log.string()});
  EXPECT_EQ(many.status, 0);
  EXPECT_TRUE(many.out == single.out);
  EXPECT_EQ(many.err, single.err);
  for (const char* count : {"0", "-1", "x"}) {
    SCOPED_TRACE(count);
    RunResult bad = lookout({"-a", "-j", count, log.string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("--jobs"), std::string::npos) << bad.err;
  }
}

TEST_F(CliJobsTest, AClosedPipeEndsTheWorkersQuietly) {
  fs::path log = dir_.write("events", testing::mixed_log(20000));
  for (const char* selection : {"-a", "-a --reverse"}) {
    SCOPED_TRACE(selection);
    RunResult piped =
        testing::run({"bash", "-c",
                      "set -o pipefail; '" + exe() + "' " + selection + " -j 2 -o %id '" +
                          log.string() + "' | head -n 3 >/dev/null"},
                     env());
    EXPECT_EQ(piped.status, 141);
    // The damage notices of what was read before the pipe closed, no error.
    EXPECT_EQ(piped.err.find("rror"), std::string::npos) << piped.err;
  }
}

// Ctrl-C while the writer waits on a full pipe and the workers have batches ready: the run
// ends promptly with the status of SIGINT, its threads with it, the unpacked copy removed.
TEST_F(CliJobsTest, AnInterruptEndsAListingOnWorkers) {
  std::string staged = stage("host-report", testing::mixed_log(20000));
  std::string archive = (dir_.path() / "big.tar.gz").string();
  sh("tar -czf " + archive + " -C " + staged + " host-report");
  const std::string log = dir_.write("events", testing::mixed_log(20000)).string();
  const std::vector<std::vector<std::string>> rows = {
      {"-a", archive},
      {"-n", "19000", log},
      {"-S", "2024-01-15", log},
      {"--reverse", "-a", log},
  };
  for (const std::vector<std::string>& row : rows) {
    SCOPED_TRACE(row[0]);
    std::vector<std::string> args = {"-j", "2", "-m"};
    args.insert(args.end(), row.begin(), row.end());
    testing::Child child(command(args), env());
    ASSERT_FALSE(child.read_lines(10, milliseconds(10000)).empty());
    // Nobody reads further: the pipe fills and the writer blocks.
    std::this_thread::sleep_for(milliseconds(300));
    child.signal(SIGINT);
    RunResult result = child.wait(milliseconds(5000));
    EXPECT_EQ(result.status, 130) << result.err;
  }
  expect_no_viewer_folder();
}

}  // namespace
}  // namespace orvex
