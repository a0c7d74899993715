// The overview (--stats): the run's events counted by priority, type and time instead of
// written, and the figures written at the end, as text or one JSON object.

#include <orvex/event_formatter.hpp>
#include <orvex/field_query.hpp>

#include "print/overview.hpp"
#include "print/printer.hpp"
#include "print/summary_check.hpp"

namespace orvex {

namespace {

struct PartCounts final : Printer::Counts {
  Overview::Part part;
};

class OverviewPrinter final : public Printer {
 public:
  // `worker`: the events are counted apart, for take_counts(), in place of the whole overview.
  // `iso_date`: the listing it stands for shows the stored ISODATE (--iso-date).
  // `zone`: the timeline and dates in that zone, by each event's moment.
  OverviewPrinter(bool json, unsigned columns, bool color, bool iso_date,
                  std::optional<TimeZone> zone, bool worker)
      : json_(json), columns_(columns), color_(color), iso_date_(iso_date), zone_(zone) {
    if (worker) {
      part_ = std::make_unique<PartCounts>();
    } else {
      overview_ = std::make_unique<Overview>();
      // The overview counts what the listing of the same command would show: every event for
      // JSON lines, and for summaries only those the summary can show.
      if (!json) check_.emplace(iso_date);
    }
  }

  // Counts also by the values of `fields` (--by): those are read from the event, built for it,
  // on one thread.
  void count_by(std::vector<std::string> fields) {
    by_ = fields;
    overview_->count_by(std::move(fields));
  }

  // An overview reads each event's outline, which the parser's document gives without building
  // the event.
  Needs needs() const override {
    if (!by_.empty()) return {.events = true};
    return {.events = false,
            .outline_field = std::string(OrvexEventFormatter::type_field()),
            .outline_check = check_ ? &*check_ : nullptr};
  }
  bool in_order() const noexcept override { return !by_.empty(); }

  std::unique_ptr<Printer> worker() const override {
    return std::make_unique<OverviewPrinter>(json_, columns_, color_, iso_date_, zone_,
                                             /*worker=*/true);
  }

  void show_offsets() override {
    if (overview_ && !zone_) overview_->show_offsets();
  }

  Outcome add(ListedEvent& event, std::string&, std::string& why) override {
    if (!by_.empty()) return add_by(event, why);
    Overview::Counted counted = Overview::counted(*event.outline);
    place(counted, event.moment);
    if (part_) {
      part_->part.add(counted);
    } else {
      overview_->add(counted);
    }
    return Outcome::shown;
  }

  std::unique_ptr<Counts> take_counts() override {
    auto taken = std::move(part_);
    part_ = std::make_unique<PartCounts>();
    return taken;
  }

  std::uint64_t add_counts(const Counts& counts) override {
    const Overview::Part& part = static_cast<const PartCounts&>(counts).part;
    overview_->merge(part);
    return part.events();
  }

  void finish(std::string& out, std::uint64_t damaged) override {
    overview_->set_damaged(damaged);
    out += json_ ? overview_->json() : overview_->text(columns_, color_) + overview_->by_text();
  }

  bool counts() const noexcept override { return true; }

 private:
  // What the iterators give an overview without --by, read from the built event: the same
  // outline, the same refusal of an event the summary cannot show.
  Outcome add_by(const ListedEvent& listed, std::string& why) {
    const OrvexEvent& event = *listed.event;
    if (check_) {
      if (std::optional<std::string> refusal = check_->refusal(event)) {
        why = std::move(*refusal);
        return Outcome::error;
      }
    }
    values_.clear();
    scratch_.resize(by_.size());
    for (std::size_t i = 0; i < by_.size(); ++i) {
      values_.push_back(field_text(event, by_[i], scratch_[i]));
    }
    Overview::Counted counted =
        Overview::counted(outline_of(event, OrvexEventFormatter::type_field()));
    place(counted, listed.moment);
    overview_->add_by(counted, values_);
    return Outcome::shown;
  }

  // The date of `counted` by the moment of its event, when there is one: its offset, and with a
  // zone, the wall clock there.
  void place(Overview::Counted& counted, const EventMoment* moment) const {
    if (moment == nullptr || !counted.date) return;
    const Instant at = moment->instant();
    if (zone_) {
      counted.date = zone_->to_wall(at);
      counted.offset = static_cast<std::int32_t>(zone_->offset_at(at).count());
    } else {
      counted.offset = static_cast<std::int32_t>(moment->offset.count());
    }
  }

  bool json_;
  unsigned columns_;
  bool color_;
  bool iso_date_;
  std::optional<TimeZone> zone_;
  std::optional<SummaryCheck> check_;   // of the run's printer
  std::unique_ptr<Overview> overview_;  // of the run's printer
  std::unique_ptr<PartCounts> part_;    // of a worker's
  std::vector<std::string> by_;
  std::vector<std::optional<std::string_view>> values_;
  std::vector<std::string> scratch_;
};

}  // namespace

std::unique_ptr<Printer> make_overview_printer(const OrvexViewerOptions& options) {
  auto printer = std::make_unique<OverviewPrinter>(options.json, options.columns, !options.nocolor,
                                                   options.iso_date, display_zone(options),
                                                   /*worker=*/false);
  if (!options.by.empty()) printer->count_by(options.by);
  return printer;
}

}  // namespace orvex
