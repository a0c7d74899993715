// A hostile or damaged log can neither blind nor hijack its reader: text from the log never
// reaches the terminal as a control, in any layout; a damaged line is skipped and reported on
// standard error, and every later event is still shown with the status of a clean run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::event_line;
using testing::RunResult;

class CliDamageTest : public LookoutTest {};

const std::string kHostileName =
    R"(evil\u001b]0;pwned\u0007\r\n15.01.2024 10:00:00, crit, Audit, forged \u009b31m \u202egnp)";

std::string hostile_line() {
  return R"({"id": "h", "PRIORITY": "crit\u001b[2J", "ISODATE": "2024-01-15T10:00:01", )"
         R"("MSG": {"orvex-audit": {"type_en": "Audit\t", "name_en": ")" +
         kHostileName +
         R"("}}})"
         "\n";
}

// The hostile-content table: what a log or a command line holds reaches the terminal escaped,
// in every layout and every message. The colour sequences are ours alone: a value that wraps
// itself in them is escaped like any other, with colour or without.
TEST_F(CliDamageTest, LogTextNeverDrivesTheTerminal) {
  const std::string safe_name =
      R"(evil\x1b]0;pwned\x07\r\n15.01.2024 10:00:00, crit, Audit, forged \u009b31m \u202egnp)";
  // A file name a glob can pick up: it sets the clipboard and turns the text around.
  const std::string evil = "sos-\x1b]52;c;cHduZWQ=\x07\xe2\x80\x8f";
  const std::string safe_evil = R"(sos-\x1b]52;c;cHduZWQ=\x07\u200f)";
  const std::string spoofed =
      R"({"id": "s", "PRIORITY": "\u001b[91mcrit\u001b[0m", "ISODATE": "2024-01-15T10:00:01", )"
      R"("MSG": {"orvex-audit": {"type_en": "Audit", "name_en": "\u001b[93mwarning\u001b[0m"}}})"
      "\n";
  const std::string grey_sep = "\x1b[90m, \x1b[0m";
  fs::path log = dir_.write("events", hostile_line());
  fs::path spoof = dir_.write("spoof", spoofed);
  fs::path good = dir_.write("good", event_line({.id = "1"}));
  // Marks that turn text around or hide it, alike in a plain value, a list and a map.
  fs::path marks =
      dir_.write("marks",
                 "{\"PRIORITY\": \"info\", \"v\": \"a\xe2\x80\x8f"
                 "b\xd8\x9c\", "
                 "\"l\": [\"a\xe2\x80\x8e\"], \"m\": {\"\xe2\x80\x8b\": \"\xf3\xa0\x81\x81\"}, "
                 "\"MSG\": {\"k\": {}}}\n");
  fs::create_directory(dir_.path() / (evil + ".d"));
  dir_.write(evil + ".tgz", "not an archive");
  dir_.write(evil + ".log", "not json\n");
  const std::string at = dir_.path().string() + "/";
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
    int status = 0;
  };
  const std::vector<Row> rows = {
      {{"-a", log.string()}, "15.01.2024 10:00:01, crit\\x1b[2J, Audit\\t, " + safe_name + "\n"},
      {{"-a", "--color=always", log.string()},
       "\x1b[90m15.01.2024 10:00:01\x1b[0m\x1b[90m, \x1b[0mcrit\\x1b[2J\x1b[90m, "
       "\x1b[0m\x1b[90mAudit\\t\x1b[0m\x1b[90m, \x1b[0m" +
           safe_name + "\n"},
      {{"-a", "-o", "%PRIORITY|%name_en", log.string()}, "crit\\x1b[2J|" + safe_name + "\n"},
      {{"-a", "-r", log.string()},
       "id:       h\nPRIORITY: crit\\x1b[2J\nISODATE:  2024-01-15T10:00:01\n"
       "source:   audit\ntype_en:  Audit\\t\nname_en:  " +
           safe_name + "\n\n"},
      {{"-a", "-m", "--iso-date", log.string()},
       "Id:       h\nPriority: crit\\x1b[2J\nIsodate:  2024-01-15T10:00:01\n"
       "Source:   audit\nType_en:  Audit\\t\nName_en:  " +
           safe_name + "\n\n"},
      // Values wrapped in the viewer's own colours.
      {{"-a", "--no-color", spoof.string()},
       "15.01.2024 10:00:01, \\x1b[91mcrit\\x1b[0m, Audit, \\x1b[93mwarning\\x1b[0m\n"},
      {{"-a", "--color=always", spoof.string()},
       "\x1b[90m15.01.2024 10:00:01\x1b[0m" + grey_sep + "\\x1b[91mcrit\\x1b[0m" + grey_sep +
           "\x1b[90mAudit\x1b[0m" + grey_sep + "\\x1b[93mwarning\\x1b[0m\n"},
      {{"-a", "-r", spoof.string()},
       "id:       s\nPRIORITY: \\x1b[91mcrit\\x1b[0m\nISODATE:  2024-01-15T10:00:01\n"
       "source:   audit\ntype_en:  Audit\nname_en:  \\x1b[93mwarning\\x1b[0m\n\n"},
      {{"-a", "--color=always", "-o", "%PRIORITY", spoof.string()}, "\\x1b[91mcrit\\x1b[0m\n"},
      {{"-a", "-r", marks.string()},
       "PRIORITY: info\nv:        a\\u200fb\\u061c\nl:        ['a\\u200e']\n"
       "m:        {'\\u200b': '\\u{e0041}'}\nsource:   k\n\n"},
      // Names from the command line, with one input and with several.
      {{"-a", at + evil + ".tar.xz"},
       "",
       "orvex-lookout: No such file: " + at + safe_evil + ".tar.xz\n",
       1},
      {{"-a", good.string(), at + evil},
       "",
       "orvex-lookout: No such file: " + at + safe_evil + "\n",
       1},
      {{"-a", at + evil + ".d"},
       "",
       "orvex-lookout: no event log named 'events' below '" + at + safe_evil + ".d'\n",
       1},
      {{"-a", good.string(), at + evil + ".d"},
       "",
       "orvex-lookout: no event log named 'events' below '" + at + safe_evil + ".d'\n",
       1},
      {{"-a", at + evil + ".tgz"},
       "",
       "orvex-lookout: Unpacking failed: Unsupported format or corrupted file (cannot read "
       "archive '" +
           at + safe_evil + ".tgz': Unrecognized archive format)\n",
       1},
      {{"-a", good.string(), at + evil + ".tgz"},
       "good                                 15.01.2024 10:00:00, info, Audit, Login 1\n",
       "orvex-lookout: '" + at + safe_evil +
           ".tgz' left out: Unpacking failed: Unsupported format or corrupted file (cannot "
           "read archive '" +
           at + safe_evil + ".tgz': Unrecognized archive format)\n",
       1},
      {{"-a", at + evil + ".log"},
       "",
       "orvex-lookout: '" + at + safe_evil +
           ".log', line 1: not JSON; skipped\n"
           "orvex-lookout: 1 damaged line skipped (first at line 1)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    RunResult result = lookout(row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
  }
}

// One table of damaged lines, each between two good events: the good ones show, the damaged
// one is named on standard error with its line and why, and the status stays 0.
TEST_F(CliDamageTest, DamagedLinesAreReportedAndSkipped) {
  struct Row {
    std::string name, line, why;
    std::vector<std::string> args = {"-a"};
  };
  const std::string dated = R"("ISODATE": "2024-01-15T10:00:00")";
  const std::vector<Row> rows = {
      {"not JSON", "{\"id\": \"x\", \"PRIORITY\": \"info\"", "not JSON"},
      {"a list", "[1, 2, 3]", "not a JSON object"},
      {"no MSG", "{\"id\": \"x\", \"PRIORITY\": \"info\", " + dated + "}",
       "cannot be shown: the event has no field 'MSG'"},
      {"MSG a text", "{\"PRIORITY\": \"info\", " + dated + ", \"MSG\": \"text\"}",
       "cannot be shown: field 'MSG' holds text 'text', not a mapping"},
      {"MSG empty", "{\"PRIORITY\": \"info\", " + dated + ", \"MSG\": {}}",
       "cannot be shown: field 'MSG' is an empty mapping: it names no message"},
      {"Latin-1 byte", "{\"PRIORITY\": \"info\", \"name\": \"caf\xe9\"}",
       "not valid UTF-8 (byte 34 of the line)"},
      {"summary date",
       R"({"PRIORITY": "info", "ISODATE": "2024-01-15T10:00:00Z", "MSG": {"k": {}}})",
       "cannot be shown: field 'ISODATE': "},
      {"range date",
       R"({"PRIORITY": "info", "ISODATE": "2024-13-01", "MSG": {"k": {}}})",
       "unreadable date '2024-13-01'",
       {"-S", "2024-01-01"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path log =
        dir_.write("events", event_line({.id = "1"}) + row.line + "\n\n" + event_line({.id = "2"}));
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", "%id", log.string()});
    if (row.name == "summary date") args = {"-a", log.string()};
    RunResult result = lookout(args);
    if (row.name == "summary date") {
      EXPECT_EQ(result.out,
                "15.01.2024 10:00:00, info, Audit, Login 1\n"
                "15.01.2024 10:00:00, info, Audit, Login 2\n");
    } else {
      EXPECT_EQ(result.out, "1\n2\n");
    }
    const std::string notice = "orvex-lookout: '" + log.string() + "', line 2: " + row.why;
    EXPECT_EQ(result.err.rfind(notice, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("orvex-lookout: 1 damaged line skipped (first at line 2)\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(CliDamageTest, ALogOfDamageOnlyListsAFewAndCountsTheRest) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "garbage " + std::to_string(i) + "\n";
  fs::path log = dir_.write("events", text);
  RunResult result = lookout({"-a", log.string()});
  EXPECT_EQ(result.out, "");
  std::string expected;
  for (int line = 1; line <= 5; ++line) {
    expected += "orvex-lookout: '" + log.string() + "', line " + std::to_string(line) +
                ": not JSON; skipped\n";
  }
  // A file none of whose lines is an event is no log: the run fails, naming it.
  expected +=
      "orvex-lookout: further damaged lines are counted, not listed\n"
      "orvex-lookout: 12 damaged lines skipped (first at line 1)\n"
      "orvex-lookout: no line of '" +
      log.string() + "' is an event\n";
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(result.status, 1);

  // The bundled log holds two lines that are not JSON among blank ones: every event shows.
  RunResult bundled = lookout({"-a", "-o", "%PRIORITY", EXAMPLES_DIR "/events"});
  EXPECT_EQ(std::count(bundled.out.begin(), bundled.out.end(), '\n'), 398);
  EXPECT_NE(bundled.err.find("2 damaged lines skipped (first at line 121)"), std::string::npos)
      << bundled.err;
  EXPECT_EQ(bundled.status, 0);
}

// A crash leaves a line cut off and blocks of zeros, and the logger goes on after them: the run
// of NUL bytes ends the broken line, which is reported, and the event after it shows, in every
// way of reading the log. Zeros where a whole line should be are reported too.
TEST_F(CliDamageTest, ARunOfNulBytesEndsTheBrokenLine) {
  const std::string broken = event_line({.id = "2"}).substr(0, 40) + std::string(5000, '\0');
  const std::string log_text = event_line({.id = "1"}) + broken + event_line({.id = "3"}) +
                               std::string(3, '\0') + event_line({.id = "4"});
  const std::string hole_at = std::to_string(log_text.rfind(std::string(3, '\0')));
  fs::path log = dir_.write("events", log_text);
  fs::path rotated = dir_.write("set/events.1", log_text);
  dir_.write("set/events", event_line({.id = "5"}));
  const std::string forward = "orvex-lookout: '" + log.string() + "', line 2: not JSON; skipped\n" +
                              "orvex-lookout: '" + log.string() + "', line 4: not JSON; skipped\n" +
                              "orvex-lookout: 2 damaged lines skipped (first at line 2)\n";
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"-a", "-j", "1"}, "1\n3\n4\n", forward},
      {{"-a", "-j", "2"}, "1\n3\n4\n", forward},
      {{"-S", "2024-01-01", "-U", "2024-12-31"}, "1\n3\n4\n", forward},
      {{"-a", "--reverse"},
       "4\n3\n1\n",
       "orvex-lookout: '" + log.string() + "', byte " + hole_at + ": not JSON; skipped\n" +
           "orvex-lookout: '" + log.string() + "', byte " +
           std::to_string(event_line({.id = "1"}).size()) + ": not JSON; skipped\n" +
           "orvex-lookout: 2 damaged lines skipped (first at byte " + hole_at + ")\n"},
      {{"-n", "3"},
       "3\n4\n",
       "orvex-lookout: '" + log.string() + "', byte " + hole_at + ": not JSON; skipped\n" +
           "orvex-lookout: 1 damaged line skipped (first at byte " + hole_at + ")\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", "%id", log.string()});
    RunResult result = lookout(args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, 0);
  }
  // JSON lines and an overview take the same events; a rotated file with the holes is read alike.
  RunResult json = lookout({"-a", "--json", log.string()});
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3);
  EXPECT_NE(json.out.find("\"id\":\"3\""), std::string::npos) << json.out;
  RunResult stats = lookout({"-a", "--stats", "--json", log.string()});
  EXPECT_NE(stats.out.find("\"events\":3"), std::string::npos) << stats.out;
  RunResult set = lookout({"-a", "--rotated", "-o", "%id", (dir_.path() / "set/events").string()});
  EXPECT_EQ(set.out, "1\n3\n4\n5\n");
  EXPECT_NE(set.err.find("'" + rotated.string() + "', line 2: not JSON"), std::string::npos)
      << set.err;

  // A follower resynchronises too, on what is appended while it waits.
  fs::path followed = dir_.write("followed", event_line({.id = "1"}));
  testing::Child child(command({"-f", "-a", "-o", "%id", followed.string()}),
                       env({"ORVEX_LOOKOUT_POLL_MS=20"}));
  EXPECT_EQ(child.read_lines(1, std::chrono::milliseconds(5000)), "1\n");
  testing::append_file(followed, broken + event_line({.id = "3"}));
  EXPECT_EQ(child.read_lines(2, std::chrono::milliseconds(5000)), "1\n3\n");
  child.signal(SIGINT);
  RunResult followed_result = child.wait();
  EXPECT_NE(followed_result.err.find("line 2: not JSON"), std::string::npos) << followed_result.err;
  EXPECT_EQ(followed_result.status, 0);
}

// A file of which no line read is an event (a few at least, all damaged) ends the run with an
// error naming it, whatever the selection and the filters; a log with damage, a short read, or
// a file of blank lines does not.
TEST_F(CliDamageTest, AFileOfNoEventIsAnError) {
  fs::path text = dir_.write("passwd",
                             "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1\nbin:x:2:2\n"
                             "sys:x:3:3\n");
  fs::path damaged = dir_.write("damaged", "a\nb\nc\n" + event_line({.id = "1"}) + "d\n");
  fs::path blank = dir_.write("blank", "\n\n  \n\n");
  const std::string error = "orvex-lookout: no line of '" + text.string() + "' is an event\n";
  struct Row {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Row> rows = {
      {{"-a", text.string()}, 1},
      {{text.string()}, 1},  // today's events: no line is dated, none is reported, all count
      {{"-S", "2024-01-01", "-U", "2024-01-02", text.string()}, 1},
      {{"-a", "-p", "crit", "-s", "audit", text.string()}, 1},
      {{"-a", "--stats", text.string()}, 1},
      {{"-a", "--reverse", text.string()}, 1},
      {{"-n", "3", text.string()}, 1},
      {{"-n", "2", text.string()}, 0},  // two lines are too few to tell
      {{"-a", damaged.string()}, 0},
      {{"-a", "-p", "emerg", damaged.string()}, 0},  // an event the filter rejects is one too
      {{"-a", blank.string()}, 0},
      {{"-a", "-o", "%id", damaged.string(), text.string()}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    RunResult result = lookout(row.args);
    EXPECT_EQ(result.status, row.status) << result.err;
    const bool ends_with_error =
        result.err.size() >= error.size() &&
        result.err.compare(result.err.size() - error.size(), error.size(), error) == 0;
    EXPECT_EQ(ends_with_error, row.status == 1) << result.err;
  }
  // The events of the other inputs are shown before the error.
  EXPECT_EQ(lookout({"-a", "-o", "%id", damaged.string(), text.string()}).out, "1\n");
}

// Damage notices and counts cover the lines the selection reads: of a range, the lines from
// its first dated line to its last (to the end of the file when nothing dated follows), read
// forwards, backwards or across rotated files; all lines for --all, whatever the filters; the
// last lines for --count. --stats counts what the listing reports.
TEST_F(CliDamageTest, NoticesCoverTheLinesOfTheSelection) {
  auto at = [](const std::string& id, const std::string& day) {
    return event_line({.id = id, .isodate = "2024-01-" + day + "T10:00:00"});
  };
  // Line 1 and 3 lie before the range 02..03, 5 inside, 7 between its last event and the
  // next day's, 9 after everything; 10 has a date no one can read.
  const std::string text =
      "garbage 1\n" + at("d1", "01") + "garbage 3\n" + at("d2", "02") + "garbage 5\n" +
      at("d3", "03") + "garbage 7\n" + at("d4", "04") + "garbage 9\n" +
      R"({"id": "u", "PRIORITY": "info", "ISODATE": "2024-99-99", "MSG": {"x": {}}})" + "\n";
  fs::path log = dir_.write("events", text);
  // The same log as a rotated set: its first half in events.1.
  const std::size_t half = text.find("garbage 5");
  dir_.write("rot/events.1", text.substr(0, half));
  fs::path rotated = dir_.write("rot/events", text.substr(half));
  struct Row {
    std::vector<std::string> selection;
    std::vector<int> lines;  // of the notices, forwards
  };
  const std::vector<Row> rows = {
      {{"-S", "2024-01-02", "-U", "2024-01-03"}, {5}},
      {{"-S", "2024-01-02", "-U", "2024-01-02"}, {}},
      {{"-S", "2024-01-02"}, {5, 7, 9, 10}},
      {{"-U", "2024-01-01"}, {}},
      {{"-U", "2024-01-02"}, {3}},
      {{"-S", "2024-01-05"}, {}},
      {{"-a"}, {1, 3, 5, 7, 9}},
      {{"-a", "-p", "crit"}, {1, 3, 5, 7, 9}},
      {{"-a", "-s", "nothing", "-g", "x"}, {1, 3, 5, 7, 9}},
      {{"-n", "4"}, {7, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.selection));
    std::vector<std::string> args = row.selection;
    args.insert(args.end(), {"-o", "%id", log.string()});
    RunResult forward = lookout(args);
    std::string expected;
    for (int line : row.lines) {
      expected += "orvex-lookout: '" + log.string() + "', line " + std::to_string(line) + ": " +
                  (line == 10 ? "unreadable date '2024-99-99'" : "not JSON") + "; skipped\n";
    }
    if (!row.lines.empty()) {
      expected += "orvex-lookout: " + std::to_string(row.lines.size()) + " damaged line" +
                  (row.lines.size() > 1 ? "s" : "") + " skipped (first at line " +
                  std::to_string(row.lines.front()) + ")\n";
    }
    // The last lines are read from the end: their notices say where by byte.
    if (row.selection.front() != "-n") {
      EXPECT_EQ(forward.err, expected);
    }
    EXPECT_EQ(forward.status, 0);

    const std::string count =
        row.lines.empty() ? "" : std::to_string(row.lines.size()) + " damaged line";
    auto reports_the_same = [&](const RunResult& run, const char* how) {
      SCOPED_TRACE(how);
      EXPECT_EQ(run.status, 0) << run.err;
      if (count.empty()) {
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_NE(run.err.find("orvex-lookout: " + count), std::string::npos) << run.err;
      }
    };
    std::vector<std::string> backwards = args;
    backwards.push_back("--reverse");
    reports_the_same(lookout(backwards), "--reverse");
    std::vector<std::string> overview = row.selection;
    overview.insert(overview.end(), {"--stats", "--json", log.string()});
    RunResult stats = lookout(overview);
    EXPECT_NE(stats.out.find("\"damaged_lines_skipped\":" + std::to_string(row.lines.size())),
              std::string::npos)
        << stats.out;
    if (row.selection.front() != "-n") {  // the last lines of a set are its own file's
      for (bool reverse : {false, true}) {
        std::vector<std::string> set = row.selection;
        set.insert(set.end(), {"--rotated", "-o", "%id", rotated.string()});
        if (reverse) set.push_back("--reverse");
        reports_the_same(lookout(set), reverse ? "--rotated --reverse" : "--rotated");
      }
    }
  }
}

// A line far longer than any event costs no more memory than the limit: it is skipped.
TEST_F(CliDamageTest, AnEndlessLineIsSkippedInBoundedMemory) {
  fs::path log = dir_.write("events", event_line({.id = "1"}) + std::string(17 << 20, 'x') + "\n" +
                                          event_line({.id = "2"}));
  RunResult result = lookout({"-a", "-o", "%id", log.string()});
  EXPECT_EQ(result.out, "1\n2\n");
  EXPECT_NE(result.err.find("line 2: longer than 16 MiB; skipped"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace orvex
