// Flat rows for loading into a database (--flat): one level of columns, the instant in UTC, the
// stored line exactly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

using testing::RunResult;

std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

class CliFlatTest : public LookoutTest {
 protected:
  std::string log() {
    return dir_
        .write(
            "events",
            R"({"PRIORITY":"info","ISODATE":"2026-12-05T08:00:00.250000+03:00","HOST":"arm-1","PROGRAM":"sshd","MSG":{"orvex-audit":{"type_en":"Audit","name_en":"Login","type_ru":"Аудит","name_ru":"Вход","user":"bob","uid":"10"}}})"
            "\n"
            R"({"PRIORITY":"WARN","MSG":{"kernel":{"type_en":"Kernel","name_en":"=cmd|' /C calc'!A0"}}})"
            "\n"
            R"({"PRIORITY":"x","ISODATE":"0001-01-01T00:00:00Z","HOST":"-h","MSG":{"s":{"type_en":"T\"q","name_en":"a,b\tc"}}})"
            "\n"
            R"({"PRIORITY":"crit","ISODATE":"9999-12-31T23:59:59Z","MSG":{"s":{"type_en":"T","name_en":"late"}}})"
            "\n")
        .string();
  }
};

TEST_F(CliFlatTest, JsonRows) {
  const std::string file = log();
  const RunResult run = lookout({"-a", "--json", "--flat", file});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<nlohmann::ordered_json> rows;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    rows.push_back(nlohmann::ordered_json::parse(line));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].dump(),
            R"({"time":"2026-12-05 05:00:00","usec":250000,"host":"arm-1","program":"sshd",)"
            R"("priority":"info","level":6,"source":"orvex-audit","type":"Audit","name":"Login",)"
            R"("user":"bob","uid":"10","input":"events","seq":1,)"
            R"("raw":)" +
                nlohmann::json(first_line(file)).dump() + "}");
  // An event without a date keeps the place of the one before it; an alias names its level.
  EXPECT_EQ(rows[1]["time"], "2026-12-05 05:00:00");
  EXPECT_EQ(rows[1]["usec"], 250000);
  EXPECT_EQ(rows[1]["level"], 4);
  EXPECT_EQ(rows[1]["host"], "");
  EXPECT_EQ(rows[1]["seq"], 2);
  // Dates beyond what the column holds stay within it; raw keeps them as written.
  EXPECT_EQ(rows[2]["time"], "1970-01-01 00:00:00");
  EXPECT_EQ(rows[2]["level"], 255);
  EXPECT_EQ(rows[2]["type"], "T\"q");
  EXPECT_EQ(rows[3]["time"], "2106-02-07 06:28:15");
  EXPECT_NE(rows[3]["raw"].get<std::string>().find("9999-12-31"), std::string::npos);
  // In a Russian locale the type and name are the Russian ones, as the summary shows them.
  const RunResult russian =
      lookout({"-a", "--json", "--flat", file}, {"LC_ALL=ru_RU.UTF-8", "LANGUAGE"});
  EXPECT_NE(russian.out.find(R"("type":"Аудит","name":"Вход")"), std::string::npos) << russian.out;
}

TEST_F(CliFlatTest, CsvRowsKeepTheirValues) {
  const RunResult run = lookout({"-a", "--csv", "--flat", "-o", "%HOST", log()});
  EXPECT_EQ(run.status, 2);  // a layout beside rows
  const RunResult csv = lookout({"-a", "--csv", "--flat", log()});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n') + 1),
            "time,usec,host,program,priority,level,source,type,name,user,uid,input,seq,raw\r\n");
  // Rows for loading are exact: no formula is disarmed, quotes are doubled.
  EXPECT_NE(csv.out.find(R"(,=cmd|' /C calc'!A0,)"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(R"(,-h,)"), std::string::npos);
  EXPECT_NE(csv.out.find(R"("T""q","a,b	c")"), std::string::npos);
  const RunResult tsv = lookout({"-a", "--tsv", "--flat", log()});
  EXPECT_NE(tsv.out.find("a,b\\tc"), std::string::npos);
}

TEST_F(CliFlatTest, OnlyWithRows) {
  const std::string file = log();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-a", "--flat", file},
        {"-a", "--json", "--flat", "--stats", file},
        {"-a", "--csv", "--flat", "--fields", "HOST", file}}) {
    const RunResult run = lookout(args);
    EXPECT_EQ(run.status, 2) << args[1];
    EXPECT_NE(run.err.find("--flat"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace orvex
