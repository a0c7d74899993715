#include <orvex/interrupt.hpp>

#include <poll.h>
#include <signal.h>

#include <pthread.h>
#include <atomic>
#include <ctime>
#include <vector>

#include <orvex/errors.hpp>

#include "interrupt_control.hpp"

namespace orvex {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static_assert(std::atomic<int>::is_always_lock_free, "the handler stores from a signal");
std::atomic<int> interrupted{0};  // the first termination signal, or 0

extern "C" void on_termination_signal(int signal_number) {
  // The first one decides how the run ends; later ones change nothing.
  int none = 0;
  interrupted.compare_exchange_strong(none, signal_number, std::memory_order_relaxed);
}

}  // namespace

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR at once
  for (int signal_number : kTerminationSignals) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // nohup asks for a run that outlives its terminal.
    if (signal_number == SIGHUP && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

bool interrupt_pending() noexcept { return interrupted.load(std::memory_order_relaxed) != 0; }

int interrupt_signal() noexcept { return interrupted.load(std::memory_order_relaxed); }

void reset_interrupt() noexcept { interrupted.store(0, std::memory_order_relaxed); }

void check_interrupt() {
  if (interrupt_pending()) throw KeyboardInterrupt();
}

void interruptible_sleep(std::chrono::milliseconds duration) {
  (void)interruptible_wait(duration, -1);
}

bool interruptible_wait(std::chrono::milliseconds duration, int fd) {
  return interruptible_wait(duration, fd, {});
}

bool interruptible_wait(std::chrono::milliseconds duration, int fd, const std::vector<int>& wake) {
  // The signals stay blocked except inside ppoll, so one that arrives between the check and
  // the wait still ends the wait at once.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int signal_number : kTerminationSignals) sigaddset(&block, signal_number);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  sigset_t during = previous;
  for (int signal_number : kTerminationSignals) sigdelset(&during, signal_number);
  // The output first: events 0, as POLLERR and POLLHUP are reported whatever is asked, and
  // nothing else is wanted of it. Then the inputs, for data or their end.
  std::vector<pollfd> watched;
  watched.reserve(1 + wake.size());
  watched.push_back({fd, 0, 0});
  for (int input : wake) {
    if (input >= 0) watched.push_back({input, POLLIN, 0});
  }
  bool reader_gone = false, woken = false;
  auto deadline = std::chrono::steady_clock::now() + duration;
  while (!interrupt_pending() && !woken) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    for (pollfd& entry : watched) entry.revents = 0;
    // A negative descriptor is passed over by ppoll, the output included.
    int ready = ppoll(watched.data(), watched.size(), &timeout, &during);
    if (ready <= 0) continue;
    if (watched[0].revents & POLLNVAL) {
      watched[0].fd = -1;  // not open: it would end every wait at once
    } else if (watched[0].revents & (POLLERR | POLLHUP)) {
      reader_gone = true;
      break;
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents & POLLNVAL) {
        watched[i].fd = -1;
      } else if (watched[i].revents != 0) {
        woken = true;
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  check_interrupt();
  return !reader_gone;
}

}  // namespace orvex
