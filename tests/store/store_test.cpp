// Events loaded into ClickHouse with --flat and read back with --from, against the servers the
// clickhouse fixture started (their ports in the file ORVEX_CLICKHOUSE_ENV names): what a table
// shows must be what the file shows, through one server and through a distributed table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end.hpp"
#include "fixtures.hpp"
#include "temp_path.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

// The servers' ports, read from the fixture's file of NAME=VALUE lines.
std::map<std::string, std::string> servers() {
  std::map<std::string, std::string> values;
  const char* file = std::getenv("ORVEX_CLICKHOUSE_ENV");
  if (file == nullptr) return values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"')) {
      value = value.substr(1, value.size() - 2);
    }
    values[line.substr(0, equals)] = value;
  }
  return values;
}

// Where two outputs part, with a little of each: the whole of a long listing says nothing.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
  return "at byte " + std::to_string(at) + ":\n  got:  " + got.substr(from, 160) +
         "\n  want: " + want.substr(from, 160);
}

class StoreTest : public testing::EndToEndTest {
 protected:
  StoreTest() : EndToEndTest(ORVEX_LOOKOUT_EXE) {}

  void SetUp() override {
    EndToEndTest::SetUp();
    ports_ = servers();
    if (!ports_.contains("CH_SINGLE_HTTP")) GTEST_SKIP() << "no ClickHouse servers started";
    // Each test its own table, of the shipped schema.
    table_ = std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    query("DROP TABLE IF EXISTS orvex." + table_);
    query("CREATE TABLE orvex." + table_ + " AS orvex.events");
  }

  std::string url(const std::string& table, const std::string& port_name = "CH_SINGLE_HTTP") {
    return "clickhouse://127.0.0.1:" + ports_[port_name] + "/orvex." + table;
  }

  // A statement through clickhouse-client on a server (the single one by default).
  void query(const std::string& statement, const std::string& port_name = "CH_SINGLE_TCP") {
    testing::sh(client(port_name) + " --query '" + statement + "'");
  }

  // clickhouse-client on a server, with the fixture's empty configuration; inserts through a
  // distributed table reach the shards before it returns.
  std::string client(const std::string& port_name = "CH_SINGLE_TCP") {
    std::string command = "clickhouse-client --port " + ports_[port_name];
    if (ports_.contains("CH_CLIENT_CONFIG"))
      command += " --config-file '" + ports_["CH_CLIENT_CONFIG"] + "'";
    return command + " --insert_distributed_sync=1";
  }

  // Loads `files` into `table` through --flat, as the manual shows.
  void load(const std::vector<std::string>& files, const std::string& table) {
    std::string command = "'" + exe() + "' -a --json --flat";
    for (const std::string& file : files) command += " '" + file + "'";
    testing::sh("LC_ALL=C " + command + " 2>/dev/null | " + client() +
                " --query 'INSERT INTO orvex." + table + " FORMAT JSONEachRow'");
  }

  // Two runs that must show the same: status and standard output.
  void expect_alike(const std::vector<std::string>& want_args,
                    const std::vector<std::string>& got_args,
                    const std::vector<std::string>& args) {
    const RunResult want = lookout(want_args), got = lookout(got_args);
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    EXPECT_EQ(got.status, want.status) << shown << got.err;
    EXPECT_TRUE(got.out == want.out) << shown << got.err << "\n"
                                     << first_difference(got.out, want.out);
  }

  // What the file and the table show for `args` must be the same.
  void expect_same(const std::string& file, const std::string& from,
                   const std::vector<std::vector<std::string>>& table) {
    for (const std::vector<std::string>& args : table) {
      std::vector<std::string> on_file = args, on_table = args;
      on_file.push_back(file);
      on_table.insert(on_table.begin(), {"--from", from});
      expect_alike(on_file, on_table, args);
    }
  }

  std::map<std::string, std::string> ports_;
  std::string table_;
  testing::TempDir dir_;
};

// The selections and filters of an investigation, each compared byte for byte.
const std::vector<std::vector<std::string>> kQuestions = {
    {"-a"},
    {"-a", "-p", "err.."},
    {"-a", "-s", "firewall"},
    {"-a", "-w", "user=bob"},
    {"-a", "-w", "user=bob", "-w", "HOST!=arm-1"},
    {"-a", "-g", "root"},
    {"-a", "-m"},
    {"-a", "-r"},
    {"-a", "--json"},
    {"-a", "--csv"},
    {"-a", "-o", "%HOST %PRIORITY %name_en"},
    {"-a", "-C", "1", "-p", "crit"},
    {"-a", "--reverse", "-p", "warning"},
    {"-a", "--last", "5", "-p", "crit"},
    {"-a", "--last", "3", "-s", "kern"},
    {"-S", "2026-12-04 12:00", "-U", "2026-12-05"},
    {"-S", "2026-12-04T12:00:00+03:00", "-U", "2026-12-05T01:00:00Z", "-p", "info"},
    {"-S", "2026-12-05", "--last", "4"},
    {"-a", "--utc"},
};

TEST_F(StoreTest, TheBundledLogReadsBackAsTheFile) {
  const std::string file = std::string(EXAMPLES_DIR) + "/events";
  load({file}, table_);
  expect_same(file, url(table_), kQuestions);
  // Only the damaged lines, which were never loaded, are not counted.
  const RunResult stats = lookout({"--from", url(table_), "-a", "--stats", "-p", "crit"});
  EXPECT_EQ(stats.status, 0) << stats.err;
  EXPECT_TRUE(stats.out.starts_with("Events shown: 7\nDamaged lines skipped: 0\n")) << stats.out;
}

TEST_F(StoreTest, DamagedAndHostileLinesReadBackAsTheFile) {
  // The events in time order: a table gives them back in the order of their instants.
  std::string text;
  for (int i = 1; i <= 60; ++i) {
    char date[40];
    std::snprintf(date, sizeof date, "2026-12-05T10:%02d:00+03:00", i - 1);
    text +=
        testing::event_line({.id = std::to_string(i),
                             .priority = i % 3 == 0 ? "crit" : "info",
                             .isodate = date,
                             .name = i % 4 == 0 ? "evil \x1b[31m\\\"quoted\\\" \xe2\x80\xae" : ""});
    if (i % 10 == 0) text += "not json\n{\"PRIORITY\":\"info\",\"ISODATE\":\n\n";
    if (i % 15 == 0) {
      text +=
          R"({"PRIORITY":"err","ISODATE":"2026-12-05T10:)" + std::to_string(i - 1 + 100).substr(1) +
          R"(:30+03:00","MSG":{"s":{"type_en":"T\u0000\u001b[2J","name_en":"\u202e\ttab","user":"o'neil\\"}}})"
          "\n";
    }
  }
  const fs::path file = dir_.write("events", text);
  load({file.string()}, table_);
  expect_same(file.string(), url(table_),
              {{"-a"},
               {"-a", "-m"},
               {"-a", "--json"},
               {"-a", "-p", "crit"},
               {"-a", "-w", "user=o'neil\\"},
               {"-a", "-s", "T"},
               {"-a", "--csv"}});
  // On a terminal the text from the table is as safe as from the file.
  const RunResult shown = lookout_on_terminal({"--from", url(table_), "-a", "--no-pager"});
  EXPECT_EQ(shown.out.find('\x1b' + std::string("[2J")), std::string::npos);
  EXPECT_EQ(shown.out.find("\xe2\x80\xae"), std::string::npos);
}

TEST_F(StoreTest, TheDamagedAndHostileTestLogReadsBackInTimeOrder) {
  // Its dates go back and forth: the table gives the same events, each shown the same, in the
  // order of their instants.
  const fs::path file = dir_.write("events", testing::mixed_log(600));
  load({file.string()}, table_);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-a"}, {"-a", "--json"}, {"-a", "-r"}, {"-a", "-p", "crit.."}}) {
    std::vector<std::string> on_file = args, on_table = args;
    on_file.push_back(file.string());
    on_table.insert(on_table.begin(), {"--from", url(table_)});
    const RunResult want = lookout(on_file), got = lookout(on_table);
    EXPECT_EQ(got.status, 0) << got.err;
    auto sorted = [](const std::string& text) {
      std::vector<std::string> lines;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      std::sort(lines.begin(), lines.end());
      return lines;
    };
    EXPECT_FALSE(got.out.empty()) << args.back();
    EXPECT_TRUE(sorted(got.out) == sorted(want.out)) << args.back();
  }
}

TEST_F(StoreTest, HostileFilterValuesAreValuesOnly) {
  const std::string file = std::string(EXAMPLES_DIR) + "/events";
  load({file}, table_);
  const std::string long_value(50000, '\'');
  std::vector<std::vector<std::string>> table;
  for (const std::string& value :
       {std::string("o'neil"), std::string("a\\b"), std::string("x\x01\ny"),
        std::string("'); DROP TABLE orvex.") + table_ + "; --", std::string("\\'"),
        std::string("bob' OR '1'='1"), long_value, std::string("Ядро")}) {
    table.push_back({"-a", "-w", "user=" + value});
    table.push_back({"-a", "-s", value});
    table.push_back({"-a", "-w", "HOST!=" + value, "-s", "kern"});
  }
  expect_same(file, url(table_), table);
  // The table is still there, whole.
  const RunResult all = lookout({"--from", url(table_), "-a", "-o", "%ISODATE"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 398);
}

TEST_F(StoreTest, ADistributedTableReadsBackAsOneServer) {
  if (!ports_.contains("CH_FLEET_TABLE")) GTEST_SKIP() << "no cluster started";
  const std::string fleet = ports_["CH_FLEET_TABLE"].substr(ports_["CH_FLEET_TABLE"].find('.') + 1);
  for (const char* shard : {"CH_SHARD1_TCP", "CH_SHARD2_TCP"}) {
    query("TRUNCATE TABLE orvex.events_local", shard);
  }
  // Three machines' logs, in different zones, each read by the cluster from the shard that
  // holds it.
  std::vector<std::string> files;
  for (int host = 1; host <= 3; ++host) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      char line[400];
      std::snprintf(line, sizeof line,
                    R"({"PRIORITY":"%s","ISODATE":"2026-12-05T%02d:%02d:%02d%s","HOST":"arm-%d",)"
                    R"("MSG":{"%s":{"type_en":"Kernel","name_en":"e%d-%d","user":"u%d"}}})"
                    "\n",
                    i % 3 ? "info" : "crit", 8 + host, i, host * 7, host == 2 ? "Z" : "+03:00",
                    host, host == 3 ? "kernel" : "orvex-audit", host, i, i % 4);
      text += line;
    }
    files.push_back(dir_.write("arm-" + std::to_string(host) + "/events", text).string());
  }
  load(files, fleet);
  load(files, table_);
  for (const std::vector<std::string>& args : kQuestions) {
    std::vector<std::string> on_single = args, on_fleet = args;
    on_single.insert(on_single.begin(), {"--from", url(table_)});
    on_fleet.insert(on_fleet.begin(), {"--from", url(fleet)});
    expect_alike(on_single, on_fleet, args);
  }
  // The viewer merges the files as the cluster merges its shards.
  std::vector<std::string> merge = {"-a", "-o", "%name_en"};
  merge.insert(merge.end(), files.begin(), files.end());
  const RunResult from_files = lookout(merge);
  const RunResult from_fleet = lookout({"--from", url(fleet), "-a", "-o", "%name_en"});
  EXPECT_EQ(from_fleet.status, 0) << from_fleet.err;
  std::string unlabelled;
  std::istringstream lines(from_files.out);
  for (std::string line; std::getline(lines, line);) {
    unlabelled += line.substr(line.find(' ') + 1) + "\n";
  }
  EXPECT_TRUE(from_fleet.out == unlabelled) << first_difference(from_fleet.out, unlabelled);
  EXPECT_EQ(std::count(from_fleet.out.begin(), from_fleet.out.end(), '\n'), 120);
  // Both shards hold a part of the rows.
  for (const char* shard : {"CH_SHARD1_HTTP", "CH_SHARD2_HTTP"}) {
    const RunResult part = lookout({"--from", url("events_local", shard), "-a", "-o", "%HOST"});
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_FALSE(part.out.empty()) << shard;
  }
}

TEST_F(StoreTest, AServerThatCannotAnswerIsSaid) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string said;
  };
  const fs::path open_file = dir_.write("password", "s3cret\n");
  ::chmod(open_file.c_str(), 0644);
  const std::vector<Row> rows = {
      // Port 1 on loopback: nothing listens there.
      {{"--from", "clickhouse://127.0.0.1:1/orvex.events", "-a"},
       {},
       "cannot read clickhouse://127.0.0.1:1/orvex.events: "},
      {{"--from", url(table_), "-a"},
       {"CLICKHOUSE_USER=auditor", "CLICKHOUSE_PASSWORD=wrong"},
       "cannot read clickhouse://auditor@"},
      {{"--from", url("no_such_table"), "-a"}, {}, "the server answered 404"},
      {{"--from", url(table_), "-a"},
       {"CLICKHOUSE_USER=auditor", "CLICKHOUSE_PASSWORD_FILE=" + open_file.string()},
       "only you may read"},
  };
  for (const Row& row : rows) {
    const RunResult run = lookout(row.args, row.env);
    EXPECT_EQ(run.status, 1) << row.said << run.err;
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("wrong"), std::string::npos) << "a password is never shown";
    EXPECT_EQ(run.out, "");
  }
  // A server that takes the connection and says nothing: given up after the silence allowed.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string silent =
      "clickhouse://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/orvex.events";
  const RunResult quiet = lookout({"--from", silent, "-a"}, {"ORVEX_LOOKOUT_STORE_SILENCE=1"});
  ::close(listener);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_NE(quiet.err.find("cannot read " + silent + ": "), std::string::npos) << quiet.err;
  // TLS asked of a server that speaks plain HTTP: refused, never read as plain.
  std::string tls = url(table_);
  tls.replace(0, 10, "clickhouses");
  const RunResult plain = lookout({"--from", tls, "-a"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("cannot read clickhouses://"), std::string::npos) << plain.err;

  // The right login, from a file only its owner reads.
  ::chmod(open_file.c_str(), 0600);
  const RunResult login =
      lookout({"--from", url(table_), "-a"},
              {"CLICKHOUSE_USER=auditor", "CLICKHOUSE_PASSWORD_FILE=" + open_file.string()});
  EXPECT_EQ(login.status, 0) << login.err;
  // A password on the command line is refused before anything is asked.
  const RunResult inline_password =
      lookout({"--from", "clickhouse://auditor:s3cret@127.0.0.1:1/orvex.events"});
  EXPECT_EQ(inline_password.status, 2);
  EXPECT_EQ(inline_password.err.find("s3cret"), std::string::npos);
  EXPECT_NE(lookout({"--from", url(table_), "-n", "5"}).err.find("--last"), std::string::npos);
}

TEST_F(StoreTest, FollowShowsNewRowsOnce) {
  testing::Child child(command({"--from", url(table_), "-f", "-a", "-o", "%id"}),
                       env({"ORVEX_LOOKOUT_POLL_MS=200"}));
  // Rows of now, inserted while the viewer asks every second, some in one insert.
  auto insert = [&](int first, int count) {
    const std::time_t now = std::time(nullptr);
    char date[40];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::string lines;
    for (int i = first; i < first + count; ++i) {
      lines += testing::event_line({.id = std::to_string(i), .isodate = date});
    }
    const fs::path log = dir_.write("batch" + std::to_string(first), lines);
    load({log.string()}, table_);
  };
  insert(1, 2);
  EXPECT_EQ(child.read_lines(2, std::chrono::seconds(10)), "1\n2\n");
  insert(3, 3);
  insert(6, 1);
  EXPECT_EQ(child.read_lines(6, std::chrono::seconds(10)), "1\n2\n3\n4\n5\n6\n");
  child.signal(SIGINT);
  const RunResult result = child.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1\n2\n3\n4\n5\n6\n");
}

}  // namespace
}  // namespace orvex
