/*
 * Tests OrvexAllEventsIterator on temporary files of JSON lines. Each case writes a file, builds
 * an iterator on its path, sets any filters, then drains it. The priority filter keeps events
 * whose PRIORITY string equals a listed value exactly. The source filter keeps events whose first
 * MSG key contains a listed fragment; with a type field named, it also keeps those whose shown
 * type contains the fragment in any case. Lines that are not one JSON object are skipped, while
 * invalid UTF-8 makes next() throw.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <orvex/all_events_iterator.hpp>
#include <orvex/errors.hpp>

#include "temp_path.hpp"

namespace orvex {
namespace {

// The "id" member of every event an all-events iterator yields, in order.
std::vector<int> ids(OrvexEventIterator& it) {
  std::vector<int> result;
  for (OrvexEvent& event : it) result.push_back(event.value("id", -1));
  return result;
}

// Only lines holding one whole JSON object give events: the blank line, the lone "{", "{}{}" and
// the array around id 99 are skipped, yet id 8, ended by CRLF, and id 10, with no final newline,
// are read. Id 9 shows that the last PRIORITY counts and id 10 that escapes are decoded before
// filtering.
const char* const kLog =
    R"({"id": 1, "PRIORITY": "warning", "MSG": {"device_mount": {"name_en": "m"}}})"
    "\n"
    R"({"id": 2, "PRIORITY": "WARNING", "MSG": {"login": {}, "mount": {}}})"
    "\n"
    R"({"id": 3, "PRIORITY": " warning", "MSG": {}})"
    "\n"
    R"({"id": 4, "PRIORITY": 4, "MSG": {"orvex-audit": {}}})"
    "\n"
    R"({"id": 5, "PRIORITY": "info"})"
    "\n"
    R"({"id": 6, "MSG": {"orvex-mount": {}}})"
    "\n"
    R"({"id": 7, "PRIORITY": "crit", "MSG": "not an object"})"
    "\n"
    "\n"
    "{\n"
    "{}{}\n"
    R"([{"id": 99}])"
    "\n"
    R"({"id": 8, "PRIORITY": "crit", "MSG": {"kernel": {}}})"
    "\r\n"
    R"({"id": 9, "PRIORITY": "info", "PRIORITY": "crit", "MSG": {"orvex-audit": {}}})"
    "\n"
    R"({"id": 10, "PRIORITY": "\u0063rit", "MSG": {"\u006bernel": {}}})";

TEST(AllEventsIteratorTest, FiltersSelectEventsInFileOrder) {
  struct Row {
    const char* name;
    std::vector<std::string> priority, source;
    std::vector<int> expected;
  };
  // Matching is exact, so "warning" misses ids 2, 3 and the number of id 4. "mount" finds ids 1
  // and 6 but not id 2, whose "mount" is its second key. The empty fragment needs an MSG object
  // with at least one key, which leaves out ids 3, 5 and 7.
  const std::vector<Row> rows = {
      {"no filter", {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"exact priority", {"warning"}, {}, {1}},
      {"several priorities", {"crit", "info", "crit"}, {}, {5, 7, 8, 9, 10}},
      {"source fragment, first key only", {}, {"mount"}, {1, 6}},
      {"empty fragment needs a first key", {}, {""}, {1, 2, 4, 6, 8, 9, 10}},
      {"both filters, escapes decoded", {"crit"}, {"audit", "kern"}, {8, 9, 10}},
      {"no match", {"emerg"}, {"x"}, {}},
  };
  testing::TempDir dir;
  auto path = dir.write("events", kLog);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OrvexAllEventsIterator it(path);
    if (!row.priority.empty()) it.set_priority_filter(row.priority);
    if (!row.source.empty()) it.set_source_filter(row.source);
    EXPECT_EQ(ids(it), row.expected);
    // next() must keep returning an empty optional after the range-for has used up the file.
    EXPECT_FALSE(it.next().has_value()) << "the end is signalled again";
  }
}

// With the type field named, -s also finds the type a summary shows, in any case, whether the
// event is built or decided on the parser's document; the key still matches as written.
TEST(AllEventsIteratorTest, SourceFilterAlsoFindsTheShownTypeInAnyCase) {
  const std::string log =
      R"({"id": 1, "MSG": {"orvex-audit": {"type_en": "Audit", "type_ru": "Аудит"}}})"
      "\n"
      R"({"id": 2, "MSG": {"orvex-net-fw": {"type_en": "Firewall", "type_ru": "Межсетевой экран"}}})"
      "\n"
      // Without a type in the message, the top-level one is shown.
      R"({"id": 3, "type_en": "FIREWALL log", "MSG": {"kernel": {"name_en": "x"}}})"
      "\n"
      // The message's type wins over the top level's.
      R"({"id": 4, "type_en": "Firewall", "MSG": {"kernel": {"type_en": "Kernel"}}})"
      "\n"
      // Escapes are decoded; the last value of a message key named twice counts.
      R"({"id": 5, "MSG": {"sudo": {"type_ru": "\u0410удит"}}})"
      "\n"
      R"({"id": 6, "MSG": {"sudo": {"type_en": "Audit"}, "sudo": {"type_en": "Privileges"}}})"
      "\n"
      R"({"id": 7, "MSG": {"x": {"type_en": 5}}, "type_en": "Audit"})"
      "\n";
  struct Row {
    std::vector<std::string> source;
    std::string field;
    std::vector<int> expected;
  };
  // With "type_en", "firewall" finds id 2 by its message type and id 3 by the top-level type, but
  // not id 4, whose message type hides the top-level one. Id 7 stays out because its numeric
  // message type keeps the top-level "Audit" from counting.
  const std::vector<Row> rows = {
      {{"audit"}, "type_en", {1}},
      {{"AUDIT"}, "type_en", {1}},  // the key "orvex-audit" alone would not match
      {{"AUDIT"}, "", {}},
      {{"firewall"}, "type_en", {2, 3}},
      {{"net"}, "type_en", {2}},
      {{"kern"}, "type_en", {3, 4}},
      {{"privileges"}, "type_en", {6}},
      {{"аудит"}, "type_ru", {1, 5}},
      {{"МЕЖСЕТЕВОЙ"}, "type_ru", {2}},
      {{"audit"}, "type_ru", {1}},  // the key
      {{"audit", "экран"}, "type_ru", {1, 2}},
  };
  testing::TempDir dir;
  auto path = dir.write("events", log);
  for (const Row& row : rows) {
    // One run decides on the built event and the other on the parser's document, and both must
    // pick the same ids.
    for (bool build : {true, false}) {
      SCOPED_TRACE(row.source.front() + " " + row.field + (build ? " built" : " lines"));
      OrvexAllEventsIterator it(path);
      it.set_source_filter(row.source);
      it.set_source_type_field(row.field);
      it.set_build_events(build);
      std::vector<int> found;
      while (std::optional<OrvexEvent> event = it.next()) {
        // Without built events the returned event is not read; the id comes from parsing again the
        // raw line given by line().
        found.push_back(build ? event->value("id", -1)
                              : OrvexEvent::parse(it.line()).value("id", -1));
      }
      EXPECT_EQ(found, row.expected);
    }
  }
}

TEST(AllEventsIteratorTest, AFilterCanBeSwitchedOffAgain) {
  testing::TempDir dir;
  OrvexAllEventsIterator it(dir.write("events", kLog));
  it.set_priority_filter({"warning"});
  it.set_priority_filter({});
  EXPECT_EQ(ids(it).size(), 10u);
}

// A subclass that narrows the base rules: the fast path must still ask it.
class OnlyEvenIds : public OrvexAllEventsIterator {
 public:
  using OrvexAllEventsIterator::OrvexAllEventsIterator;

 protected:
  // An event without "id" defaults to 1, so it counts as odd and is dropped.
  bool filter_event(const OrvexEvent& event) override {
    return OrvexAllEventsIterator::filter_event(event) && event.value("id", 1) % 2 == 0;
  }
};

TEST(AllEventsIteratorTest, OverriddenFilterDecides) {
  testing::TempDir dir;
  OnlyEvenIds it(dir.write("events", kLog));
  it.set_priority_filter({"crit", "WARNING"});
  // The priorities alone keep ids 2, 7, 8, 9 and 10; only the override removes 7 and 9.
  EXPECT_EQ(ids(it), (std::vector<int>{2, 8, 10}));
}

TEST(AllEventsIteratorTest, EdgesOfTheFile) {
  testing::TempDir dir;
  {
    OrvexAllEventsIterator it(dir.write("empty", ""));
    EXPECT_FALSE(it.next().has_value());
  }
  {
    OrvexAllEventsIterator it(dir.write("garbage", "not json\n\n{\"id\": 1"));
    EXPECT_TRUE(ids(it).empty());
  }
  {
    // A lone CR ends a line, and the last line needs no terminator.
    OrvexAllEventsIterator it(dir.write("no-final-lf", "{\"id\": 1}\r{\"id\": 2}"));
    EXPECT_EQ(ids(it), (std::vector<int>{1, 2}));
  }
  EXPECT_THROW(OrvexAllEventsIterator(dir.path() / "missing"), FileNotFoundError);
}

TEST(AllEventsIteratorTest, InvalidUtf8LeavesNextAndStaysThere) {
  testing::TempDir dir;
  OrvexAllEventsIterator it(
      dir.write("events", "{\"id\": 1}\n{\"id\": \"\xc3\x28\"}\n{\"id\": 3}\n"));
  EXPECT_EQ(it.next()->value("id", 0), 1);
  EXPECT_THROW(it.next(), UnicodeDecodeError);
  // The error repeats instead of moving past the bad line, so id 3 is never reached.
  EXPECT_THROW(it.next(), UnicodeDecodeError);
}

}  // namespace
}  // namespace orvex
