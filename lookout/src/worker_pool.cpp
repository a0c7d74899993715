/*
 * Helper threads wait on ready_ for jobs in jobs_, which mutex_ guards; submit() appends a job and
 * wakes one thread, and stop() sets stopping_, clears the queue, wakes all threads and joins them.
 */
#include "worker_pool.hpp"

#include <algorithm>

namespace orvex {

WorkerPool::WorkerPool(unsigned threads) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.push_back(start_worker_thread([this, i] { run(i); }));
    }
  } catch (...) {
    // Threads already started see stopping_ and return, so they are joined before the exception
    // goes on.
    stop();
    throw;
  }
}

void WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::run(unsigned thread) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // stopping_ is checked before the queue, so a thread woken by stop() returns instead of
      // taking a job.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(thread);
  }
}

}  // namespace orvex
