#pragma once

// Queries on the fields of an event (-w, --where): FIELD=VALUE, FIELD!=VALUE, FIELD~PATTERN.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvex/errors.hpp>
#include <orvex/event.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/sifter_export.hpp>

namespace orvex {

// The value of the field `name` of `event` as a listing of all its fields shows it once the
// message part is unpacked, in text: "source" is the source named by the message key (see
// message_source); a field of the message (the object under the first member of "MSG")
// replaces a top-level field of the same name; "MSG" itself is no field. A text value is given
// as it is, any other value (a number, true, false, null, a list, a mapping) as its compact
// JSON text, made in `scratch`. std::nullopt when the event has no such field. The view lives
// as long as the event and `scratch` are unchanged.
ORVEX_SIFTER_API std::optional<std::string_view> field_text(const OrvexEvent& event,
                                                            std::string_view name,
                                                            std::string& scratch);
// The same of the event `text` holds (see EventText), read without building it.
ORVEX_SIFTER_API std::optional<std::string_view> field_text(const EventText& text,
                                                            std::string_view name,
                                                            std::string& scratch);

// The source a message key names: the logger's own modules write "orvex-audit",
// "orvex-net-fw", whose source is the piece after the first "-"; any other key is a source by
// itself. std::nullopt for a key that holds "orvex" but no "-".
ORVEX_SIFTER_API std::optional<std::string> message_source(std::string_view key);

// A query that cannot be read: what() says what was wrong with it, in plain English words;
// kind() tells it for a caller that words it otherwise.
class ORVEX_SIFTER_API QueryError : public ValueError {
 public:
  enum class Kind {
    no_operator,  // no "=", "!=" or "~"
    lone_bang,    // a "!" without "=" after it
    no_field,     // nothing before the operator
    no_pattern,   // nothing after the "~"
  };
  explicit QueryError(Kind kind);
  ~QueryError() override;
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// One condition on one field, compared with the field's text (field_text). A missing field
// never equals a value and never matches a pattern; FIELD!=VALUE keeps an event without the
// field.
class ORVEX_SIFTER_API FieldQuery {
 public:
  enum class Op { equals, differs, matches };

  // Reads "FIELD=VALUE", "FIELD!=VALUE" or "FIELD~PATTERN" (the first "=", "!=" or "~" ends
  // the field's name, which must not be empty; the value may be empty, the pattern must not).
  // A pattern is PCRE2, any case when it has no capital unless `case_sensitive`. Throws
  // QueryError for a query of none of these forms, PatternError for a pattern that cannot be
  // compiled.
  static FieldQuery parse(std::string_view text, bool case_sensitive = false);

  const std::string& field() const noexcept { return field_; }
  Op op() const noexcept { return op_; }
  const std::string& value() const noexcept { return value_; }

  // Whether the field's text (std::nullopt: the field is missing) satisfies the query.
  bool accepts(std::optional<std::string_view> text) const;
  // False only when no line without a backslash that lacks the query's text in its raw bytes
  // can satisfy it: for a reader that rejects such lines without decoding them. `line` is
  // UTF-8 and holds no backslash.
  bool may_accept_raw(std::string_view line) const;

 private:
  FieldQuery(std::string field, Op op, std::string value, std::optional<EventPattern> pattern);

  std::string field_;
  Op op_;
  std::string value_;
  std::optional<EventPattern> pattern_;
};

// Several queries: those on the same field are alternatives (any may hold), those on different
// fields all must hold.
class ORVEX_SIFTER_API FieldQueries {
 public:
  FieldQueries() = default;
  explicit FieldQueries(const std::vector<FieldQuery>& queries);

  bool empty() const noexcept { return groups_.empty(); }
  bool accepts(const OrvexEvent& event) const;
  // See FieldQuery::may_accept_raw.
  bool may_accept_raw(std::string_view line) const;

 private:
  std::vector<std::vector<FieldQuery>> groups_;  // by field, in the order first named
};

}  // namespace orvex
