// Checks the hand-written find_date against a PCRE2 reference that runs the same date pattern over
// whole lines, first on a hand-made table and then on 20000 random lines. ReferencePattern
// compiles the pattern once and reuses one match-data block for every search. finder turns the
// string_view result into an owned string so both sides compare as optionals. The macro must
// precede pcre2.h, which uses it to pick the 8-bit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "date_finder.hpp"

namespace orvex {
namespace {

// The date pattern run by PCRE2 over the whole line, the last ISODATE match taken, else the last
// match: the reference the hand-written finder must agree with.
class ReferencePattern {
 public:
  ReferencePattern() {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Group 1 is the key and group 2 the value, which needs at least one character and stops at
    // the first double quote, so escapes are not understood: {"DATE":"a\"b"} gives a\. \s covers
    // space, tab, CR, LF, VT and FF.
    static constexpr char kPattern[] = R"re("(ISODATE|DATE)"\s*:\s*"([^"]+)")re";
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, 0, &error,
                          &offset, nullptr);
    match_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~ReferencePattern() {
    pcre2_match_data_free(match_);
    pcre2_code_free(code_);
  }
  std::optional<std::string> find(std::string_view line) const {
    std::optional<std::string> last_isodate, last;
    // Each search resumes where the last match ended; a match is never empty, so from strictly
    // grows and the loop ends once pcre2_match finds nothing more (rc < 0).
    for (PCRE2_SIZE from = 0; from <= line.size();) {
      int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), from, 0,
                           match_, nullptr);
      if (rc < 0) break;
      PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_);
      last = std::string(line.substr(ovector[4], ovector[5] - ovector[4]));
      // Group 1 spans 7 bytes only for ISODATE and 4 for DATE, so its length tells which key
      // matched.
      if (ovector[3] - ovector[2] == 7) last_isodate = last;
      // Resuming at the match end keeps matches from overlapping. In "DATE":"DATE":"x" the first
      // match takes "DATE" as the value, and the remaining :"x" holds no key, so the result is
      // "DATE".
      from = ovector[1];
    }
    return last_isodate ? last_isodate : last;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* match_ = nullptr;
};

std::optional<std::string> finder(std::string_view line) {
  std::optional<std::string_view> found = find_date(line);
  if (!found) return std::nullopt;
  return std::string(*found);
}

TEST(DateFinderTest, AgreesWithThePatternOnRawLines) {
  struct Row {
    std::string line;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {R"({"PRIORITY":"info","ISODATE":"2024-03-05T10:00:00+03:00","DATE":"Mar  5 10:00:00"})",
       "2024-03-05T10:00:00+03:00"},
      // ISODATE before DATE, and the last of a key named twice, as the event shows them.
      {R"({"DATE":"Mar  5 10:00:00","ISODATE":"2024-03-05T10:00:00"})", "2024-03-05T10:00:00"},
      {R"({"MSG":{"x":{"DATE":"nested"}},"ISODATE":"2024-03-05"})", "2024-03-05"},
      {R"({"ISODATE":"first","PRIORITY":"x","ISODATE":"last","DATE":"d"})", "last"},
      {R"({"DATE":"first","DATE":"last"})", "last"},
      {R"({"ISODATE" : "2024"})", "2024"},
      {"{\"DATE\"\t:\t\"tabs\"}", "tabs"},
      {"{\"DATE\" \r\n\v\f: \t\"all blanks\"}", "all blanks"},
      {R"({"DATE":"","ISODATE":"second"})", "second"},
      {R"({"DATE":""})", std::nullopt},
      {R"({"DATE":"a\"b"})", "a\\"},
      {R"({"XDATE":"no","ISOXDATE":"no","SODATE":"no","XISODATE":"x"})", std::nullopt},
      {R"({"ISODATE ":"blank inside quotes"})", std::nullopt},
      {R"({" DATE":"blank before"})", std::nullopt},
      {R"({"date":"lower case"})", std::nullopt},
      {R"({"DATE":)", std::nullopt},
      {R"({"DATE": )", std::nullopt},
      {R"({"DATE": ")", std::nullopt},
      {R"({"DATE": "unclosed)", std::nullopt},
      {R"({"DATE"})", std::nullopt},
      {R"({"DATE" "x"})", std::nullopt},
      {R"({"DATE"::"x"})", std::nullopt},
      {R"("DATE":"DATE":"x")", "DATE"},
      {R"({"ISODATE":"x)", std::nullopt},
      {R"(DATE":"at the start")", std::nullopt},
      {R"("ISODATE":"at the start")", "at the start"},
      {R"({"MSG":"DATE","DATE":"v"})", "v"},
      {R"({"MSG":"ISODATE":"v"})", "v"},
      {R"({"DATE":"dé 10:00"})", "dé 10:00"},
      {"", std::nullopt},
      {"DATE\"", std::nullopt},
  };
  ReferencePattern pattern;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // ASSERT stops at a wrong table row, so finder failures are reported only against expectations
    // the reference confirms.
    ASSERT_EQ(pattern.find(row.line), row.expected) << "the table itself is wrong";
    EXPECT_EQ(finder(row.line), row.expected);
  }
}

// Lines built at random from the pieces the finder treats specially, so that hits, near
// misses and failures follow each other in every order.
TEST(DateFinderTest, AgreesWithThePatternOnGeneratedLines) {
  // Whole quoted keys, fragments such as "ISO" and "ATE\"", an escaped quote, an empty string and
  // a newline join into real keys as well as near misses.
  const std::vector<std::string> pieces = {
      "\"", "DATE", "ISODATE", "ISO",        "\"DATE\"", "\"ISODATE\"", ":", " ", "\t",    "x",
      "{",  "}",    ",",       "2024-03-05", "\\\"",     "\"\"",        "O", "D", "ATE\"", "\n"};
  ReferencePattern pattern;
  // A fixed seed yields the same 20000 lines on every run, so a failure can be replayed.
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    int length = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < length; ++i) line += pieces[rng() % pieces.size()];
    SCOPED_TRACE(line);
    // Stops at the first disagreement; the trace shows the line that caused it.
    ASSERT_EQ(finder(line), pattern.find(line));
  }
}

}  // namespace
}  // namespace orvex
