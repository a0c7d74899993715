#pragma once

// A search pattern over the text of events (-g, --grep): one of the iterators' filters.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <orvex/errors.hpp>
#include <orvex/event.hpp>
#include <orvex/sifter_export.hpp>

namespace orvex {

// A pattern that cannot be compiled: what() is the English message "<reason> at position <n>
// of the pattern '<pattern>'"; the parts are kept apart for a caller that words it otherwise.
class ORVEX_SIFTER_API PatternError : public ValueError {
 public:
  PatternError(std::string reason, std::size_t position, std::string pattern);
  ~PatternError() override;
  const std::string& reason() const noexcept { return reason_; }
  // 1 for the first byte.
  std::size_t position() const noexcept { return position_; }
  const std::string& pattern() const noexcept { return pattern_; }

 private:
  std::string reason_;
  std::size_t position_;
  std::string pattern_;
};

// A regular expression (PCRE2 syntax, UTF-8) matched against every text value of an event: the
// values at the top level and those nested in its mappings and lists ("MSG" and its message
// fields included, in every language); keys are not searched. Compiled once, with the JIT
// where the machine has it. A copy shares the compiled pattern and has scratch space of its
// own: one copy per thread, none shared.
class ORVEX_SIFTER_API EventPattern {
 public:
  // Case-insensitive when `pattern` holds no upper-case letter, unless `case_sensitive`.
  // Throws PatternError naming the problem and its position, e.g. "missing closing parenthesis
  // at position 4 of the pattern '(ab'".
  explicit EventPattern(std::string_view pattern, bool case_sensitive = false);
  ~EventPattern();
  EventPattern(const EventPattern& other);
  EventPattern& operator=(const EventPattern& other);

  // True when some text value of `event` matches.
  bool matches(const OrvexEvent& event) const;
  bool matches_text(std::string_view text) const;
  // False only when no text value of an event stored as `line` can match: for a reader that
  // rejects such lines without decoding them. `line` is UTF-8 and holds no backslash, so each
  // text value stands in it as it is; a pattern whose matches depend on what surrounds them
  // (anchors, lookarounds) is not tried on the raw line.
  bool may_match_raw(std::string_view line) const;

 private:
  struct Code;
  struct Scratch;
  std::shared_ptr<const Code> code_;
  std::unique_ptr<Scratch> scratch_;
  bool raw_safe_ = false;  // the raw line may be searched (see may_match_raw)
};

}  // namespace orvex
