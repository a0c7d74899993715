// How a run prints the events it shows: the summary line, -m, -r, -o, --iso-date, the
// localised names and colour, also as decided on a real terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::event_line;
using testing::RunResult;

// Adds nothing to LookoutTest: each test writes its log into dir_ and runs the viewer through
// lookout or lookout_on_terminal.
class CliLayoutsTest : public LookoutTest {};

TEST_F(CliLayoutsTest, LayoutsFiltersAndColour) {
  // Three events, all with localised names. The first carries milliseconds and a +03:00 offset,
  // yet the summary shows only 10:20:30. The second is under the key "kernel" and the third under
  // "orvex-net-fw", which %source shows as "net".
  fs::path log = dir_.write("events", event_line({.id = "1",
                                                  .priority = "warning",
                                                  .isodate = "2024-01-15T10:20:30.250+03:00",
                                                  .russian = true}) +
                                          event_line({.id = "2",
                                                      .priority = "crit",
                                                      .isodate = "2024-01-15T11:00:00",
                                                      .key = "kernel",
                                                      .russian = true}) +
                                          event_line({.id = "3",
                                                      .isodate = "2024-01-16T09:00:00",
                                                      .key = "orvex-net-fw",
                                                      .russian = true}));
  // One run: its arguments before the log path, extra environment entries, and the exact standard
  // output expected.
  struct Row {
    std::vector<std::string> args, env;
    std::string out;
  };
  // Giving -p or -s twice keeps events that match either value. -r prints raw member names, while
  // -m capitalises them. Both end each event with a blank line and align values in one column.
  const std::vector<Row> rows = {
      {{"-a"},
       {},
       "15.01.2024 10:20:30, warning, Audit, Login 1\n"
       "15.01.2024 11:00:00, crit, Audit, Login 2\n"
       "16.01.2024 09:00:00, info, Audit, Login 3\n"},
      {{"-a", "-p", "crit,warning"},
       {},
       "15.01.2024 10:20:30, warning, Audit, Login 1\n"
       "15.01.2024 11:00:00, crit, Audit, Login 2\n"},
      {{"-a", "-p", "info", "-p", "crit"},
       {},
       "15.01.2024 11:00:00, crit, Audit, Login 2\n"
       "16.01.2024 09:00:00, info, Audit, Login 3\n"},
      {{"-a", "-s", "net", "-s", "kern"},
       {},
       "15.01.2024 11:00:00, crit, Audit, Login 2\n"
       "16.01.2024 09:00:00, info, Audit, Login 3\n"},
      {{"-a", "-o", "%PRIORITY|%source"}, {}, "warning|audit\ncrit|kernel\ninfo|net\n"},
      {{"-a", "-s", "kernel", "-r"},
       {},
       "id:       2\n"
       "PRIORITY: crit\n"
       "ISODATE:  2024-01-15T11:00:00\n"
       "source:   kernel\n"
       "type_en:  Audit\n"
       "name_en:  Login 2\n\n"},
      {{"-a", "-s", "kernel", "-m", "--iso-date"},
       {},
       "Id:       2\n"
       "Priority: crit\n"
       "Isodate:  2024-01-15T11:00:00\n"
       "Source:   kernel\n"
       "Type_en:  Audit\n"
       "Name_en:  Login 2\n\n"},
      {{"-a", "-p", "crit", "--iso-date"}, {}, "2024-01-15T11:00:00, crit, Audit, Login 2\n"},
      {{"-a", "-p", "crit", "--color=always"},
       {},
       "\x1b[90m15.01.2024 11:00:00\x1b[0m\x1b[90m, \x1b[0m\x1b[91mcrit\x1b[0m\x1b[90m, "
       "\x1b[0m\x1b[90mAudit\x1b[0m\x1b[90m, \x1b[0mLogin 2\n"},
      {{"-a", "-p", "crit", "--color=always", "--no-color"},
       {},
       "15.01.2024 11:00:00, crit, Audit, Login 2\n"},
      {{"-a", "-p", "crit", "--color=auto"},
       {"NO_COLOR="},
       "15.01.2024 11:00:00, crit, Audit, Login 2\n"},
      {{"-a", "-p", "crit"}, {"LC_ALL=ru_RU.UTF-8"}, "15.01.2024 11:00:00, crit, Аудит, Вход 2\n"},
      // -s finds the type the summary shows, in any case and in the locale's language, as well
      // as the key ("kernel" here).
      {{"-a", "-p", "crit", "-s", "AUDIT"}, {}, "15.01.2024 11:00:00, crit, Audit, Login 2\n"},
      {{"-a", "-p", "crit", "-s", "аудит"},
       {"LC_ALL=ru_RU.UTF-8"},
       "15.01.2024 11:00:00, crit, Аудит, Вход 2\n"},
      {{"-a", "-p", "crit", "-s", "audit"}, {"LC_ALL=ru_RU.UTF-8"}, ""},
      {{"-a", "-p", "crit", "-s", "kern"}, {}, "15.01.2024 11:00:00, crit, Audit, Login 2\n"},
  };
  // Every row must leave standard error empty and exit with status 0. An error notice or a
  // filtered-out event would show up as a mismatch here.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = row.args;
    args.push_back(log.string());
    RunResult result = lookout(args, row.env);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

// Runs the viewer on a terminal, where a line ends in CR LF as the terminal shows it; both
// expected strings are written that way.
TEST_F(CliLayoutsTest, ColourFollowsTheTerminalColorAndNoColor) {
  fs::path log = dir_.write("events", event_line({.id = "1", .priority = "crit"}));
  const std::string plain = "15.01.2024 10:00:00, crit, Audit, Login 1\r\n";
  const std::string coloured =
      "\x1b[90m15.01.2024 10:00:00\x1b[0m\x1b[90m, \x1b[0m\x1b[91mcrit\x1b[0m\x1b[90m, "
      "\x1b[0m\x1b[90mAudit\x1b[0m\x1b[90m, \x1b[0mLogin 1\r\n";
  // colour picks which of the two expected strings a row must print.
  struct Row {
    std::vector<std::string> args, env;
    bool colour;
  };
  // Without arguments, a terminal named as able to show colour gets colour. NO_COLOR set to a
  // non-empty value turns colour off. An explicit flag beats the environment, and the later of two
  // flags decides.
  const std::vector<Row> rows = {
      {{}, {}, true},
      {{"--color=auto"}, {"NO_COLOR=1"}, false},
      {{}, {"NO_COLOR="}, true},  // an empty NO_COLOR does not count
      {{"--color=never"}, {}, false},
      {{"--nocolor"}, {}, false},
      {{"--color=always"}, {"NO_COLOR=1"}, true},
      {{"--color=always", "--no-color"}, {}, false},
      // A terminal that cannot show colour, or none named, gets none unless asked.
      {{}, {"TERM=dumb"}, false},
      {{}, {"TERM"}, false},
      {{}, {"TERM="}, false},
      {{"--color=always"}, {"TERM=dumb"}, true},
  };
  // The trace names both the arguments and the environment, since rows with the same arguments
  // differ only in their environment.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args) + " " + ::testing::PrintToString(row.env));
    std::vector<std::string> args = {"-a"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(log.string());
    // TERM=xterm comes first, so a row without its own TERM entry runs on a terminal that can show
    // colour.
    std::vector<std::string> env = {"TERM=xterm"};
    env.insert(env.end(), row.env.begin(), row.env.end());
    RunResult result = lookout_on_terminal(args, env);
    EXPECT_EQ(result.out, row.colour ? coloured : plain);
    EXPECT_EQ(result.status, 0);
  }
  // Not a terminal: --color=always still wins over NO_COLOR.
  RunResult piped = lookout({"-a", "--color=always", log.string()}, {"NO_COLOR=1"});
  // Through a pipe the line ends in LF alone, so the CR at size() - 2 of the terminal form is
  // dropped.
  std::string expected = coloured;
  expected.erase(expected.size() - 2, 1);
  EXPECT_EQ(piped.out, expected);
  EXPECT_EQ(piped.status, 0);
}

// An event of more members than are compared pair by pair: a key named twice keeps its first
// place and takes its last value, and a message field replaces the top-level one in its place,
// as in a small event.
TEST_F(CliLayoutsTest, ManyMembersKeepTheirPlacesAndTakeTheirLastValues) {
  // line is the event as JSON and block is the -r output it must produce, built member by member
  // in step.
  std::string line = R"({"PRIORITY":"info")";
  std::string block = "PRIORITY: info\n";
  // Forty members k0 to k39 follow PRIORITY, enough that the event is larger than those compared
  // pair by pair.
  for (int i = 0; i < 40; ++i) {
    const std::string number = std::to_string(i);
    line.append(",\"k").append(number).append("\":\"v").append(number).append("\"");
    // Pads each name to the ten-character width of "PRIORITY: ": "k5:" takes 7 spaces and "k12:"
    // takes 6.
    block.append("k").append(number).append(":").append(8 - number.size(), ' ');
    // k7 stays eighth but shows "again", the value given later. k3 shows the value from inside
    // MSG, still in its top-level place.
    block.append(i == 7 ? "again" : i == 3 ? "from the message" : "v" + number).append("\n");
  }
  // The MSG object's own key becomes the source member, and type_en follows it after all top-level
  // members.
  line += R"(,"k7":"again","MSG":{"kernel":{"k3":"from the message","type_en":"K"}}})";
  block += "source:   kernel\ntype_en:  K\n\n";
  fs::path log = dir_.write("events", line + "\n");
  // -r prints every member under its raw name, so the order and values of all forty-odd members
  // can be checked.
  RunResult result = lookout({"-a", "-r", log.string()});
  EXPECT_EQ(result.out, block);
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace orvex
