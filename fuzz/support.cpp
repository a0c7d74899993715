/*
 * Implements the harness helpers. The scratch folder, the verbosity flag and the known-findings
 * list are function-local statics, each set on its first call, so later prefixes or environment
 * changes are ignored. dump and same_event walk events with explicit stacks. reference_event
 * checks the decoder against the JSON library's parser, using same_event (which falls back on dump
 * for scalars) and reporting through fail with printable text. split_lines, first_invalid_utf8 and
 * find_date_field are stand-alone byte scanners with no shared state.
 */
#include "support.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <orvex/errors.hpp>

namespace orvex::fuzz {

namespace {

// Removes the scratch folder at a normal exit; crashes leave it for inspection.
struct ScratchOwner {
  // Empty until the first scratch_dir call succeeds, so a process that never asks for a folder
  // removes nothing.
  std::filesystem::path path;
  ~ScratchOwner() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

bool is_json_space(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

}  // namespace

const std::filesystem::path& scratch_dir(const char* prefix) {
  static ScratchOwner owner;
  // Only the first call creates the folder; a later call with another prefix gets the same path.
  if (owner.path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place in `pattern`'s buffer, so afterwards `pattern`
    // holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr)
      fail("mkdtemp " + pattern + ": " + std::strerror(errno));
    owner.path = std::filesystem::path(pattern).lexically_normal();
  }
  return owner.path;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("open " + path.string() + ": " + std::strerror(errno));
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried. A zero-byte write counts as a failure, which keeps the loop
    // from spinning forever.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write " + path.string() + ": " + std::strerror(errno));
    // Short writes are normal; the loop goes on with the bytes that remain.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) fail("close " + path.string() + ": " + std::strerror(errno));
}

void fail(const std::string& what) {
  std::fprintf(stderr, "\n==== orvex fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void note(std::string_view what) {
  static const bool verbose = std::getenv("ORVEX_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    std::fprintf(stderr, "orvex fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
}

std::string printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    // The backslash is escaped too, so every `\x` in a report starts an escape: "a\b" becomes
    // "a\x5cb" and a line feed becomes "\x0a".
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xf];
    }
  }
  return out;
}

std::string dump(const OrvexEvent& value) {
  // The limit is checked only at the top of the loop, so the output may exceed it by one scalar or
  // key.
  constexpr std::size_t kLimit = 4000;
  using Object = OrvexEvent::object_t;
  using Array = OrvexEvent::array_t;
  struct Frame {
    const OrvexEvent* container;
    std::size_t next;
  };
  std::string out;
  // The replace handler substitutes invalid UTF-8 instead of throwing, which is why dump never
  // throws.
  auto scalar = [&out](const OrvexEvent& item) {
    out += item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  auto open = [&out](const OrvexEvent& item) { out += item.is_object() ? '{' : '['; };
  if (!value.is_structured()) {
    scalar(value);
    return out;
  }
  std::vector<Frame> stack{{&value, 0}};
  open(value);
  while (!stack.empty() && out.size() < kLimit) {
    Frame& frame = stack.back();
    const auto* object = frame.container->get_ptr<const Object*>();
    const auto* array = frame.container->get_ptr<const Array*>();
    // Only structured values are pushed, so exactly one of `object` and `array` is non-null.
    std::size_t size = object != nullptr ? object->size() : array->size();
    if (frame.next == size) {
      out += object != nullptr ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (frame.next > 0) out += ',';
    const OrvexEvent* item;
    if (object != nullptr) {
      // By position: the map's operator[] takes a key.
      const auto& member = *(object->begin() + static_cast<std::ptrdiff_t>(frame.next));
      scalar(OrvexEvent(member.first));
      out += ':';
      item = &member.second;
    } else {
      item = &(*array)[frame.next];
    }
    // The step advances before the push below, because the push may move the stack and `frame` may
    // not be touched after it.
    ++frame.next;
    if (item->is_structured()) {
      open(*item);
      stack.push_back({item, 0});  // invalidates `frame`
    } else {
      scalar(*item);
    }
  }
  // A non-empty stack means the limit stopped the walk before every container was closed.
  if (!stack.empty()) out += "...";
  return out;
}

bool same_event(const OrvexEvent& a, const OrvexEvent& b) {
  using Object = OrvexEvent::object_t;
  using Array = OrvexEvent::array_t;
  // Pairs are compared depth-first from this list, so nesting depth costs heap, not stack.
  std::vector<std::pair<const OrvexEvent*, const OrvexEvent*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Both must be objects, both arrays, or both scalars. The scalar branch below relies on that.
    if (x->is_object() != y->is_object() || x->is_array() != y->is_array()) return false;
    if (const auto* object = x->get_ptr<const Object*>()) {
      const auto& other = *y->get_ptr<const Object*>();
      if (object->size() != other.size()) return false;
      for (auto mine = object->begin(), theirs = other.begin(); mine != object->end();
           ++mine, ++theirs) {
        if (mine->first != theirs->first) return false;
        pending.emplace_back(&mine->second, &theirs->second);
      }
    } else if (const auto* array = x->get_ptr<const Array*>()) {
      const auto& other = *y->get_ptr<const Array*>();
      if (array->size() != other.size()) return false;
      for (std::size_t i = 0; i < array->size(); ++i) pending.emplace_back(&(*array)[i], &other[i]);
    } else if (*x != *y || dump(*x) != dump(*y)) {
      return false;
    }
  }
  return true;
}

bool is_known(std::string_view name) {
  static const std::string known = [] {
    const char* list = std::getenv("ORVEX_FUZZ_KNOWN");
    // The spaces on both ends allow whole-word matching: with "decode-stops-at-nul" listed, the
    // name "decode" searches " decode " and is not found.
    return " " + std::string(list != nullptr ? list : "") + " ";
  }();
  return known.find(" " + std::string(name) + " ") != std::string::npos;
}

std::optional<OrvexEvent> reference_event(std::string_view line) {
  OrvexEvent event;
  try {
    event = decode_event(line);
  } catch (const JSONDecodeError&) {
    // A line holding a NUL must be refused anyway, so its refusal is not cross-checked.
    if (line.find('\0') == std::string_view::npos) {
      // The JSON library's own document builder, whose keys and duplicates the decoder's
      // builder must match, refuses the same lines.
      bool accepted = true;
      try {
        (void)OrvexEvent::parse(line);
      } catch (const nlohmann::json::exception&) {
        accepted = false;
      }
      if (accepted) fail("decode_event refuses a line the JSON library reads: " + printable(line));
    }
    return std::nullopt;
  }
  // An accepted line with a NUL passes only when that finding is listed as known.
  if (line.find('\0') != std::string_view::npos && !is_known("decode-stops-at-nul")) {
    fail("decode_event accepts a line holding a NUL byte: " + printable(line));
  }
  if (!same_event(event, OrvexEvent::parse(line))) {
    fail("decode_event differs from the JSON library's document builder: " + printable(line));
  }
  // Non-object JSON values pass the checks above but are not events.
  if (!event.is_object()) return std::nullopt;
  return event;
}

std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    char ch = content[i];
    if (ch != '\n' && ch != '\r' && ch != '\0') continue;
    lines.push_back({content.substr(start, i - start), start});
    // CR LF counts as one line end: "a\r\nb" gives "a" at offset 0 and "b" at offset 3.
    if (ch == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    // A run of NUL bytes is one line end.
    while (ch == '\0' && i + 1 < content.size() && content[i + 1] == '\0') ++i;
    start = i + 1;
  }
  // Content that ends with a line end yields no empty final line; empty content yields no lines.
  if (start < content.size()) lines.push_back({content.substr(start), start});
  return lines;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The allowed range of the first trail byte excludes overlong forms, surrogates and
    // code points above U+10FFFF; later trail bytes are any continuation byte.
    std::size_t trail;
    unsigned char low = 0x80, high = 0xbf;
    // Leads 0x80 to 0xc1 (stray trail bytes and overlong two-byte forms) and 0xf5 and above fall
    // to the else branch.
    if (lead >= 0xc2 && lead <= 0xdf) {
      trail = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      trail = 2;
      if (lead == 0xe0) low = 0xa0;
      // With 0xed the trail is capped at 0x9f, which excludes the surrogate encodings ed a0..bf.
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      trail = 3;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return i;
    }
    // A sequence cut short by the end of the text, or a bad first trail byte, reports the lead's
    // offset, not the trail's.
    if (size - i <= trail || bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (std::size_t k = 2; k <= trail; ++k) {
      if ((bytes[i + k] & 0xc0) != 0x80) return i;
    }
    i += trail + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> find_date_field(std::string_view line) {
  std::optional<std::string_view> last_isodate, last;
  for (std::size_t start = 0; start < line.size(); ++start) {
    std::size_t at;
    // compare clamps its count at the end of the view, and `start` is below `size`, so a match
    // near the end neither throws nor over-reads.
    const bool isodate = line.compare(start, 9, "\"ISODATE\"") == 0;
    if (isodate) {
      at = start + 9;
    } else if (line.compare(start, 6, "\"DATE\"") == 0) {
      at = start + 6;
    } else {
      continue;
    }
    while (at < line.size() && is_json_space(line[at])) ++at;
    if (at == line.size() || line[at] != ':') continue;
    ++at;
    while (at < line.size() && is_json_space(line[at])) ++at;
    if (at == line.size() || line[at] != '"') continue;
    std::size_t value = at + 1;
    std::size_t close = line.find('"', value);
    // The value runs to the first quote and must not be empty, as `[^"]+` requires.
    if (close == std::string_view::npos || close == value) continue;
    last = line.substr(value, close - value);
    if (isodate) last_isodate = last;
    // The loop's ++start then resumes just after the closing quote. A failed key only advances by
    // one byte, so a later key in the same region can still match.
    start = close;  // matches do not overlap
  }
  // An ISODATE match wins even when a DATE match follows it later in the line.
  return last_isodate ? last_isodate : last;
}

}  // namespace orvex::fuzz
