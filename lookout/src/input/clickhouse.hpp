#pragma once

// Events read back from a ClickHouse table of flat rows (--from): the selection and the filters
// become one query that the server runs (on every shard, for a distributed table); its answer is
// the rows' stored lines in time order, a stream that the iterators read as they read a log.
// The filters the server applies let through at least every row the viewer's own filters pass,
// which are applied to the lines again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <orvex/date_time.hpp>
#include <orvex/log_set_iterator.hpp>
#include <orvex/store_url.hpp>
#include <orvex/viewer_options.hpp>

namespace orvex {

// `text` as a ClickHouse string literal, in single quotes: the quote and the backslash escaped,
// every byte below 0x20 and DEL written as \xHH. Nothing the user writes reaches a query
// otherwise, but as a number parsed before.
std::string clickhouse_string(std::string_view text);

// The stretch of time the query asks for: at least the events the selection takes. A bound that
// is an instant is kept; one read in each event's own zone is widened by a day and more, for the
// viewer to cut exactly. `exact_end` when `end` is the selection's own (or there is none).
struct StoreWindow {
  std::optional<Instant> begin, end;  // begin <= time <= end
  bool exact_end = true;
};
StoreWindow store_window(const OrvexViewerOptions& options, Instant now, DateTime local_now);

// The columns every query returns, separated by tabs: the time in Unix seconds, usec, host,
// input, seq, raw. The first five name a row; raw is its line.
inline constexpr int kStoreColumns = 6;

// The query for the selection and filters of `options` in `window`; with `newer_than`, the rows
// from that second on (a follower's poll) instead of the window.
std::string store_query(const OrvexViewerOptions& options, const StoreUrl& url,
                        const StoreWindow& window, std::optional<std::int64_t> newer_than = {});

// Who asks: the user (of the URL, else CLICKHOUSE_USER) and the password (CLICKHOUSE_PASSWORD,
// else the first line of the file CLICKHOUSE_PASSWORD_FILE names, which only its owner may
// read). Throws Error saying what is wrong with that file.
struct StoreLogin {
  std::string user, password;
  std::string
      ca_file;  // CLICKHOUSE_CA_FILE: the authority a TLS server's certificate is checked with
};
StoreLogin store_login(const StoreUrl& url);

// One row of the answer (TabSeparated: \t, \n, \\, \0 and the like escaped) split into its
// columns, raw unescaped; false when `line` is no such row (what a server writes after its rows
// when the query fails on the way).
struct StoreRow {
  std::string_view key;  // the columns that name the row, as sent
  std::string raw;
};
bool read_store_row(std::string_view line, StoreRow& row);

// Starts the query of `options` against `url` on a thread that writes the lines of the rows to a
// pipe, which file() reads; with `follow`, the thread then asks every second for newer rows and
// writes those not written before. Returns once the server has answered: throws Error naming the
// URL when it cannot be reached, refuses the login, or answers with an error. A failure after
// that (the connection lost, an error within the answer) is failure() after the stream ends.
std::unique_ptr<PartStream> open_store(const OrvexViewerOptions& options, const StoreUrl& url,
                                       bool follow);

}  // namespace orvex
