// JSON lines: each event's stored line, compact and terminal-safe, members in stored order.

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include <simdjson.h>

#include <base/terminal_safe.hpp>

#include "print/flat_rows.hpp"
#include "print/printer.hpp"

namespace orvex {

namespace {

bool is_structural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}

// Whether `line` may hold white space between its tokens. White space outside strings lies
// between two tokens of which one at least is a structural character (two values never stand
// side by side), so a run of it touches one; a space within a text ("Integrity control") does
// not, unless the text holds ", " and the like: then the line is minified all the same.
bool may_hold_loose_space(std::string_view line) {
  if (line.empty()) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (blank(line.front()) || blank(line.back())) return true;
  // Every blank byte now has a byte on each side. One pass, sixteen bytes at a time: a text of
  // many spaces costs a look at each, not a call.
  const char* const p = line.data();
  const std::size_t n = line.size();
  auto touches = [&](std::size_t at) {
    return is_structural(p[at - 1]) || is_structural(p[at + 1]);
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i blanks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(blanks)); mask != 0;
         mask &= mask - 1) {
      if (touches(i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
    }
  }
  for (; i < n; ++i) {
    if (blank(p[i]) && touches(i)) return true;
  }
  return false;
}

class JsonPrinter final : public Printer {
 public:
  // Only the stored line is written: no event needs building.
  Needs needs() const override { return {.events = false}; }

  std::unique_ptr<Printer> worker() const override { return std::make_unique<JsonPrinter>(); }

  Outcome add(ListedEvent& event, std::string& out, std::string&) override {
    const std::string_view line = event.line;
    std::string_view compact = line;
    // The logger writes compact lines: only a line that may hold space between its tokens is
    // minified; a valid line minifies, one that does not goes as it is.
    if (may_hold_loose_space(line)) {
      scratch_.resize(line.size() + 64);
      std::size_t length = 0;
      if (simdjson::minify(line.data(), line.size(), scratch_.data(), length) ==
              simdjson::SUCCESS &&
          length != 0) {
        compact = std::string_view(scratch_.data(), length);
      }
    }
    out += event.prefix;
    base::append_json_terminal_safe(out, compact);
    out += '\n';
    return Outcome::shown;
  }

 private:
  std::string scratch_;
};

// Appends `text` as a JSON string. Control characters are escaped; the rest is valid UTF-8, as
// every decoded event is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

// One flat row a event (FlatRows), as a JSON object: members in the order of the columns.
class FlatJsonPrinter final : public Printer {
 public:
  Needs needs() const override { return {.fields = FlatRows::fields_read()}; }
  std::unique_ptr<Printer> worker() const override { return std::make_unique<FlatJsonPrinter>(); }
  // Each input's events are numbered in order.
  bool in_order() const noexcept override { return true; }

  Outcome add(ListedEvent& event, std::string& out, std::string&) override {
    const auto& cells = rows_.row(event);
    row_.clear();
    row_ += '{';
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) row_ += ',';
      append_json_string(row_, kFlatColumns[i]);
      row_ += ':';
      if (is_flat_number(i)) {
        row_ += cells[i];
      } else {
        append_json_string(row_, cells[i]);
      }
    }
    row_ += '}';
    out += event.prefix;
    base::append_json_terminal_safe(out, row_);
    out += '\n';
    return Outcome::shown;
  }

 private:
  FlatRows rows_;
  std::string row_;
};

}  // namespace

std::unique_ptr<Printer> make_json_printer(bool flat) {
  if (flat) return std::make_unique<FlatJsonPrinter>();
  return std::make_unique<JsonPrinter>();
}

}  // namespace orvex
