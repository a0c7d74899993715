// The cost of lines of many keys. The input describes one event line of up to some 2.5 MB:
//   byte 0    how many members: 200 + 150 * byte (up to about 38,000)
//   byte 1    bit 0-1: how many distinct keys (all, a half, a tenth, 7), so how many repeat;
//             bit 2: the members go into the message fields under "MSG" instead of the top;
//             bit 3: the values are objects of two members instead of text;
//             bit 4: every key shares a long start; bits 5-7: one more key repeats at the end
//   the rest  the text keys are made of (their start), cut to 24 bytes
// The line is decoded by the iterator (the fast parser up to 1 MiB, the reference decoder
// beyond), by decode_event, by a decoder that keeps only some members, and laid out in the
// summary, the key/value block and an expression. All of it must take no more than a budget per
// byte of the line (kBudgetPerByte, plus a constant for the start): a cost that grows with the
// square of the key count blows it a hundred times over. Both decoders must give the same
// event, and the keeping decoder the kept members of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <memory>
#include <optional>
#include <vector>

#include <orvex/all_events_iterator.hpp>
#include <orvex/errors.hpp>
#include <orvex/event.hpp>
#include <orvex/event_file.hpp>
#include <orvex/event_formatter.hpp>
#include <orvex/line_decoding.hpp>

#include "support.hpp"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

// Generous for a build with the sanitizers on a busy machine, where the three decodings and
// the layouts of a line take up to 2.5 microseconds a byte (a release build: 0.07); a cost
// that grows with the square of the key count passes it at the larger counts.
constexpr double kBudgetPerByte = 4e-6;
constexpr double kBudgetStart = 1.0;

std::string json_text(std::string_view raw) {
  std::string out;
  for (char ch : raw) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte >= 0x7F || ch == '"' || ch == '\\') {
      out += 'x';  // keys stay plain: the cost is the subject here, not the escapes
    } else {
      out += ch;
    }
  }
  return out;
}

std::string make_line(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = 200 + 150 * std::size_t{size > 0 ? data[0] : 0u};
  const unsigned flags = size > 1 ? data[1] : 0u;
  const std::size_t divisors[] = {1, 2, 10, count / 7 + 1};
  const std::size_t distinct = count / divisors[flags & 3] + 1;
  std::string start = json_text(std::string_view(reinterpret_cast<const char*>(data), size)
                                    .substr(std::min<std::size_t>(size, 2), 24));
  if (flags & 16) start = "field_of_a_very_long_event_name_" + start;
  const bool nested = flags & 4;
  const bool objects = flags & 8;

  std::string members;
  members.reserve(count * (start.size() + 24));
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) members += ',';
    members += '"' + start + std::to_string(i % distinct) + "\":";
    members += objects ? "{\"a\":" + std::to_string(i) + ",\"a\":\"v\"}" : "\"v\"";
  }
  for (unsigned repeat = flags >> 5; repeat > 0; --repeat) {
    members += ",\"" + start + "0\":\"again\"";
  }
  std::string line = R"({"PRIORITY":"crit","ISODATE":"2024-01-15T10:00:00",)";
  if (nested) {
    line += R"("MSG":{"orvex-audit":{"type_en":"Audit","name_en":"n",)" + members + "}}}";
  } else {
    line += members + R"(,"MSG":{"orvex-audit":{"type_en":"Audit","name_en":"n"}}})";
  }
  return line + "\n";
}

const std::vector<std::string> kKept = {"PRIORITY", "MSG", "ISODATE", "type_en", "k1", "a"};

bool is_kept(std::string_view key) {
  for (const std::string& name : kKept) {
    if (name == key) return true;
  }
  return false;
}

// The members of `event` a decoder keeping kKept builds: those names at the top and in each
// message under "MSG", everything within them and every member of "MSG" itself.
OrvexEvent kept_of(const OrvexEvent& event) {
  OrvexEvent kept = OrvexEvent::object();
  for (const auto& [key, value] : event.items()) {
    if (!is_kept(key)) continue;
    if (key != "MSG" || !value.is_object()) {
      kept[key] = value;
      continue;
    }
    OrvexEvent& msg = kept[key] = OrvexEvent::object();
    for (const auto& [message, fields] : value.items()) {
      if (!fields.is_object()) {
        msg[message] = fields;
        continue;
      }
      OrvexEvent& out = msg[message] = OrvexEvent::object();
      for (const auto& [field, field_value] : fields.items()) {
        if (is_kept(field)) out[field] = field_value;
      }
    }
  }
  return kept;
}

void format_all(const OrvexEvent& event) {
  static const OrvexEventFormatter summary, block(std::nullopt, true),
      expression(std::string("%PRIORITY %name_en %ISODATE"));
  for (const OrvexEventFormatter* formatter : {&summary, &block, &expression}) {
    OrvexEvent copy = event;
    try {
      (void)formatter->format_event(copy);
    } catch (const Error& error) {
      fuzz::note(error.what());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path = fuzz::scratch_dir("orvex-fuzz-keys") / "events";
  const std::string line = make_line(data, size);
  fuzz::write_file(path, line);

  const auto start = Clock::now();
  {
    OrvexAllEventsIterator iterator(path);
    std::optional<OrvexEvent> read = iterator.next();
    const OrvexEvent reference = decode_event(line);
    if (!read) fuzz::fail("the iterator gives no event for a line of many keys");
    if (!fuzz::same_event(*read, reference)) {
      fuzz::fail("the decoders differ on a line of many keys: " + fuzz::dump(*read) + " against " +
                 fuzz::dump(reference));
    }
    std::unique_ptr<EventLineDecoder> keeping = iterator.make_line_decoder();
    keeping->keep_only(kKept);
    EventFile file(path, EventFile::Mode::text);
    std::optional<EventFile::Line> read_again = file.read_line();
    std::optional<OrvexEvent> kept = keeping->decode(*read_again).event;
    if (!kept || !fuzz::same_event(*kept, kept_of(reference))) {
      fuzz::fail("the kept members differ: " + (kept ? fuzz::dump(*kept) : "none") + " against " +
                 fuzz::dump(kept_of(reference)));
    }
    format_all(reference);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double budget = kBudgetStart + kBudgetPerByte * static_cast<double>(line.size());
  if (seconds > budget) {
    fuzz::fail("a line of " + std::to_string(line.size()) + " bytes took " +
               std::to_string(seconds) + " s, over its budget of " + std::to_string(budget) + " s");
  }
  return 0;
}
