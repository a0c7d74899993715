// The questions an investigation asks: field queries (-w).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace orvex
