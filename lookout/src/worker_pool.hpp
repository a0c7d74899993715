#pragma once

// The viewer's helper threads: one pool of them per run step that needs them (unpacking several
// reports, the listing of one input in batches, the merge of several inputs), each job run on
// whichever thread is free, in the order given.
//
// Helper threads never take a termination signal: it goes to the viewer's thread, whose
// blocking calls (a read, a write to a full pipe, a wait) it must cut short. A helper that
// writes to a pipe learns of a reader that went away from EPIPE, never from SIGPIPE.

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvex {

// Starts a thread that runs `work` with the termination signals and SIGPIPE blocked.
template <typename Work>
std::thread start_worker_thread(Work&& work) {
  sigset_t block, previous;
  sigemptyset(&block);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    sigaddset(&block, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  struct Restore {
    sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return std::thread(std::forward<Work>(work));
}

// A fixed number of helper threads that run the jobs given to them. A job learns the number
// of the thread it runs on (0 to size() - 1), so that what each thread owns (a parser, a
// printer) can be kept apart. Jobs must not throw: a job that can fail keeps its error for its
// caller. The pool is stopped and its threads joined by stop() or its destructor: the jobs
// still waiting are dropped then, the running ones finish first, so whatever a job uses must
// outlive the pool.
class WorkerPool {
 public:
  using Job = std::function<void(unsigned thread)>;

  // Starts `threads` threads (at least one). Throws what starting a thread throws, with the
  // threads already started stopped.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const noexcept { return static_cast<unsigned>(threads_.size()); }

  // Runs `job` on the next free thread, after the jobs given before it have started.
  void submit(Job job);

  // Drops the waiting jobs, waits for the running ones and joins the threads. Idempotent.
  void stop() noexcept;

 private:
  void run(unsigned thread);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;   // under mutex_
  bool stopping_ = false;  // under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace orvex
