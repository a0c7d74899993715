#include <orvex/event_pattern.hpp>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>
#include <vector>

#include <base/terminal_safe.hpp>

namespace orvex {

namespace {

// Smart case, as search tools do: a pattern written all in lower case finds any case.
bool has_upper_case(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // An escape such as \S or \W is a class, not a letter the user wants matched as written.
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c >= 'A' && c <= 'Z') return true;
    // A non-ASCII letter: treat as upper case when lower-casing would change it is costly to
    // know here; Cyrillic capitals are the common case.
    auto u = static_cast<unsigned char>(c);
    if (u == 0xD0 && i + 1 < pattern.size()) {
      auto next = static_cast<unsigned char>(pattern[i + 1]);
      if ((next >= 0x80 && next <= 0xAF)) return true;  // U+0400..U+042F
    }
  }
  return false;
}

// Whether a match within a text value is also a match of the same bytes within the raw line,
// which holds the value between quotes: not for a pattern that looks at the ends of the
// subject ("^", "$", "\A", "\z", "\Z", "\G") or beyond the match ("(?" opens lookarounds and
// the other groups with options), whose matches may depend on the bytes around the value.
// Word boundaries are alike: the quotes around a value are no word characters.
bool is_raw_safe(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '^' || c == '$') return false;
    if (c == '(' && i + 1 < pattern.size() && pattern[i + 1] == '?') return false;
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      if (escaped == 'A' || escaped == 'z' || escaped == 'Z' || escaped == 'G') return false;
    }
  }
  return true;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
    return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

PatternError::PatternError(std::string reason, std::size_t position, std::string pattern)
    : ValueError(reason + " at position " + std::to_string(position) + " of the pattern " +
                 base::quoted(pattern)),
      reason_(std::move(reason)),
      position_(position),
      pattern_(std::move(pattern)) {}
PatternError::~PatternError() = default;

// The compiled pattern is only read while matching, so threads share it.
struct EventPattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

// What one match writes: each thread needs its own.
struct EventPattern::Scratch {
  explicit Scratch(const pcre2_code* code)
      : match(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (match == nullptr) throw std::bad_alloc();
  }
  ~Scratch() { pcre2_match_data_free(match); }
  pcre2_match_data* match;
};

EventPattern::EventPattern(std::string_view pattern, bool case_sensitive) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (!case_sensitive && !has_upper_case(pattern)) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                             &error, &offset, nullptr);
  if (code->code == nullptr) {
    throw PatternError(pcre2_message(error), offset + 1, std::string(pattern));
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
  scratch_ = std::make_unique<Scratch>(code->code);
  code_ = std::move(code);
  raw_safe_ = is_raw_safe(pattern);
}

EventPattern::~EventPattern() = default;

EventPattern::EventPattern(const EventPattern& other)
    : code_(other.code_),
      scratch_(std::make_unique<Scratch>(code_->code)),
      raw_safe_(other.raw_safe_) {}

EventPattern& EventPattern::operator=(const EventPattern& other) {
  if (this != &other) {
    scratch_ = std::make_unique<Scratch>(other.code_->code);
    code_ = other.code_;
    raw_safe_ = other.raw_safe_;
  }
  return *this;
}

bool EventPattern::may_match_raw(std::string_view line) const {
  if (!raw_safe_) return true;
  // The caller has checked that the line is UTF-8.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                       PCRE2_NO_UTF_CHECK, scratch_->match, nullptr);
  return rc != PCRE2_ERROR_NOMATCH;
}

bool EventPattern::matches_text(std::string_view text) const {
  // Text that is not UTF-8 fails PCRE2's own check and matches nothing.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       scratch_->match, nullptr);
  return rc >= 0;
}

bool EventPattern::matches(const OrvexEvent& event) const {
  // An explicit stack: a deeply nested value must not exhaust the call stack.
  std::vector<const OrvexEvent*> pending{&event};
  while (!pending.empty()) {
    const OrvexEvent* value = pending.back();
    pending.pop_back();
    if (const auto* text = value->get_ptr<const OrvexEvent::string_t*>()) {
      if (matches_text(*text)) return true;
    } else if (value->is_object() || value->is_array()) {
      for (auto it = value->crbegin(); it != value->crend(); ++it) pending.push_back(&*it);
    }
  }
  return false;
}

}  // namespace orvex
