#pragma once

// Where a ClickHouse table of events is read from (--from).

#include <optional>
#include <string>
#include <string_view>

#include <orvex/lookout_export.hpp>

namespace orvex {

// clickhouse://[USER@]HOST[:PORT]/DATABASE.TABLE through the server's HTTP interface (port 8123
// by default), clickhouses://... through HTTPS (port 8443), the server's certificate verified.
// HOST is a name, an IPv4 address or an IPv6 address in brackets; DATABASE and TABLE are
// letters, digits and "_". A password never stands in the URL.
struct StoreUrl {
  bool tls = false;
  std::string user;  // empty: CLICKHOUSE_USER, else the server's default user
  std::string host;
  unsigned port = 0;
  std::string database, table;

  // The URL as messages name it.
  std::string shown() const;
  // The address of the server's HTTP interface, "http://HOST:PORT/".
  std::string endpoint() const;
};

// Reads `text`; std::nullopt, with what is wrong in `why` (plain English words), when it is
// none of the forms.
ORVEX_LOOKOUT_API std::optional<StoreUrl> parse_store_url(std::string_view text, std::string& why);

}  // namespace orvex
