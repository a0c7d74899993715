// Context (-A, -B, -C): around each event that passes the filters, the events before and after
// it in the selection, whether they pass or not, in groups apart by a line "--".

#include <deque>

#include <orvex/event_filter.hpp>

#include "print/printer.hpp"

namespace orvex {

namespace {

class ContextPrinter final : public Printer {
 public:
  ContextPrinter(std::unique_ptr<Printer> inner, EventFilter filter, std::int64_t before,
                 std::int64_t after)
      : inner_(std::move(inner)),
        filter_(std::move(filter)),
        before_(static_cast<std::size_t>(before)),
        after_(after) {}

  // The filter reads any field of every event of the selection.
  Needs needs() const override {
    Needs needs = inner_->needs();
    needs.events = true;
    needs.fields = std::nullopt;
    return needs;
  }
  bool filters() const noexcept override { return true; }
  bool in_order() const noexcept override { return true; }

  std::unique_ptr<Printer> worker() const override { return inner_->worker(); }

  void begin(std::string& out) override { inner_->begin(out); }

  Outcome add(ListedEvent& event, std::string& out, std::string& why) override {
    // Before the layout: it may change the event in place.
    const bool passes = filter_.accepts(*event.event);
    text_.clear();
    const Outcome outcome = inner_->add(event, text_, why);
    if (outcome != Outcome::shown) {
      // An event the layout cannot show is damage: the events on both sides of it are apart.
      apart_ = true;
      return outcome;
    }
    if (passes) {
      if (shown_any_ && apart_) out += "--\n";
      for (const std::string& text : waiting_) out += text;
      waiting_.clear();
      out += text_;
      after_left_ = after_;
      shown_any_ = true;
      apart_ = false;
      return Outcome::shown;
    }
    if (after_left_ > 0) {
      --after_left_;
      out += text_;
      return Outcome::shown;
    }
    // Kept as context before a later event that passes, while there is room.
    if (before_ == 0) {
      apart_ = true;
      return Outcome::not_shown;
    }
    if (waiting_.size() == before_) {
      waiting_.pop_front();
      apart_ = true;
    }
    waiting_.push_back(text_);
    return Outcome::not_shown;
  }

  void finish(std::string& out, std::uint64_t damaged) override { inner_->finish(out, damaged); }

  std::string prefix(std::string_view label, std::size_t width) const override {
    return inner_->prefix(label, width);
  }

  void show_offsets() override { inner_->show_offsets(); }

 private:
  std::unique_ptr<Printer> inner_;
  EventFilter filter_;
  std::size_t before_;
  std::int64_t after_;
  std::string text_;
  std::deque<std::string> waiting_;  // the events before the next one that passes
  std::int64_t after_left_ = 0;
  bool shown_any_ = false;
  bool apart_ = false;  // an event was passed over since the last one shown
};

}  // namespace

std::unique_ptr<Printer> make_context_printer(std::unique_ptr<Printer> inner, EventFilter filter,
                                              std::int64_t before, std::int64_t after) {
  return std::make_unique<ContextPrinter>(std::move(inner), std::move(filter), before, after);
}

}  // namespace orvex
