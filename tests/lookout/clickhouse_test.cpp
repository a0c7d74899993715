// The pieces of reading a ClickHouse table that need no server: the URL, the string literal every
// user value goes through, the query made of the options, and the rows of an answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/clickhouse.hpp"

namespace orvex {
namespace {

TEST(StoreUrlTest, Forms) {
  struct Row {
    std::string text;
    std::string shown;  // empty: refused
    std::string endpoint = {};
  };
  const std::vector<Row> rows = {
      {"clickhouse://db1/orvex.events", "clickhouse://db1:8123/orvex.events", "http://db1:8123/"},
      {"clickhouses://auditor@db1.example.org/orvex.events",
       "clickhouses://auditor@db1.example.org:8443/orvex.events", "https://db1.example.org:8443/"},
      {"clickhouse://127.0.0.1:18123/logs.fleet_1", "clickhouse://127.0.0.1:18123/logs.fleet_1",
       "http://127.0.0.1:18123/"},
      {"clickhouse://[::1]:9/a.b", "clickhouse://[::1]:9/a.b", "http://[::1]:9/"},
      {"clickhouse://u:secret@db1/orvex.events", ""},  // no password on the command line
      {"http://db1/orvex.events", ""},
      {"clickhouse://db1", ""},
      {"clickhouse://db1/events", ""},
      {"clickhouse://db1/orvex.events;DROP TABLE x", ""},
      {"clickhouse://db1/orvex.ev`ents", ""},
      {"clickhouse://db1:0/orvex.events", ""},
      {"clickhouse://db1:65536/orvex.events", ""},
      {"clickhouse://db1:/orvex.events", ""},
      {"clickhouse://db 1/orvex.events", ""},
      {"clickhouse://[::1/orvex.events", ""},
      {"clickhouse://@db1/orvex.events", ""},
      {"clickhouse://db1/orvex.events?query=1", ""},
  };
  for (const Row& row : rows) {
    std::string why;
    std::optional<StoreUrl> url = parse_store_url(row.text, why);
    if (row.shown.empty()) {
      EXPECT_FALSE(url) << row.text;
      EXPECT_FALSE(why.empty()) << row.text;
      continue;
    }
    ASSERT_TRUE(url) << row.text << ": " << why;
    EXPECT_EQ(url->shown(), row.shown);
    EXPECT_EQ(url->endpoint(), row.endpoint);
  }
}

TEST(ClickHouseStringTest, HostileValues) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "''"},
      {"root", "'root'"},
      {"o'clock", R"('o\'clock')"},
      {R"(a\'); DROP TABLE x; --)", R"('a\\\'); DROP TABLE x; --')"},
      {std::string("nul\0byte", 8), R"('nul\x00byte')"},
      {"line\nend\ttab\x1b[31m\x7f", R"('line\x0Aend\x09tab\x1B[31m\x7F')"},
      {"Контроль", "'Контроль'"},
      {"\\", R"('\\')"},
  };
  for (const auto& [text, literal] : rows) EXPECT_EQ(clickhouse_string(text), literal);
  // A long value stays one literal, quotes and all.
  const std::string long_value(100000, '\'');
  const std::string literal = clickhouse_string(long_value);
  EXPECT_EQ(literal.size(), 2 * long_value.size() + 2);
}

OrvexViewerOptions all_events() {
  OrvexViewerOptions options;
  options.all = true;
  return options;
}

const StoreUrl kUrl{false, "", "db1", 8123, "orvex", "events"};

TEST(StoreQueryTest, FiltersBecomeConditions) {
  OrvexViewerOptions options = all_events();
  EXPECT_EQ(store_query(options, kUrl, store_window(options, {}, {})),
            "SELECT toUInt32(time) AS t, usec, host, input, seq, raw FROM `orvex`.`events` ORDER "
            "BY t, usec, host, input, seq FORMAT TabSeparated");

  options.priority = {"crit", "o'neil"};
  options.source = {"Kern"};
  options.where = {"user=bob", "user=alice", "HOST!=arm-1", "uid=1'0"};
  const std::string query = store_query(options, kUrl, store_window(options, {}, {}));
  EXPECT_NE(query.find("priority IN ('crit', 'o\\'neil')"), std::string::npos) << query;
  // Text filters are tried on the stored line; a line with a backslash always passes.
  EXPECT_NE(query.find("(position(raw, '\\\\') > 0 OR ((positionCaseInsensitive(raw, 'Kern') > 0) "
                       "AND (position(raw, 'bob') > 0 OR position(raw, 'alice') > 0) AND "
                       "(position(raw, '1\\'0') > 0)))"),
            std::string::npos)
      << query;
  EXPECT_EQ(query.find("arm-1"), std::string::npos) << "a != query decides nothing here";

  // A fragment of other letters than ASCII is matched in any case by the viewer alone.
  options.source = {"Ядро"};
  options.where.clear();
  EXPECT_EQ(store_query(options, kUrl, store_window(options, {}, {})).find("Ядро"),
            std::string::npos);

  // Context needs the events that do not pass too.
  options.context_before = 1;
  EXPECT_EQ(store_query(options, kUrl, store_window(options, {}, {})).find("WHERE"),
            std::string::npos);
}

TEST(StoreQueryTest, WindowsAndTheNewest) {
  using namespace std::chrono;
  const Instant now = sys_days{2026y / 12 / 13} + hours{12};
  const DateTime local_now{(now + hours{3}).time_since_epoch()};
  OrvexViewerOptions options;
  options.since = "2026-12-13T10:00:00.25Z";
  options.until = "@1797206400";
  StoreWindow window = store_window(options, now, local_now);
  EXPECT_EQ(window.begin, sys_days{2026y / 12 / 13} + hours{10} + milliseconds{250});
  EXPECT_EQ(window.end, Instant{seconds{1797206400}});
  EXPECT_TRUE(window.exact_end);
  std::string query = store_query(options, kUrl, window);
  EXPECT_NE(query.find("(time > toDateTime(1797156000) OR (time = toDateTime(1797156000) AND "
                       "usec >= 250000))"),
            std::string::npos)
      << query;

  // A date read in each event's own zone is widened, and its end is no longer the selection's.
  options.since = "2026-12-10";
  options.until = "2026-12-11";
  window = store_window(options, now, local_now);
  EXPECT_LE(*window.begin, sys_days{2026y / 12 / 10} - hours{14});
  EXPECT_GE(*window.end, sys_days{2026y / 12 / 12} + hours{12});
  EXPECT_FALSE(window.exact_end);

  // --last asks the server for the newest rows only when its filters are the viewer's own.
  options.last = 100;
  options.priority = {"crit"};
  EXPECT_EQ(store_query(options, kUrl, window).find("LIMIT"), std::string::npos);
  options.until.reset();
  window = store_window(options, now, local_now);
  query = store_query(options, kUrl, window);
  EXPECT_NE(query.find("DESC LIMIT 100) ORDER BY t, usec"), std::string::npos) << query;
  options.grep = "root";
  EXPECT_EQ(store_query(options, kUrl, window).find("LIMIT"), std::string::npos);

  // Today and the days back reach back far enough for every zone.
  options = OrvexViewerOptions{};
  window = store_window(options, now, local_now);
  EXPECT_LE(*window.begin, sys_days{2026y / 12 / 13} - hours{14});
  EXPECT_FALSE(window.end);
  // A follower's poll asks from a second on, whatever the window.
  EXPECT_NE(store_query(options, kUrl, window, 1797156000)
                .find("WHERE time >= toDateTime(1797156000) ORDER"),
            std::string::npos);
}

TEST(StoreRowTest, Rows) {
  StoreRow row;
  ASSERT_TRUE(
      read_store_row("1797156000\t250000\tarm-1\tevents\t7\t{\"a\":\"x\\\\ty\\\\\\\\\"}", row));
  EXPECT_EQ(row.key, "1797156000\t250000\tarm-1\tevents\t7");
  EXPECT_EQ(row.raw, "{\"a\":\"x\\ty\\\\\"}");
  ASSERT_TRUE(read_store_row("1\t2\th\ti\t3\ttab\\there\\nnul\\0", row));
  EXPECT_EQ(row.raw, std::string("tab\there\nnul\0", 13));
  // What a server writes when the query fails after some rows is no row.
  for (const char* line :
       {"Code: 241, e.displayText() = DB::Exception: Memory limit exceeded", "1\t2\th\ti\t3",
        "x\t2\th\ti\t3\traw", "1\t2\th\ti\tseq\traw", "1\t2\th\ti\t3\traw\textra"}) {
    EXPECT_FALSE(read_store_row(line, row)) << line;
  }
}

}  // namespace
}  // namespace orvex
