#pragma once

// The one way an event read on the viewer's thread goes out, in the first pass and in follow
// mode alike.

#include <string>

#include <orvex/event.hpp>
#include <orvex/event_iterator.hpp>

#include "input/input.hpp"
#include "print/output.hpp"
#include "print/printer.hpp"

namespace orvex {

// Lays out `event`, which the iterator of `input` has just given, through `printer` and writes
// it to `output`; an event the layout cannot show is reported to the input's notices as damage
// and skipped. `scratch` holds the text; `moment` is that of the event's date, when moments are
// kept. The event is released afterwards.
void show_event(Input& input, OrvexEventIterator& iterator, OrvexEvent& event, Printer& printer,
                Output& output, std::string& scratch, const EventMoment* moment = nullptr);

}  // namespace orvex
