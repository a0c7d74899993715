#pragma once

// The lanes of several inputs filled by the worker pool: the workers decode, filter and lay out
// the events of different inputs at the same time, a batch at a time, a few batches ahead of
// the merge for each input; the merge on this thread takes their items in order. Memory stays
// flat: a few small batches per input.

#include <memory>
#include <vector>

#include "input/input.hpp"
#include "listing/lane.hpp"
#include "print/printer.hpp"

namespace orvex {

class WorkerPool;

// The lanes of several inputs, one for each of `inputs` (an input without an iterator ends at
// once), in their order.
class WorkerLanes {
 public:
  // Each input's iterator reports its damage to its lane while the lanes read it, and `printer`'s
  // worker() lays out its events; `reverse`: the merge runs newest first; `moments`: each event
  // is laid out with its moment. The pool must outlive this object, which stops the work it gave
  // the pool when it is destroyed.
  WorkerLanes(std::vector<Input>& inputs, const Printer& printer, bool reverse, bool moments,
              WorkerPool& pool);
  ~WorkerLanes();
  WorkerLanes(const WorkerLanes&) = delete;
  WorkerLanes& operator=(const WorkerLanes&) = delete;

  Lane& lane(std::size_t index);

  // When the merge is done with every input, their iterators report to their notices again.
  void hand_back();

 private:
  class Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace orvex
