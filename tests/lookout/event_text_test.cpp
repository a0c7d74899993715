// The key/value block and expressions laid out from an event's text, read from the parser's
// document without building the event, against the same layouts of the built event.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvex/all_events_iterator.hpp>
#include <orvex/errors.hpp>
#include <orvex/event.hpp>
#include <orvex/event_formatter.hpp>
#include <orvex/field_query.hpp>
#include <orvex/line_decoding.hpp>

#include "fixtures.hpp"
#include "print/summary_check.hpp"
#include "temp_path.hpp"

namespace orvex {
namespace {

std::string many_keys() {
  std::string line = R"({"PRIORITY":"notice")";
  for (int i = 0; i < 60; ++i)
    line += ",\"k" + std::to_string(i % 45) + "\":\"" + std::to_string(i) + "\"";
  line += R"(,"MSG":{"orvex-audit":{)";
  for (int i = 0; i < 40; ++i) {
    line += (i ? ",\"k" : "\"k") + std::to_string(i * 2) + "\":\"m" + std::to_string(i) + "\"";
  }
  return line + "}}}";
}

// Lines that try the rules of unpacking, then the damaged and hostile log.
std::vector<std::string> test_lines() {
  std::vector<std::string> lines = {
      R"({"PRIORITY":"info","a":"1","a":"2","MSG":{"orvex-audit":{"type_en":"T","name_en":"N"}},"a":"3"})",
      R"({"MSG":{"x":{"type_en":"A"}},"PRIORITY":"crit","MSG":{"orvex-net-fw":{"name_en":"B"}}})",
      R"({"PRIORITY":"err","MSG":{"k":{"u":"1"},"j":5,"k":{"u":"2","v":"3"}}})",
      // Message fields named like the source, the priority, "MSG" and the other language's.
      R"({"PRIORITY":"info","source":"top","MSG":{"orvex-audit":{"source":"mine",)"
      R"("PRIORITY":"alert","MSG":"gone","type_ru":"Т","name_ru":"И","type_en":"T"}}})",
      R"({"user":"a","PRIORITY":"warning","host":"h","MSG":{"k":{"user":"b","new":"c","new":"d"}}})",
      // Keys and values that are written escaped.
      R"({"PRIORITY":"info","ke\u001by":"v\u009b31m","\u202ename":"x\\y","MSG":{"k\u0007":{"f":"\u0000"}}})",
      R"({"PRIORITY":"e\u001b[31mrr","MSG":{"k":{}}})",
      R"({"PRIORITY":"info","ключ":"значение","MSG":{"k":{"éclair":"x","ǅemal":"y"}}})",
      R"({"PRIORITY":"info","a":"%PRIORITY","b":"%INPUT","MSG":{"k":{"%a":"%b"}}})",
      // No priority, or only the message's; a key that names no source.
      R"({"MSG":{"k":{"a":"b"}}})",
      R"({"MSG":{"k":{"PRIORITY":"crit"}}})",
      R"({"PRIORITY":"info","MSG":{"orvexaudit":{}}})",
      // Values of other kinds, messages of other shapes: the built event decides.
      R"({"PRIORITY":"info","n":5,"MSG":{"k":{}}})",
      R"({"PRIORITY":null,"MSG":{"k":{}}})",
      R"({"PRIORITY":"info","MSG":{"k":{"n":[1]}}})",
      R"({"PRIORITY":"info","MSG":{"k":"v"}})",
      R"({"PRIORITY":"info","MSG":{}})",
      R"({"PRIORITY":"info","MSG":["k"]})",
      many_keys(),
  };
  const std::string mixed = testing::mixed_log(600);
  for (std::size_t at = 0, end; at < mixed.size(); at = end + 1) {
    end = mixed.find('\n', at);
    if (end == std::string::npos) end = mixed.size();
    lines.push_back(mixed.substr(at, end - at));
  }
  return lines;
}

// Calls `take(line, text)` for each line of `file` that decodes to an event laid out from
// its text under `check`, and returns how many there were.
template <class Take>
std::size_t for_each_text(const std::filesystem::path& file, const OutlineCheck& check,
                          Take&& take) {
  OrvexAllEventsIterator iterator(file);
  iterator.set_build_events(false);
  iterator.set_outline_field("type_en", &check);
  std::unique_ptr<EventLineDecoder> decoder = iterator.make_line_decoder();
  EventFile read(file, EventFile::Mode::binary);
  std::size_t from_text = 0;
  while (std::optional<EventFile::Line> line = read.read_line(true, false)) {
    const EventLineDecoder::Result result = decoder->decode(*line);
    if (!result.event || !result.event->is_null()) continue;
    SCOPED_TRACE(std::string(line->text.substr(0, 200)));
    EXPECT_NE(result.outline.text, nullptr);
    if (result.outline.text == nullptr) continue;
    take(line->text, *result.outline.text);
    ++from_text;
  }
  return from_text;
}

std::filesystem::path write_log(testing::TempDir& dir, const std::vector<std::string>& lines) {
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  return dir.write("events", log);
}

TEST(EventTextTest, LaysOutWhatTheBuiltEventGives) {
  const std::vector<std::string> lines = test_lines();
  testing::TempDir dir;
  const auto file = write_log(dir, lines);

  struct Layout {
    const char* name;
    std::optional<std::string> expression;
    bool detailed, raw, no_color, labels;
  };
  const std::vector<Layout> layouts = {
      {"detailed", std::nullopt, true, false, false, false},
      {"detailed, no colour", std::nullopt, true, false, true, false},
      {"detailed, labels", std::nullopt, true, false, false, true},
      {"raw", std::nullopt, false, true, false, false},
      {"raw, no colour", std::nullopt, false, true, true, false},
      {"expression", "%PRIORITY|%source|%name_en|%INPUT|%user|%a", false, false, false, false},
      {"expression, no colour", "%%PRIORITY %PRIORITYX %k1%k2 %INPUT%INPUT", false, false, true,
       false},
  };
  const std::string label = "in\x1bput";
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    OrvexEventFormatter formatter(layout.expression, layout.detailed, layout.raw, layout.no_color);
    if (layout.labels) {
      formatter.detailed_label = [](std::string_view key) {
        return key == "PRIORITY" ? std::string("Приоритет") : std::string();
      };
    }
    const TextCheck check(&formatter);
    const std::size_t from_text =
        for_each_text(file, check, [&](std::string_view line, const EventText& text) {
          std::string expected;
          OrvexEvent event = decode_event(line);
          ASSERT_NO_THROW(expected = formatter.format_event(event, label));
          std::string laid_out;
          formatter.append_text(laid_out, text, label);
          EXPECT_EQ(laid_out, expected);
        });
    EXPECT_GT(from_text, lines.size() / 2);
  }
}

TEST(EventTextTest, ReadsTheFieldsOfTheBuiltEvent) {
  const std::vector<std::string> lines = test_lines();
  testing::TempDir dir;
  const auto file = write_log(dir, lines);
  const TextCheck check;
  const std::vector<std::string> names = {"PRIORITY", "source",  "MSG", "a",   "u",   "user",
                                          "type_en",  "type_ru", "k1",  "k80", "new", "none"};
  const std::size_t from_text =
      for_each_text(file, check, [&](std::string_view line, const EventText& text) {
        const OrvexEvent event = decode_event(line);
        for (const std::string& name : names) {
          SCOPED_TRACE(name);
          std::string event_scratch, text_scratch;
          EXPECT_EQ(field_text(text, name, text_scratch), field_text(event, name, event_scratch));
        }
      });
  EXPECT_GT(from_text, lines.size() / 2);
}

}  // namespace
}  // namespace orvex
