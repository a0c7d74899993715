#pragma once

// A whole listing of one input on several cores. This thread reads the lines, in batches of
// about kBatchBytes, and hands each batch to the worker pool; each worker decodes, filters and
// lays out whole batches with its own decoder and printer. Batches alternate between the
// workers rather than splitting the work into a decoding and a formatting stage: decoding costs
// about twice formatting, so two stages would leave one core half idle.
//
// The lane gives the batches' results in the order the iterator hands out the lines (newest
// first for one that reads backwards), on this thread, as a single-threaded listing meets them:
// the text of each event, the damage of each skipped line, an error at the event where it
// arose. The workers never write and never see a signal.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include <orvex/line_source_iterator.hpp>

#include "listing/lane.hpp"
#include "print/printer.hpp"

namespace orvex {

class WorkerPool;

// Lists the lines `iterator` hands out (its selection, its filters, its choice of building
// events, and the hand-over of its file to a follower are used as they are) on the threads of
// `pool`, each laying out with a worker() of `printer`; `label` is the input's %INPUT, `file`
// names the damage of an event the layout cannot show. The iterator must be given the decoding
// `printer` needs. What the iterator reports while it selects goes out in place among the
// results: the lane stands in for its damage reporter while it lives.
//
// With `ranges`, a regular file that no pass has begun is read by the workers themselves, each
// a range of `range_bytes` of the file at a time, so that no line is copied from one core to
// another: the lines that start before the file's end at the start of the run, the iterator's
// own position left where it was (so no follower can go on from it). Otherwise this thread
// reads the lines and hands them over in batches.
//
// With `moments`, each event is laid out with the moment of its date (see event_moment.hpp):
// each batch carries what the lines before it tell of their zone (those before the first line
// handed out read back from the file), and its worker follows its own lines from there.
//
// The pool must outlive the lane, which stops the work it gave the pool when it is destroyed.
std::unique_ptr<Lane> make_batch_lane(LineSourceIterator& iterator, const Printer& printer,
                                      std::string_view label, const std::filesystem::path& file,
                                      WorkerPool& pool, bool ranges,
                                      std::size_t range_bytes = 1 << 20, bool moments = false);

// The input bytes a batch collects before it goes to a worker.
constexpr std::size_t kBatchBytes = 256 << 10;

}  // namespace orvex
