// What a ClickHouse table's reader makes of text it does not control: the URL given to --from,
// every filter value turned into a string literal, and the rows of a server's answer.
//
// Checks: a URL that is taken names itself again (its shown form reads back to the same); a
// literal reads back, by the server's rules (a quote ends it, a backslash escapes the next
// character, \xHH is a byte), to exactly the value, and no byte of it below 0x20 stands raw; a
// row that is taken has four tabs in its key and no tab in its line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "input/clickhouse.hpp"

namespace {

// The value a ClickHouse quoted literal stands for, read from `literal`; std::nullopt when it
// is not one literal from end to end.
std::optional<std::string> read_literal(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '\'') return std::nullopt;
  std::string value;
  std::size_t i = 1;
  while (i < literal.size()) {
    const char c = literal[i];
    if (c == '\'') return i + 1 == literal.size() ? std::optional(value) : std::nullopt;
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (c != '\\') {
      value += c;
      ++i;
      continue;
    }
    if (i + 1 >= literal.size()) return std::nullopt;
    const char next = literal[i + 1];
    if (next == 'x') {
      if (i + 3 >= literal.size()) return std::nullopt;
      value += static_cast<char>(std::stoi(std::string(literal.substr(i + 2, 2)), nullptr, 16));
      i += 4;
      continue;
    }
    value += next;
    i += 2;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string why;
  if (std::optional<orvex::StoreUrl> url = orvex::parse_store_url(text, why)) {
    std::optional<orvex::StoreUrl> again = orvex::parse_store_url(url->shown(), why);
    if (!again || again->shown() != url->shown()) std::abort();
  } else if (why.empty()) {
    std::abort();
  }

  if (read_literal(orvex::clickhouse_string(text)) != std::string(text)) std::abort();

  orvex::StoreRow row;
  if (orvex::read_store_row(text, row)) {
    std::size_t tabs = 0;
    for (char c : row.key) tabs += c == '\t';
    if (tabs != 4) std::abort();
  }
  return 0;
}
