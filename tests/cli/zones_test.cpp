// Time as an instant, end to end: logs of hosts in different zones merged by instant in every
// direction and with -n, under two zones of the viewer; dates shown in UTC or a named zone in
// every layout; the offsets a merge of different zones shows; a forged date in a busy range;
// and the usage errors of the new options.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

using testing::RunResult;

std::string line(const std::string& id, const std::string& date_key, const std::string& date) {
  return "{\"id\":\"" + id + "\",\"PRIORITY\":\"info\",\"" + date_key + "\":\"" + date +
         "\",\"MSG\":{\"kernel\":{\"type_en\":\"Kernel\",\"name_en\":\"Event " + id + "\"}}}\n";
}

std::string iso(const std::string& id, const std::string& date) {
  return line(id, "ISODATE", date);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::string joined(std::vector<std::string> ids, bool reverse = false) {
  if (reverse) ids = {ids.rbegin(), ids.rend()};
  std::string out;
  for (const std::string& id : ids) out += id + "\n";
  return out;
}

class CliZonesTest : public LookoutTest {
 protected:
  // Hosts at +03:00 and +10:00, one in UTC, one writing no offset, one writing only a syslog
  // DATE after one dated line without an offset, and one whose line without an offset follows
  // one at +03:00.
  std::vector<std::string> write_hosts() {
    return {
        dir_.write("a.log",
                   iso("a1", "2026-12-05T08:00:00+03:00") + iso("a2", "2026-12-05T08:30:00+03:00"))
            .string(),
        dir_.write("b.log",
                   iso("b1", "2026-12-05T15:10:00+10:00") + iso("b2", "2026-12-05T15:40:00+10:00"))
            .string(),
        dir_.write("c.log", iso("c1", "2026-12-05T05:20:00Z")).string(),
        dir_.write("d.log", iso("d1", "2026-12-05T05:25:00")).string(),
        dir_.write("e.log",
                   iso("e0", "2026-12-05T05:00:00") + line("e1", "DATE", "Dec  5 05:35:00"))
            .string(),
        dir_.write("f.log",
                   iso("f1", "2026-12-05T08:45:00+03:00") + iso("f2", "2026-12-05T08:50:00"))
            .string(),
    };
  }
};

TEST_F(CliZonesTest, InputsOfManyZonesMergeByInstantInEveryDirection) {
  const std::vector<std::string> hosts = write_hosts();
  struct Zone {
    const char* tz;
    std::vector<std::string> order;
  };
  // The lines without an offset, and the syslog DATE after its dated line, are read in TZ;
  // f2 takes +03:00 from the line before it, whatever TZ is.
  const Zone zones[] = {
      {"UTC", {"a1", "e0", "b1", "c1", "d1", "a2", "e1", "b2", "f1", "f2"}},
      {"Asia/Vladivostok", {"e0", "d1", "e1", "a1", "b1", "c1", "a2", "b2", "f1", "f2"}},
  };
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    const std::vector<std::string> env{std::string("TZ=") + zone.tz};
    for (const char* jobs : {"1", "2"}) {
      std::vector<std::string> args{"-a", "-j", jobs, "-o", "%id"};
      args.insert(args.end(), hosts.begin(), hosts.end());
      RunResult forward = lookout(args, env);
      EXPECT_EQ(forward.out, joined(zone.order));
      EXPECT_EQ(forward.err, "");
      args.insert(args.begin(), "--reverse");
      EXPECT_EQ(lookout(args, env).out, joined(zone.order, true));
    }
    std::vector<std::string> args{"-n", "5", "-o", "%id"};
    args.insert(args.end(), hosts.begin(), hosts.end());
    EXPECT_EQ(lookout(args, env).out,
              joined(std::vector<std::string>(zone.order.end() - 5, zone.order.end())));
    // A bound with a zone is an instant: the events with an offset are the same under either
    // TZ. (A time range reads no syslog DATE: e1 is reported as before.)
    args = {"-S", "2026-12-05T05:10:00Z", "-U", "2026-12-05T05:45:00Z", "-o", "%id"};
    args.insert(args.end(), hosts.begin(), hosts.end());
    const std::string expected = std::string(zone.tz) == "UTC"
                                     ? joined({"b1", "c1", "d1", "a2", "b2", "f1"})
                                     : joined({"b1", "c1", "a2", "b2", "f1"});
    EXPECT_EQ(lookout(args, env).out, expected);
  }
  // One input alone keeps its file order.
  EXPECT_EQ(lookout({"-a", "-o", "%id", hosts[4]}, {"TZ=UTC"}).out, joined({"e0", "e1"}));
}

TEST_F(CliZonesTest, AMergeOfDifferentZonesShowsEachTimesOffset) {
  const std::vector<std::string> hosts = write_hosts();
  RunResult mixed = lookout({"-a", hosts[0], hosts[1]}, {"TZ=UTC"});
  EXPECT_EQ(mixed.out,
            "a.log 05.12.2026 08:00:00 +03:00, info, Kernel, Event a1\n"
            "b.log 05.12.2026 15:10:00 +10:00, info, Kernel, Event b1\n"
            "a.log 05.12.2026 08:30:00 +03:00, info, Kernel, Event a2\n"
            "b.log 05.12.2026 15:40:00 +10:00, info, Kernel, Event b2\n");
  // Inputs of one zone show their times as before; --iso-date already has the offset.
  const std::string same = dir_.write("same.log", iso("s1", "2026-12-05T08:10:00+03:00")).string();
  EXPECT_EQ(lookout({"-a", hosts[0], same}, {"TZ=UTC"}).out,
            "a.log    05.12.2026 08:00:00, info, Kernel, Event a1\n"
            "same.log 05.12.2026 08:10:00, info, Kernel, Event s1\n"
            "a.log    05.12.2026 08:30:00, info, Kernel, Event a2\n");
  EXPECT_EQ(lines_of(lookout({"-a", "--iso-date", hosts[0], hosts[1]}, {"TZ=UTC"}).out)[0],
            "a.log 2026-12-05T08:00:00+03:00, info, Kernel, Event a1");
  // The zone of a compressed log or a stream is not known before the listing: offsets shown.
  const std::string packed = hosts[1] + ".gz";
  ASSERT_EQ(testing::run({"sh", "-c", "gzip -c '" + hosts[1] + "' >'" + packed + "'"}).status, 0);
  EXPECT_EQ(lookout({"-a", hosts[0], packed}, {"TZ=UTC"}).out,
            "a.log    05.12.2026 08:00:00 +03:00, info, Kernel, Event a1\n"
            "b.log.gz 05.12.2026 15:10:00 +10:00, info, Kernel, Event b1\n"
            "a.log    05.12.2026 08:30:00 +03:00, info, Kernel, Event a2\n"
            "b.log.gz 05.12.2026 15:40:00 +10:00, info, Kernel, Event b2\n");
}

TEST_F(CliZonesTest, LastContextAndRowsTakeTheMergeByInstantAndShowItsZone) {
  const std::vector<std::string> hosts = write_hosts();
  const std::vector<std::string> two{hosts[0], hosts[1]};  // +03:00 and +10:00
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Row> rows = {
      // The newest two by instant, read backwards, shown oldest first (newest first reversed).
      {{"--last", "2", "-o", "%id"}, "a2\nb2\n"},
      {{"--last", "2", "--reverse", "-o", "%id"}, "b2\na2\n"},
      {{"--last", "1", "--utc", "-o", "%id %ISODATE"}, "b2 2026-12-05T05:40:00+00:00\n"},
      // Context around a2 is its neighbours in time, from the other host.
      {{"-w", "id=a2", "-C", "1"},
       "b.log 05.12.2026 15:10:00 +10:00, info, Kernel, Event b1\n"
       "a.log 05.12.2026 08:30:00 +03:00, info, Kernel, Event a2\n"
       "b.log 05.12.2026 15:40:00 +10:00, info, Kernel, Event b2\n"},
      {{"-w", "id=a2", "-B", "1", "--utc", "-o", "%id %ISODATE"},
       "b1 2026-12-05T05:10:00+00:00\na2 2026-12-05T05:30:00+00:00\n"},
      // Rows are read by programs: a date in another zone keeps its offset.
      {{"--csv", "--fields", "id,ISODATE", "--utc"},
       "id,ISODATE\r\na1,2026-12-05T05:00:00+00:00\r\nb1,2026-12-05T05:10:00+00:00\r\n"
       "a2,2026-12-05T05:30:00+00:00\r\nb2,2026-12-05T05:40:00+00:00\r\n"},
      {{"--tsv", "--fields", "ISODATE,id", "--tz", "Asia/Tokyo", "--reverse"},
       "ISODATE\tid\n2026-12-05T14:40:00+09:00\tb2\n2026-12-05T14:30:00+09:00\ta2\n"
       "2026-12-05T14:10:00+09:00\tb1\n2026-12-05T14:00:00+09:00\ta1\n"},
      // Without a zone asked for, a cell holds the stored text, offset and all.
      {{"--csv", "--fields", "id,ISODATE"},
       "id,ISODATE\r\na1,2026-12-05T08:00:00+03:00\r\nb1,2026-12-05T15:10:00+10:00\r\n"
       "a2,2026-12-05T08:30:00+03:00\r\nb2,2026-12-05T15:40:00+10:00\r\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args{"-a"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), two.begin(), two.end());
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    RunResult result = lookout(args, {"TZ=Europe/Berlin"});
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  // A DATE beside an ISODATE takes its zone from it.
  const std::string both =
      dir_.write("both.log",
                 "{\"PRIORITY\":\"info\",\"ISODATE\":\"2026-12-05T08:00:00+03:00\",\"DATE\":"
                 "\"Dec  5 08:00:00\",\"MSG\":{\"kernel\":{\"type_en\":\"Kernel\"}}}\n")
          .string();
  EXPECT_EQ(lookout({"-a", "--csv", "--fields", "DATE", "--utc", both}).out,
            "DATE\r\n2026-12-05T05:00:00+00:00\r\n");
}

TEST_F(CliZonesTest, CountsByHostMeasureTimeBetweenInstants) {
  auto host = [](const std::string& name, const std::string& date) {
    return "{\"PRIORITY\":\"info\",\"HOST\":\"" + name + "\",\"ISODATE\":\"" + date +
           "\",\"MSG\":{\"kernel\":{\"type_en\":\"Kernel\",\"name_en\":\"E\"}}}\n";
  };
  // One host's events in a UTC log and in a +03:00 one: half an hour apart, though their wall
  // clocks are three and a half hours apart. (The summary refuses "Z": +00:00 here.)
  const std::string utc = dir_.write("utc.log", host("h", "2026-12-05T05:00:00+00:00")).string();
  const std::string msk = dir_.write("msk.log", host("h", "2026-12-05T08:30:00+03:00")).string();
  RunResult json = lookout({"-a", "--stats", "--by", "HOST", "--json", utc, msk}, {"TZ=UTC"});
  EXPECT_NE(json.out.find("\"first\":\"2026-12-05T05:00:00.000000+00:00\",\"last\":\"2026-12-"
                          "05T08:30:00.000000+03:00\",\"longest_silence_seconds\":1800,"),
            std::string::npos)
      << json.out;
  RunResult text = lookout({"-a", "--stats", "--by", "HOST", utc, msk}, {"TZ=UTC"});
  EXPECT_NE(text.out.find("  h           2  100.0%  05.12.2026 05:00 +00:00  05.12.2026 08:30 "
                          "+03:00  30m00s   "),
            std::string::npos)
      << text.out;
  // The time since the last event of a host ten hours east, read on a UTC machine: from its
  // instant, not from its wall clock, which lies ahead of the viewer's.
  const std::time_t then = std::time(nullptr) - 3 * 3600 + 10 * 3600;
  std::tm wall{};
  gmtime_r(&then, &wall);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S+10:00", &wall);
  const std::string east = dir_.write("east.log", host("e", date)).string();
  json = lookout({"-a", "--stats", "--by", "HOST", "--json", east}, {"TZ=UTC"});
  const std::size_t at = json.out.find("\"since_last_seconds\":");
  ASSERT_NE(at, std::string::npos) << json.out;
  const long since = std::stol(json.out.substr(at + 21));
  EXPECT_GE(since, 3 * 3600);
  EXPECT_LT(since, 3 * 3600 + 600);
}

TEST_F(CliZonesTest, ARangeIsReversedByInstantsWhenBothBoundsNameOne) {
  const std::string log = dir_.write("events", iso("1", "2026-12-05T05:00:00Z")).string();
  // 10:00 at +10:00 is midnight UTC: before 05:00 UTC, though its wall clock is later.
  RunResult fine = lookout(
      {"-S", "2026-12-05T10:00+10:00", "-U", "2026-12-05T05:00Z", "-o", "%id", log}, {"TZ=UTC"});
  EXPECT_EQ(fine.out, "1\n");
  EXPECT_EQ(fine.status, 0);
  RunResult reversed =
      lookout({"-S", "2026-12-05T06:00Z", "-U", "2026-12-05T10:00+10:00", log}, {"TZ=UTC"});
  EXPECT_EQ(reversed.status, 2);
  EXPECT_NE(reversed.err.find("the range is reversed"), std::string::npos) << reversed.err;
}

TEST_F(CliZonesTest, UtcAndNamedZonesInEveryLayout) {
  const std::string log =
      dir_.write("events",
                 "{\"id\":\"1\",\"PRIORITY\":\"info\",\"ISODATE\":"
                 "\"2026-12-05T08:15:30.250000+03:00\",\"DATE\":\"Dec  5 08:15:30\","
                 "\"MSG\":{\"kernel\":{\"type_en\":\"Kernel\",\"name_en\":\"E\"}}}\n")
          .string();
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Row> rows = {
      {{"-a", "--utc"}, "05.12.2026 05:15:30, info, Kernel, E\n"},
      {{"-a", "--tz", "Asia/Vladivostok"}, "05.12.2026 15:15:30, info, Kernel, E\n"},
      {{"-a", "--utc", "--iso-date"}, "2026-12-05T05:15:30.250000+00:00, info, Kernel, E\n"},
      {{"-a", "--tz", "America/New_York", "-o", "%ISODATE|%DATE"},
       "2026-12-05T00:15:30.250000-05:00|Dec  5 00:15:30\n"},
      {{"-a", "--utc", "-r"},
       "id:       1\nPRIORITY: info\nISODATE:  2026-12-05T05:15:30.250000+00:00\n"
       "DATE:     Dec  5 05:15:30\nsource:   kernel\ntype_en:  Kernel\nname_en:  E\n\n"},
      // JSON lines are the stored lines, offsets and all.
      {{"-a", "--utc", "--json"},
       "{\"id\":\"1\",\"PRIORITY\":\"info\",\"ISODATE\":\"2026-12-05T08:15:30.250000+03:00\","
       "\"DATE\":\"Dec  5 08:15:30\",\"MSG\":{\"kernel\":{\"type_en\":\"Kernel\",\"name_en\":"
       "\"E\"}}}\n"},
      // Without either, the stored wall clock, as before.
      {{"-a"}, "05.12.2026 08:15:30, info, Kernel, E\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.push_back(log);
    SCOPED_TRACE(args[1]);
    RunResult result = lookout(args, {"TZ=Europe/Berlin"});
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  // The overview counts in the zone asked for, and its JSON dates carry their offsets.
  RunResult stats = lookout({"-a", "--stats", "--json", "--utc", log}, {"TZ=Europe/Berlin"});
  EXPECT_NE(stats.out.find("\"first\":\"2026-12-05T05:15:30.250000+00:00\""), std::string::npos)
      << stats.out;
  EXPECT_NE(stats.out.find("\"start\":\"2026-12-05T05:00:00+00:00\""), std::string::npos)
      << stats.out;
  stats = lookout({"-a", "--stats", "--json", log}, {"TZ=Europe/Berlin"});
  EXPECT_NE(stats.out.find("\"first\":\"2026-12-05T08:15:30.250000+03:00\""), std::string::npos)
      << stats.out;
  EXPECT_NE(stats.out.find("\"start\":\"2026-12-05T08:00:00+03:00\""), std::string::npos)
      << stats.out;
  EXPECT_NE(lookout({"-a", "--stats", "--tz", "Asia/Tokyo", log}).out.find("05.12.2026 14:15:30"),
            std::string::npos);
}

TEST_F(CliZonesTest, DatesInAZoneAreTheSameOnOneThreadAndOnSeveral) {
  // Long enough for many batches: lines at +10:00, each third without an offset (read at
  // +10:00 from the line before it), a run without any near the end (read in TZ).
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    char date[48];
    std::snprintf(date, sizeof date, "2026-12-05T%02d:%02d:%02d%s", i / 3600 % 24, i / 60 % 60,
                  i % 60, i % 3 == 2 ? "" : "+10:00");
    text += iso(std::to_string(i), date) + (i % 1000 == 999 ? "not json\n" : "");
  }
  const std::string log = dir_.write("events", text).string();
  for (const std::vector<std::string>& layout : std::vector<std::vector<std::string>>{
           {"--utc"}, {"--tz", "Europe/Berlin", "-m"}, {"--utc", "--stats", "--json"}}) {
    SCOPED_TRACE(layout.back());
    std::vector<std::string> args{"-a"};
    args.insert(args.end(), layout.begin(), layout.end());
    args.push_back(log);
    args.insert(args.begin(), {"-j", "1"});
    RunResult one = lookout(args, {"TZ=America/New_York"});
    args[1] = "2";
    RunResult two = lookout(args, {"TZ=America/New_York"});
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.err, two.err);
  }
  const std::vector<std::string> lines =
      lines_of(lookout({"-a", "--utc", "-o", "%id %ISODATE", log}).out);
  ASSERT_EQ(lines.size(), 6000u);
  EXPECT_EQ(lines[2], "2 2026-12-04T14:00:02+00:00") << "its zone from the line before";
}

TEST_F(CliZonesTest, AForgedDateInABusyRangeHidesNothingAndIsSaidOnce) {
  std::string text;
  for (int minute = 0; minute < 30; ++minute) {
    char date[40];
    std::snprintf(date, sizeof date, "2026-12-05T10:%02d:00+03:00", minute);
    text += iso(std::to_string(minute), date);
    if (minute == 10 || minute == 20) {
      for (int n = 0; n < (minute == 10 ? 1 : 3); ++n) {
        text += iso("forged", "2099-12-31T23:59:59+03:00");
      }
    }
  }
  const std::string log = dir_.write("events", text).string();
  const std::vector<std::string> range{"-S", "2026-12-05 10:00", "-U", "2026-12-05 10:29", "-o",
                                       "%id"};
  std::vector<std::string> args = range;
  args.push_back(log);
  RunResult shown = lookout(args);
  EXPECT_EQ(lines_of(shown.out).size(), 30u);
  EXPECT_EQ(shown.err,
            "orvex-lookout: '" + log +
                "', line 12: dated '2099-12-31T23:59:59+03:00', outside the time range, yet lines "
                "inside the range follow it (the log is out of time order there)\n");
  EXPECT_EQ(shown.status, 0);
  args.insert(args.begin(), "--reverse");
  EXPECT_EQ(lines_of(lookout(args).out).size(), 30u);
  args = range;
  args.insert(args.end(), {"--slack", "0", log});
  RunResult old_rule = lookout(args);
  EXPECT_EQ(lines_of(old_rule.out).size(), 11u) << "the first line past the range ends it";
  EXPECT_EQ(old_rule.err, "");
}

TEST_F(CliZonesTest, UsageErrorsOfTheNewOptions) {
  const std::string log = dir_.write("events", iso("1", "2026-12-05T08:00:00+03:00")).string();
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{"--tz", "Mars/Olympus", log},
       "unknown time zone 'Mars/Olympus': write a name of the time-zone database, e.g. "
       "Europe/Berlin or UTC"},
      {{"--tz", "../../etc/passwd", log}, "unknown time zone '../../etc/passwd'"},
      {{"--utc", "--tz", "UTC", log},
       "--utc and --tz both choose the zone dates are shown in: give one of them"},
      {{"--slack", "soon", log}, "bad --slack duration 'soon'"},
      {{"--slack", "-1h", log}, "bad --slack duration '-1h'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    RunResult result = lookout(row.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace orvex
