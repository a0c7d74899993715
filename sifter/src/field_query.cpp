/*
 * Looks up named fields of an event and tests them against queries written as name=value,
 * name!=value or name~pattern. Fields come either from a parsed JSON event or from an EventText,
 * and the first member of the "MSG" object shadows top-level members of the same name.
 * FieldQueries groups queries by field: a group passes if any of its queries does, and the event
 * passes only if every group does. Each check has a cheap variant, may_accept_raw, that tests the
 * unparsed line before any parsing.
 */
#include <orvex/field_query.hpp>

#include <cstring>

#include <base/find.hpp>

namespace orvex {

namespace {

const OrvexEvent* member(const OrvexEvent& object, std::string_view name) {
  const auto* fields = object.get_ptr<const OrvexEvent::object_t*>();
  if (fields == nullptr) return nullptr;
  // Events hold a handful of members: a search in order beats a hashed look-up.
  for (const auto& field : *fields) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

}  // namespace

// A key without "orvex" is its own source. Otherwise the source is the text between the first and
// second dash: "orvex-net-3" gives "net", "orvex-net" gives "net" (npos keeps the rest), and
// "orvexnet" gives nothing.
std::optional<std::string> message_source(std::string_view key) {
  if (key.find("orvex") == std::string_view::npos) return std::string(key);
  const std::size_t dash = key.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::size_t end = key.find('-', dash + 1);
  return std::string(key.substr(dash + 1, end == std::string_view::npos ? end : end - dash - 1));
}

// "MSG" itself is never a queryable field. The returned view points either into the event or into
// `scratch`, so it lasts only until `scratch` is written again.
std::optional<std::string_view> field_text(const OrvexEvent& event, std::string_view name,
                                           std::string& scratch) {
  if (!event.is_object() || name == "MSG") return std::nullopt;
  const OrvexEvent* msg = member(event, "MSG");
  const auto* messages = msg == nullptr ? nullptr : msg->get_ptr<const OrvexEvent::object_t*>();
  const bool has_message = messages != nullptr && !messages->empty();
  const OrvexEvent* value = nullptr;
  if (name == "source" && has_message) {
    std::optional<std::string> source = message_source(messages->front().first);
    if (!source) return std::nullopt;
    scratch = std::move(*source);
    return scratch;
  }
  // Looking in the message first lets its field win over a top-level one of the same name.
  if (has_message) value = member(messages->front().second, name);
  if (value == nullptr) value = member(event, name);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = value->get_ptr<const OrvexEvent::string_t*>()) return *text;
  // Non-text values are compared as their JSON text: the number 5 becomes "5", and true becomes
  // "true".
  scratch = value->dump();
  return scratch;
}

std::optional<std::string_view> field_text(const EventText& text, std::string_view name,
                                           std::string& scratch) {
  if (name == "MSG") return std::nullopt;
  if (name == "source") {
    std::optional<std::string> source = message_source(text.message_key);
    if (!source) return std::nullopt;
    scratch = std::move(*source);
    return scratch;
  }
  // Same order as the event form: message fields first, then top-level ones.
  for (const auto& [key, value] : text.message) {
    if (key == name) return value;
  }
  for (const auto& [key, value] : text.top) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {

const char* query_error_text(QueryError::Kind kind) {
  switch (kind) {
    case QueryError::Kind::no_operator:
      return "no '=', '!=' or '~' after the field's name";
    case QueryError::Kind::lone_bang:
      return "'!' without '=' after it";
    case QueryError::Kind::no_field:
      return "no field's name before the operator";
    case QueryError::Kind::no_pattern:
      break;
  }
  // Reached for no_pattern and for any value outside the four kinds.
  return "no pattern after the '~'";
}

}  // namespace

QueryError::QueryError(Kind kind) : ValueError(query_error_text(kind)), kind_(kind) {}
QueryError::~QueryError() = default;

FieldQuery::FieldQuery(std::string field, Op op, std::string value,
                       std::optional<EventPattern> pattern)
    : field_(std::move(field)), op_(op), value_(std::move(value)), pattern_(std::move(pattern)) {}

// The first of '=', '!' or '~' ends the name, so names cannot hold them and the value keeps any
// later ones: "a!=b=c" gives field "a", differs, value "b=c". An empty value is allowed for '='
// and '!='.
FieldQuery FieldQuery::parse(std::string_view text, bool case_sensitive) {
  const std::size_t at = text.find_first_of("=!~");
  if (at == std::string_view::npos) {
    throw QueryError(QueryError::Kind::no_operator);
  }
  Op op = Op::equals;
  std::size_t value_at = at + 1;
  if (text[at] == '!') {
    if (at + 1 >= text.size() || text[at + 1] != '=') {
      throw QueryError(QueryError::Kind::lone_bang);
    }
    op = Op::differs;
    value_at = at + 2;
  } else if (text[at] == '~') {
    op = Op::matches;
  }
  // Checked after the operator errors, so "!x" reports lone_bang rather than no_field.
  if (at == 0) throw QueryError(QueryError::Kind::no_field);
  std::string field(text.substr(0, at));
  std::string value(text.substr(value_at));
  std::optional<EventPattern> pattern;
  if (op == Op::matches) {
    if (value.empty()) throw QueryError(QueryError::Kind::no_pattern);
    pattern.emplace(value, case_sensitive);
  }
  return FieldQuery(std::move(field), op, std::move(value), std::move(pattern));
}

bool FieldQuery::accepts(std::optional<std::string_view> text) const {
  // A missing field passes only '!=': "x!=1" accepts events without x.
  if (!text) return op_ == Op::differs;
  switch (op_) {
    case Op::equals:
      return *text == value_;
    case Op::differs:
      return *text != value_;
    case Op::matches:
      break;
  }
  // parse always sets pattern_ for matches.
  return pattern_->matches_text(*text);
}

bool FieldQuery::may_accept_raw(std::string_view line) const {
  switch (op_) {
    case Op::equals:
      // A value of another kind than text is compared as its JSON text, which stands in the
      // line as it is too.
      return base::find_text(line, value_) != std::string_view::npos;
    // Any line may hold some other value, so '!=' never rules a line out.
    case Op::differs:
      return true;
    case Op::matches:
      break;
  }
  return pattern_->may_match_raw(line);
}

FieldQueries::FieldQueries(const std::vector<FieldQuery>& queries) {
  for (const FieldQuery& query : queries) {
    auto group = groups_.begin();
    while (group != groups_.end() && group->front().field() != query.field()) ++group;
    if (group == groups_.end()) {
      groups_.push_back({query});
    } else {
      group->push_back(query);
    }
  }
}

bool FieldQueries::accepts(const OrvexEvent& event) const {
  std::string scratch;
  for (const std::vector<FieldQuery>& group : groups_) {
    // `text` may point into `scratch`, so it is used up before the next group's call overwrites
    // it. Example: a=1, a=2, b~x passes when a is 1 or 2 and b matches x.
    const std::optional<std::string_view> text = field_text(event, group.front().field(), scratch);
    bool any = false;
    for (const FieldQuery& query : group) {
      if (query.accepts(text)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  return true;
}

bool FieldQueries::may_accept_raw(std::string_view line) const {
  for (const std::vector<FieldQuery>& group : groups_) {
    bool any = false;
    for (const FieldQuery& query : group) {
      if (query.may_accept_raw(line)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  return true;
}

}  // namespace orvex
