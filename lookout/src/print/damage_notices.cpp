/*
 * Writes damage notices to a stream, flushing each at once. The first five counted damages are
 * listed; the sixth prints one line saying the rest are only counted; summarize() later gives the
 * count and where the first was. Out-of-order lines get a notice each time and are never counted.
 */
#include "print/damage_notices.hpp"

#include <string>

#include <base/terminal_safe.hpp>
#include <orvex/messages.hpp>

namespace orvex {

namespace {

// Where a damaged line is, for a notice: "line 17", or "byte 1234" when the reader does not
// know line numbers (it started from the end of the file).
std::string where(const LinePosition& position) {
  // A known line number wins; the byte offset is the fallback.
  if (position.number) {
    return fill_message(translate("line %s"), {std::to_string(*position.number)});
  }
  return fill_message(translate("byte %s"), {std::to_string(position.offset)});
}

std::string reason(const Damage& damage) {
  switch (damage.kind) {
    case Damage::Kind::not_json:
      return translate("not JSON");
    case Damage::Kind::not_object:
      return translate("not a JSON object");
    case Damage::Kind::not_utf8:
      return fill_message(translate("not valid UTF-8 (byte %s of the line)"), {damage.detail});
    case Damage::Kind::too_long:
      // The shift turns bytes into whole MiB, rounding down: a limit of 8388608 bytes reads as 8.
      return fill_message(translate("longer than %s MiB"),
                          {std::to_string(EventFile::kMaxLineBytes >> 20)});
    case Damage::Kind::too_many_values:
      return translate("too many values to decode");
    case Damage::Kind::unreadable_date:
      return fill_message(translate("unreadable date %s"), {damage.detail});
    case Damage::Kind::unfinished:
      return translate("unfinished when the file was replaced");
    case Damage::Kind::unreadable:
      return fill_message(translate("cannot be read: %s"), {damage.detail});
    // Both fall through to the generic text with the damage's detail.
    case Damage::Kind::out_of_order:
    case Damage::Kind::unusable:
      break;
  }
  return fill_message(translate("cannot be shown: %s"), {damage.detail});
}

}  // namespace

// out_ is held by reference: the stream must outlive these notices.
DamageNotices::DamageNotices(std::ostream& out, std::filesystem::path shown_name,
                             bool named_summary)
    : out_(out), shown_name_(std::move(shown_name)), named_summary_(named_summary) {}

void DamageNotices::name_each_file(std::filesystem::path current) {
  name_each_file_ = true;
  current_ = std::move(current);
}

void DamageNotices::report(const Damage& damage) {
  // Such notices are never capped or counted, and never become the summary's first place.
  if (damage.kind == Damage::Kind::out_of_order) {
    // Not damage: the line is outside the range and simply not shown, but a reader of the old
    // rule would have missed what follows it.
    out_ << "orvex-lookout: "
         << fill_message(translate("%s, %s: dated %s, outside the time range, yet lines inside "
                                   "the range follow it (the log is out of time order there)"),
                         {base::quoted(shown(damage.file).string(), 4096), where(damage.where),
                          damage.detail})
         << '\n';
    out_.flush();
    return;
  }
  // Post-increment: the test sees the old count, so only the first counted damage records its
  // place.
  if (count_++ == 0) {
    first_ = damage.where;
    first_file_ = damage.file;
  }
  // True only at the sixth damage: it prints this line in place of its own notice.
  if (count_ == kListed + 1) {
    out_ << "orvex-lookout: " << translate("further damaged lines are counted, not listed") << '\n';
  }
  if (count_ > kListed) return;
  // A file that cannot be read is skipped from where the reading failed to its end.
  out_ << "orvex-lookout: "
       << fill_message(damage.kind == Damage::Kind::unreadable
                           ? translate("%s, from %s on: %s; skipped")
                           : translate("%s, %s: %s; skipped"),
                       {base::quoted(shown(damage.file).string(), 4096), where(damage.where),
                        reason(damage)})
       << '\n';
  out_.flush();
}

void DamageNotices::summarize() {
  // Out-of-order notices alone leave the count at zero, so there is no summary.
  if (count_ == 0) return;
  std::string first = where(first_);
  // The first place names its file only when several files are read as one log.
  if (name_each_file_) first = base::quoted(shown(first_file_).string(), 4096) + ", " + first;
  out_ << "orvex-lookout: ";
  if (named_summary_) out_ << base::quoted(shown_name_.string(), 4096) << ": ";
  out_ << fill_message(translate_plural("%s damaged line skipped (first at %s)",
                                        "%s damaged lines skipped (first at %s)", count_),
                       {std::to_string(count_), first})
       << '\n';
  out_.flush();
}

const std::filesystem::path& DamageNotices::shown(const std::filesystem::path& file) const {
  // Damage is named by the input's name when it is in current_ or when name_each_file() was never
  // called; any other file is named by its own path.
  return name_each_file_ && file != current_ ? file : shown_name_;
}

}  // namespace orvex
