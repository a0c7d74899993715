// The pattern filter (-g) and the field filter (-w) among the iterators' filters: a filtering
// iterator, one that gives lines or outlines instead of events, and a line decoder for another
// thread all keep exactly the events of the unfiltered iteration that the filters accept, the
// lines that the raw bytes rule out unread included (values written with escapes among them).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <orvex/all_events_iterator.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/field_query.hpp>
#include <orvex/line_decoding.hpp>

#include "fixtures.hpp"
#include "temp_path.hpp"

namespace orvex {
namespace {

struct Dropped : DamageReporter {
  void report(const Damage&) override {}
};

// An outline in text of its own: its views live only as long as the line.
std::string text_of(const EventOutline& outline) {
  std::string text;
  for (const std::optional<std::string_view>& part :
       {outline.priority, outline.date, outline.key, outline.type}) {
    if (!part) {
      text += "- ";
      continue;
    }
    text += '\'';
    text.append(*part);
    text += "' ";
  }
  return text;
}

// The offsets of the events `iterator` gives, with their outlines when it gives outlines.
struct Kept {
  std::vector<std::uint64_t> offsets;
  std::vector<std::string> outlines;
};

Kept keep(OrvexEventIterator& iterator, bool outlines) {
  Kept kept;
  for (OrvexEvent& event : iterator) {
    (void)event;
    kept.offsets.push_back(iterator.position().offset);
    if (outlines) kept.outlines.push_back(text_of(iterator.outline()));
  }
  return kept;
}

TEST(PatternFilterTest, EveryWayOfReadingKeepsWhatThePatternMatches) {
  testing::TempDir dir;
  // The test log's damage and hostile lines, and one line longer than the fast parser takes.
  const std::string log = testing::mixed_log(1500) + "\n" + R"({"PRIORITY":"crit","pad":")" +
                          std::string(1 << 21, 'x') +
                          R"(","MSG":{"kernel":{"type_en":"Long","name_en":"Event 1 red"}}})" +
                          "\n" + testing::mixed_log(40);
  const auto file = dir.write("events", log);
  Dropped dropped;
  struct Row {
    const char* pattern;
    bool case_sensitive;
    std::vector<std::string> priority;
    std::vector<std::string> where;
  } rows[] = {
      {"event 1\\d", false, {}, {}},
      {"Event 1\\d", true, {}, {}},
      {"red|Вход 7", false, {}, {}},
      {"^event 1", false, {}, {}},  // anchored: never tried on the raw line
      {"event", false, {"crit", "err"}, {}},
      {"nothing matches this", false, {}, {}},
      {".", false, {}, {"name_en~red", "name_en=Event 17"}},
      {".", false, {}, {"type_en=Type kernel", "PRIORITY!=info"}},
      {".", false, {}, {"id=dup"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    const EventPattern pattern(row.pattern, row.case_sensitive);
    std::vector<FieldQuery> queries;
    for (const std::string& query : row.where) queries.push_back(FieldQuery::parse(query));
    const FieldQueries where(queries);

    // What the unfiltered iteration gives, filtered here.
    Kept expected;
    OrvexAllEventsIterator all(file);
    all.set_damage_reporter(&dropped);
    if (!row.priority.empty()) all.set_priority_filter(row.priority);
    for (OrvexEvent& event : all) {
      if (!pattern.matches(event) || !where.accepts(event)) continue;
      expected.offsets.push_back(all.position().offset);
      expected.outlines.push_back(text_of(outline_of(event, "type_en")));
    }

    for (bool build : {true, false}) {
      SCOPED_TRACE(build ? "events" : "outlines");
      OrvexAllEventsIterator filtered(file);
      filtered.set_damage_reporter(&dropped);
      filtered.set_build_events(build);
      if (!build) filtered.set_outline_field("type_en");
      if (!row.priority.empty()) filtered.set_priority_filter(row.priority);
      filtered.set_pattern_filter(pattern);
      filtered.set_field_filter(queries);
      Kept got = keep(filtered, !build);
      EXPECT_EQ(got.offsets, expected.offsets);
      if (!build) {
        EXPECT_EQ(got.outlines, expected.outlines);
      }
    }

    // A decoder for another thread decides the same lines with its own copy of the pattern.
    OrvexAllEventsIterator source(file);
    source.set_damage_reporter(&dropped);
    if (!row.priority.empty()) source.set_priority_filter(row.priority);
    source.set_pattern_filter(pattern);
    source.set_field_filter(queries);
    std::unique_ptr<EventLineDecoder> decoder = source.make_line_decoder();
    std::vector<std::uint64_t> decoded;
    while (std::optional<EventFile::Line> line = source.next_line()) {
      if (decoder->decode(*line).event) decoded.push_back(line->offset);
    }
    EXPECT_EQ(decoded, expected.offsets);
  }
}

TEST(PatternFilterTest, APatternThatCannotBeCompiledSaysWhereAndWhy) {
  try {
    EventPattern pattern("(ab");
    FAIL() << "no error";
  } catch (const PatternError& error) {
    EXPECT_EQ(error.position(), 4u);
    EXPECT_EQ(error.pattern(), "(ab");
    EXPECT_EQ(std::string(error.what()),
              "missing closing parenthesis at position 4 of the pattern '(ab'");
  }
}

}  // namespace
}  // namespace orvex
