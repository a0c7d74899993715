#pragma once

// The iterators' filter rule on a built event, for a caller that takes every event of a
// selection and decides itself which of them pass (one that shows the events around those that
// pass).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvex/event.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/field_query.hpp>
#include <orvex/sifter_export.hpp>

namespace orvex {

// The priority, source, pattern and field filters of OrvexEventIterator, as one test. A copy
// has matchers of its own: one copy per thread.
class ORVEX_SIFTER_API EventFilter {
 public:
  // Empty lists and no pattern accept everything. `source_type_field`: see
  // OrvexEventIterator::set_source_type_field.
  EventFilter(const std::vector<std::string>& priority, const std::vector<std::string>& source,
              std::optional<EventPattern> pattern, const std::vector<FieldQuery>& where,
              std::string source_type_field = {});
  ~EventFilter();
  EventFilter(const EventFilter& other);
  EventFilter& operator=(const EventFilter& other);

  // True when `event` passes every filter, as an iterator with the same filters decides it.
  bool accepts(const OrvexEvent& event) const;

 private:
  struct Rule;
  std::unique_ptr<Rule> rule_;
};

}  // namespace orvex
