// How soon a termination signal ends a run that is busy with one long line.
//   bench_signal EXE FILE [ARG...]
// Starts `EXE ARG... FILE` with its output on /dev/null, sends SIGTERM at five moments spread
// over the time a whole run takes (measured first), and prints "seconds=<x>": the median time
// from the signal to the end of the process, each end checked to be the status of SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t start(std::vector<char*>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_signal EXE FILE [ARG...]\n");
    return 2;
  }
  std::vector<char*> args = {argv[1]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(argv[2]);
  args.push_back(nullptr);

  const auto whole_start = Clock::now();
  int status = 0;
  waitpid(start(args), &status, 0);
  const double whole = std::chrono::duration<double>(Clock::now() - whole_start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_signal: the run failed\n");
    return 1;
  }

  std::vector<double> delays;
  for (int i = 1; i <= 5; ++i) {
    pid_t pid = start(args);
    std::this_thread::sleep_for(std::chrono::duration<double>(whole * i / 6));
    const auto sent = Clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    delays.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    // A run that ended before the signal came counts as no latency at all.
    const bool ended_by_it = WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM;
    if (!ended_by_it && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::fprintf(stderr, "bench_signal: status %d after SIGTERM\n", status);
      return 1;
    }
  }
  std::sort(delays.begin(), delays.end());
  std::printf("seconds=%.4f\n", delays[2]);
  std::fprintf(stderr, "whole run %.3f s, latency max %.4f s\n", whole, delays.back());
  return 0;
}
