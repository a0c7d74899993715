// The questions an investigation asks: field queries (-w), the newest matches (--last), CSV and
// TSV, context (-A, -B, -C), counts by field (--stats --by).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

class CliInvestigateTest : public LookoutTest {
 protected:
  // Five events whose fields a query reads in every way: message fields, a top-level field
  // that a message field replaces, a number, a value written with escapes.
  fs::path log() {
    return dir_.write(
        "events",
        R"({"PRIORITY":"err","ISODATE":"2026-12-05T08:00:00+03:00","HOST":"arm-1","MSG":{"orvex-audit":{"type_en":"Audit","name_en":"e1 failed login","user":"bob","uid":"10"}}})"
        "\n"
        R"({"PRIORITY":"info","ISODATE":"2026-12-05T08:01:00+03:00","HOST":"arm-2","MSG":{"orvex-audit":{"type_en":"Audit","name_en":"e2 login","user":"bob","uid":10}}})"
        "\n"
        R"({"PRIORITY":"crit","ISODATE":"2026-12-05T08:02:00+03:00","HOST":"arm-2","user":"top-level","MSG":{"kernel":{"type_en":"Kernel","name_en":"e3 oops"}}})"
        "\n"
        R"({"PRIORITY":"info","ISODATE":"2026-12-05T08:03:00+03:00","HOST":"arm-2","user":"shadowed","MSG":{"orvex-net-fw":{"type_en":"Firewall","name_en":"e4 blocked","user":"alice"}}})"
        "\n"
        R"({"PRIORITY":"warning","ISODATE":"2026-12-05T08:04:00+03:00","HOST":"arm-3","MSG":{"sudo":{"type_en":"Privileges","name_en":"e5 as \u0062ob","user":"\u0062ob"}}})"
        "\n");
  }
};

TEST_F(CliInvestigateTest, FieldQueries) {
  const std::string file = log().string();
  struct Row {
    std::vector<std::string> args;
    std::string shown;  // the events' numbers
  };
  const std::vector<Row> rows = {
      {{"-w", "user=bob"}, "1 2 5"},  // 5 writes bob with an escape
      {{"-w", "user!=bob"}, "3 4"},
      {{"-w", "user=shadowed"}, ""},  // the message's user replaces the top-level one
      {{"-w", "user=top-level"}, "3"},
      {{"-w", "uid=10"}, "1 2"},  // a number as its text
      {{"-w", "user~^B"}, ""},    // a capital: the case written
      {{"-w", "user~^b"}, "1 2 5"},
      {{"-w", "user~^B", "--case-sensitive"}, ""},
      {{"-w", "user=bob", "-w", "user=alice"}, "1 2 4 5"},  // one field: alternatives
      {{"-w", "HOST=arm-2", "-w", "user=bob"}, "2"},        // two fields: both
      {{"-w", "source=audit"}, "1 2"},
      {{"-w", "source=net"}, "4"},
      {{"-w", "nosuch=x"}, ""},  // a missing field never equals
      {{"-w", "nosuch!=x"}, "1 2 3 4 5"},
      {{"-w", "MSG!=x"}, "1 2 3 4 5"},  // the message part is no field
      {{"-w", "name_en~as bob"}, "5"},
      {{"-w", "user=bob", "-p", "err.."}, "1"},
      {{"-w", "user=bob", "-s", "audit"}, "1 2"},
      {{"-w", "HOST=arm-2", "-g", "login"}, "2"},
      {{"-w", "user=", "-w", "user!="}, "1 2 3 4 5"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"-a"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(file);
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    RunResult result = lookout(args);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string shown;
    // Each summary ends with the event's name, "e<number> ...".
    for (std::size_t at = 0; at < result.out.size();) {
      const std::size_t end = result.out.find('\n', at);
      const std::size_t name = result.out.rfind(", e", end);
      if (!shown.empty()) shown += ' ';
      shown += result.out.substr(name + 3, 1);
      at = end + 1;
    }
    EXPECT_EQ(shown, row.shown) << result.out;
  }
}

TEST_F(CliInvestigateTest, AMalformedQueryIsAUsageError) {
  const std::string file = log().string();
  for (const char* query : {"user", "=bob", "user!bob", "user~", "user~("}) {
    SCOPED_TRACE(query);
    RunResult result = lookout({"-a", "-w", query, file});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("write FIELD=VALUE, FIELD!=VALUE or FIELD~PATTERN"),
              std::string::npos)
        << result.err;
  }
}

// The lines of `text`, the first `count` of them in reverse order.
std::string first_lines_reversed(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size() && lines.size() < count;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  std::string out;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) out += *line;
  return out;
}

// --last N shows what --reverse shows first, oldest first: on a damaged log, over ranges, under
// filters and over a merge.
TEST_F(CliInvestigateTest, LastIsTheHeadOfReverseTurnedOver) {
  const std::string damaged = dir_.write("damaged", testing::mixed_log(800)).string();
  const std::string other = log().string();
  const std::vector<std::vector<std::string>> selections = {
      {"-a", damaged},
      {"-a", "-p", "crit..", damaged},
      {"-a", "-w", "name_en~7", damaged},
      {"-S", "2024-01-15", "-U", "2024-01-15", "-g", "event 1", damaged},
      {"-n", "300", damaged},
      {"-a", damaged, other},
      {"-a", "-s", "audit", other, damaged},
  };
  for (const std::vector<std::string>& selection : selections) {
    std::string line;
    for (const std::string& arg : selection) line += arg + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> reverse = {"--reverse"};
    reverse.insert(reverse.end(), selection.begin(), selection.end());
    RunResult all = lookout(reverse);
    ASSERT_EQ(all.status, 0) << all.err;
    for (std::size_t count : {1u, 4u, 100000u}) {
      std::vector<std::string> last = {"--last", std::to_string(count)};
      last.insert(last.end(), selection.begin(), selection.end());
      RunResult result = lookout(last);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, first_lines_reversed(all.out, count)) << count;
      // Newest first, as --reverse shows them.
      last.insert(last.begin(), "--reverse");
      EXPECT_EQ(lookout(last).out,
                first_lines_reversed(first_lines_reversed(all.out, count), count));
    }
  }
}

// The rows of an RFC 4180 text, its cells unquoted.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  return rows;
}

TEST_F(CliInvestigateTest, CsvAndTsvReadBackAsWritten) {
  const std::string file =
      dir_.write(
              "events",
              R"j({"PRIORITY":"err","ISODATE":"2026-12-05T08:00:00+03:00","HOST":"a,b","MSG":{"k":{"type_en":"say \"hi\"","name_en":"=HYPERLINK(1)","user":"two\nlines\tand tab","uid":7}}})j"
              "\n"
              R"({"PRIORITY":"info","ISODATE":"2026-12-05T08:01:00+03:00","MSG":{"k":{"type_en":"-1","name_en":"@x","user":"+y"}}})"
              "\n")
          .string();
  RunResult csv = lookout({"-a", "--csv", file});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::vector<std::string>> expected = {
      {"ISODATE", "HOST", "PRIORITY", "type", "name", "user"},
      {"2026-12-05T08:00:00+03:00", "a,b", "err", "say \"hi\"", "'=HYPERLINK(1)",
       "two\nlines\tand tab"},
      {"2026-12-05T08:01:00+03:00", "", "info", "'-1", "'@x", "'+y"},
  };
  EXPECT_EQ(read_csv(csv.out), expected) << csv.out;

  RunResult tsv = lookout({"-a", "--tsv", "--fields", "uid,INPUT,source,nosuch", file});
  EXPECT_EQ(tsv.out, "uid\tINPUT\tsource\tnosuch\n7\tevents\tk\t\n\tevents\tk\t\n");

  // On a terminal a cell is terminal-safe: no control character of the log reaches it.
  RunResult shown = lookout_on_terminal({"-a", "--tsv", "--fields", "user", file});
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--csv", "--tsv"},
                                               {"--csv", "--json"},
                                               {"--tsv", "-m"},
                                               {"--csv", "--stats"},
                                               {"--fields", "HOST"}}) {
    std::vector<std::string> full = {"-a", file};
    full.insert(full.end(), args.begin(), args.end());
    SCOPED_TRACE(args.front() + " " + args.back());
    EXPECT_EQ(lookout(full).status, 2);
  }
}

// Ten events e0 .. e9 a minute apart (the odd ones at `host`), one a line.
std::string ten_events(const std::string& host, int second) {
  std::string log;
  for (int i = 0; i < 10; ++i) {
    log += R"({"PRIORITY":"info","ISODATE":"2026-12-05T08:0)" + std::to_string(i) + ":0" +
           std::to_string(second) + R"(+03:00","HOST":")" + (i % 2 ? host : "even") +
           R"(","MSG":{"k":{"type_en":"T","name_en":"e)" + std::to_string(i) + R"("}}})" + "\n";
  }
  return log;
}

// The names of the events a summary listing shows, and "--" for a separator.
std::string names_of(const std::string& out) {
  std::string names;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (!names.empty()) names += ' ';
    names += line == "--" ? line : line.substr(line.rfind(", ") + 2);
    at = end + 1;
  }
  return names;
}

TEST_F(CliInvestigateTest, ContextAroundTheEventsThatPass) {
  const std::string file = dir_.write("ten", ten_events("odd", 0)).string();
  const std::string other = dir_.write("other", ten_events("other", 3)).string();
  struct Row {
    std::vector<std::string> args;
    std::string names;
  };
  const std::vector<Row> rows = {
      {{"-C", "1", "-g", "^e[09]$"}, "e0 e1 -- e8 e9"},  // at the file's edges
      {{"-A", "2", "-g", "^e[34]$"}, "e3 e4 e5 e6"},     // overlapping groups join
      {{"-B", "2", "-g", "^e5$"}, "e3 e4 e5"},
      {{"-C", "2", "-g", "^e[26]$"}, "e0 e1 e2 e3 e4 e5 e6 e7 e8"},
      {{"-C", "1", "-g", "^e[25]$"}, "e1 e2 e3 e4 e5 e6"},  // adjacent groups join
      {{"-C", "1", "-g", "^e[26]$"}, "e1 e2 e3 -- e5 e6 e7"},
      {{"-C", "3", "-A", "0", "-g", "^e5$"}, "e2 e3 e4 e5"},  // -A says one side of -C
      {{"-C", "0", "-g", "^e5$"}, "e5"},
      {{"-C", "1", "-w", "HOST=odd", "-p", "info"}, "e0 e1 e2 e3 e4 e5 e6 e7 e8 e9"},
      {{"-C", "1", "-w", "HOST=nobody"}, ""},
      {{"-C", "1", "-g", "^e9$", "--reverse"}, "e9 e8"},
      // In a merge the context is the merged stream: e4 of `other` lies between e4 and e5,
      // and both e4 pass.
      {{"-B", "1", "-g", "^e5$", "-w", "HOST=odd", other}, "e4 e5"},
      {{"-A", "1", "-g", "^e4$", "-w", "HOST=even", other}, "e4 e4 e5"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"-a", "--no-color", file};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    RunResult result = lookout(args);
    EXPECT_EQ(result.status, 0) << result.err;
    // Several inputs head each line with its label: names_of reads the last field alone.
    EXPECT_EQ(names_of(result.out), row.names) << result.out;
  }
  // JSON lines are of the events that pass alone; an overview counts, --last takes the newest.
  RunResult json = lookout({"-a", "--json", "-C", "2", "-g", "^e5$", file});
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
  EXPECT_EQ(lookout({"-a", "--stats", "-C", "2", file}).status, 2);
  EXPECT_EQ(lookout({"-a", "--last", "3", "-A", "1", file}).status, 2);
}

// The overview by field counts what the listing shows, value by value.
TEST_F(CliInvestigateTest, CountsByFieldMatchTheListing) {
  const std::string file = dir_.write("damaged", testing::mixed_log(600)).string();
  const std::string other = log().string();
  RunResult listing = lookout({"-a", "--json", file, other});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::map<std::string, std::uint64_t> expected;  // by name_en's first word, as "eN" or "Event"
  std::uint64_t events = 0;
  for (std::size_t at = 0; at < listing.out.size();) {
    const std::size_t end = listing.out.find('\n', at);
    const nlohmann::ordered_json event =
        nlohmann::ordered_json::parse(listing.out.substr(at, end - at));
    at = end + 1;
    ++events;
    // The message's user, else a top-level one, as the unpacked event has it.
    std::string user = "(none)";
    const auto msg = event.find("MSG");
    const auto top = event.find("user");
    if (msg != event.end() && msg->is_object() && !msg->empty() && msg->begin()->is_object() &&
        msg->begin()->contains("user")) {
      user = msg->begin()->at("user").get<std::string>();
    } else if (top != event.end() && top->is_string()) {
      user = top->get<std::string>();
    }
    ++expected[user];
  }
  RunResult counted = lookout({"-a", "--stats", "--json", "--by", "user", file, other});
  ASSERT_EQ(counted.status, 0) << counted.err;
  const nlohmann::ordered_json overview = nlohmann::ordered_json::parse(counted.out);
  EXPECT_EQ(overview["events"], events);
  std::map<std::string, std::uint64_t> got;
  std::uint64_t last_count = UINT64_MAX;
  for (const auto& value : overview["by"]["values"]) {
    got[value["value"].is_null() ? "(none)" : value["value"].get<std::string>()] = value["count"];
    EXPECT_LE(value["count"].get<std::uint64_t>(), last_count) << "sorted by count";
    last_count = value["count"];
  }
  EXPECT_EQ(got, expected);

  // Pairs, and the text table.
  RunResult pairs = lookout({"-a", "--stats", "--no-color", "--by", "user", "--by", "HOST", other});
  EXPECT_NE(pairs.out.find("By user / HOST"), std::string::npos) << pairs.out;
  EXPECT_NE(pairs.out.find("bob / arm-1"), std::string::npos) << pairs.out;
  RunResult hosts = lookout({"-a", "--stats", "--no-color", "--by", "HOST", other});
  EXPECT_NE(hosts.out.find("silence"), std::string::npos) << hosts.out;
  EXPECT_EQ(lookout({"-a", "--by", "HOST", other}).status, 2);
}

}  // namespace
}  // namespace orvex
