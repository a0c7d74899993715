/*
 * Tests events against one fixed set of filters: the constructor loads priority, source,
 * source-type field, pattern and field queries into a Filters held behind a pointer, and accepts()
 * asks it for each test in turn.
 */
#include <orvex/event_filter.hpp>

#include "filters.hpp"

namespace orvex {

struct EventFilter::Rule {
  Filters filters;
};

EventFilter::EventFilter(const std::vector<std::string>& priority,
                         const std::vector<std::string>& source,
                         std::optional<EventPattern> pattern, const std::vector<FieldQuery>& where,
                         std::string source_type_field)
    : rule_(std::make_unique<Rule>()) {
  rule_->filters.set_priority(priority);
  rule_->filters.set_source(source);
  rule_->filters.set_source_type(std::move(source_type_field));
  rule_->filters.set_pattern(std::move(pattern));
  rule_->filters.set_fields(FieldQueries(where));
}

EventFilter::~EventFilter() = default;

// A copy gets its own Filters, copied from the other's, so two filters share no rule.
EventFilter::EventFilter(const EventFilter& other) : rule_(std::make_unique<Rule>(*other.rule_)) {}

EventFilter& EventFilter::operator=(const EventFilter& other) {
  if (this != &other) rule_ = std::make_unique<Rule>(*other.rule_);
  return *this;
}

bool EventFilter::accepts(const OrvexEvent& event) const {
  const Filters& filters = rule_->filters;
  // Short-circuits: the source and event tests run only after the priority test passes.
  return filters.accepts_priority(priority_of(event)) && filters.accepts_source_of(event) &&
         filters.accepts_event(event);
}

}  // namespace orvex
