// The fast decoding path must give exactly what the reference decoder gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orvex/all_events_iterator.hpp>
#include <orvex/errors.hpp>
#include <orvex/event.hpp>
#include <orvex/event_file.hpp>
#include <orvex/line_decoding.hpp>

#include "temp_path.hpp"

namespace orvex {
namespace {

std::string deep(int depth) {
  return "{\"d\": " + std::string(depth, '[') + "1" + std::string(depth, ']') + "}";
}

// Reads `line` through an all-events iterator: the fast path.
std::optional<OrvexEvent> through_iterator(const std::string& line) {
  testing::TempDir dir;
  auto file = dir.write("events", line + "\n");
  OrvexAllEventsIterator it(file);
  auto event = it.next();
  EXPECT_FALSE(it.next().has_value());
  return event;
}

TEST(DecodeTest, FastPathMatchesReferenceDecoder) {
  const std::vector<std::string> lines = {
      R"({})",
      R"({"PRIORITY": "info", "MSG": {"orvex-audit": {"name_en": "x"}}})",
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"MSG": {"k": {"x": 1, "y": 2, "x": "last"}, "k": {"z": true}}, "a": null})",
      R"({"s": "tab\tquote\"slash\\\/ nl\n \u0436 \ud83d\ude00 \u0000"})",
      R"({"n": 18446744073709551615, "m": 18446744073709551616, "o": -9223372036854775808})",
      R"({"big": 123456789012345678901234567890, "neg": -123456789012345678901234567890})",
      R"({"z": -0, "zf": -0.0, "zp": 0.0, "ze": -0e0, "i": 0})",
      R"({"e": 1e5, "E": 1E-7, "f": 1.5e+300, "g": 2.5, "h": -17, "p": 1e-400})",
      R"({"x": 1.7976931348623157e308, "y": 4.9e-324, "q": 0.1})",
      deep(100),
      deep(2000),
      "  \t {\"ws\": [ 1 , 2 ]}  \r",
      R"({"arr": [[], {}, [null, true, false]], "u": "\u00e9\u00E9"})",
      "{\"raw\": \"\xd0\xb6\xe2\x82\xac\xf0\x9f\x98\x80\"}",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 80));
    OrvexEvent reference = decode_event(line);
    auto fast = through_iterator(line);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->dump(), reference.dump());
    EXPECT_EQ(*fast, reference);
  }
}

// An object of `count` members "k<i % distinct>": keys repeat once `count` passes `distinct`.
std::string many_keys(int count, int distinct, const std::string& inner = "") {
  std::string line = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) line += ", ";
    line += "\"k" + std::to_string(i % distinct) + "\": " + std::to_string(i);
  }
  if (!inner.empty()) line += ", \"inner\": " + inner;
  return line + "}";
}

// Objects too big to be checked pair by pair settle duplicate keys as small ones do: the key
// keeps its first place and takes its last value, as the JSON library's own document builder
// (the measure here) has it, on both decoding paths and at every level.
TEST(DecodeTest, ManyKeysKeepTheFirstPlaceAndTheLastValue) {
  const std::vector<std::string> lines = {
      many_keys(33, 33),
      many_keys(33, 32),
      many_keys(100, 7),
      many_keys(200, 150, many_keys(64, 5)),
      R"({"PRIORITY": "info", "MSG": {"k": )" + many_keys(40, 39) + R"(}, "PRIORITY": "crit"})",
      // Past the fast parser's capacity: the reference decoder reads it alone.
      many_keys(
          3000, 2000,
          many_keys(50, 20) + R"(, "pad": ")" + std::string(1 << 20, 'x') + R"(", "k1": "last")"),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 80));
    const OrvexEvent expected = OrvexEvent::parse(line);
    EXPECT_EQ(decode_event(line), expected);
    auto fast = through_iterator(line);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->dump(), expected.dump());
  }
}

// A decoder that keeps only some members builds the same event whichever parser reads the line:
// the fast one, or the reference decoder for a line past its capacity (padded here with a member
// that is not kept).
TEST(DecodeTest, KeptMembersAreTheSameOnEitherPath) {
  const std::string members =
      R"("PRIORITY": "info", "x": [1, {"PRIORITY": "inner"}], "PRIORITY": "crit", )"
      R"("MSG": {"k": {"name_en": "n", "skip": {"a": 1}, "name_en": "last"}, "j": {"y": 2}}, )"
      R"("ISODATE": "2024-01-15T10:00:00", "z": {"MSG": {"q": {}}}, "type_en": "T")";
  const std::string short_line = "{" + members + "}";
  const std::string long_line =
      "{" + members + R"(, "pad": ")" + std::string((1 << 20) + 10, 'x') + "\"}";
  testing::TempDir dir;
  auto file = dir.write("events", short_line + "\n" + long_line + "\n");
  OrvexAllEventsIterator iterator(file);
  std::unique_ptr<EventLineDecoder> decoder = iterator.make_line_decoder();
  decoder->keep_only({"PRIORITY", "MSG", "ISODATE", "name_en", "type_en"});
  EventFile read(file, EventFile::Mode::text);
  std::optional<EventFile::Line> line = read.read_line();
  const std::optional<OrvexEvent> fast = decoder->decode(*line).event;
  line = read.read_line();
  const std::optional<OrvexEvent> reference = decoder->decode(*line).event;
  ASSERT_TRUE(fast && reference);
  EXPECT_EQ(fast->dump(), R"({"PRIORITY":"crit","MSG":{"k":{"name_en":"last"},"j":{}},)"
                          R"("ISODATE":"2024-01-15T10:00:00","type_en":"T"})");
  EXPECT_EQ(reference->dump(), fast->dump());
}

TEST(DecodeTest, LinesTheReferenceRefusesAreDropped) {
  const std::vector<std::string> lines = {
      "",
      "   ",
      "{",
      "{}{}",
      "{} x",
      R"({"a": 1,})",
      R"({"a": "\ud800"})",
      R"({"a": "\udc00x"})",
      "{\"a\": \"raw\ttab\"}",
      "{\"a\": \"nul\x01\"}",
      R"({"a": 1e400})",
      R"({'a': 1})",
      R"({"a": 01})",
      R"({"a": NaN})",
      R"([1, 2])",
      R"("text")",
      R"(42)",
      R"(null)",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    bool reference_is_event = false;
    try {
      reference_is_event = decode_event(line).is_object();
    } catch (const JSONDecodeError&) {
    }
    EXPECT_FALSE(reference_is_event);
    EXPECT_FALSE(through_iterator(line).has_value());
  }
  // The parser would stop at a NUL byte and drop the rest unseen. (A reader ends a line at a
  // run of them, so no line it reads holds one.)
  EXPECT_THROW(decode_event(std::string("{}\0x", 4)), JSONDecodeError);
}

}  // namespace
}  // namespace orvex
