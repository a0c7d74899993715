#pragma once

// What an overview counts as an event: exactly what the summary listing of the same command
// shows. An event that listing skips as damage (no "MSG", a date the summary cannot read, a
// priority that is no text, ...) is damage in the overview too, with the same reason.

#include <optional>
#include <string>
#include <vector>

#include <orvex/event.hpp>
#include <orvex/event_formatter.hpp>

namespace orvex {

// The summary's test of an event, for OrvexEventIterator::set_outline_field. Stateless once
// built; used from any thread.
class SummaryCheck final : public OutlineCheck {
 public:
  // `use_iso_date`: the summary shows the stored ISODATE (--iso-date). `for_layout`: for the
  // summary's own printer, which lays out from the outline what passes and from the event
  // anything else (see OutlineCheck::wants_event_unless_passes).
  explicit SummaryCheck(bool use_iso_date, bool for_layout = false);
  bool wants_event_unless_passes() const noexcept override { return for_layout_; }

  // True for an outline of the usual shape with a text priority, a message key the summary
  // can split and a date it reads: such an event is shown.
  bool passes(const EventOutline& outline) const override;
  // The members the summary reads (OrvexEventFormatter::fields_read).
  std::vector<std::string> fields() const override;
  // The message of the error the summary would raise for `event`, or std::nullopt; `event` is
  // not changed.
  std::optional<std::string> refusal(const OrvexEvent& event) const override;

 private:
  OrvexEventFormatter formatter_;
  std::vector<std::string> fields_;
  bool for_layout_ = false;
};

// The test of an event that a layout reading every member (the key/value block, an
// expression, a table's row) lays out from its text (see EventText): an event whose members are
// all text, and that `formatter` takes when given, goes that way; anything else is built and
// laid out as always. Holds `formatter`, which must outlive it.
class TextCheck final : public OutlineCheck {
 public:
  explicit TextCheck(const OrvexEventFormatter* formatter = nullptr) : formatter_(formatter) {}
  bool passes(const EventOutline& outline) const override {
    return outline.text != nullptr &&
           (formatter_ == nullptr || formatter_->lays_out_text(*outline.text));
  }
  std::vector<std::string> fields() const override { return {}; }
  std::optional<std::string> refusal(const OrvexEvent&) const override { return std::nullopt; }
  bool wants_event_unless_passes() const noexcept override { return true; }
  bool wants_text() const noexcept override { return true; }

 private:
  const OrvexEventFormatter* formatter_;
};

}  // namespace orvex
