// Follow-mode costs of a follower, the viewer or another tool.
//   bench_follow idle CMD [ARG...]     CPU seconds per minute of an idle follow (user + system),
//                                      measured over 30 seconds
//   bench_follow latency CMD [ARG...]  seconds from an append to the line on the output: the
//   bench_follow p99 CMD [ARG...]      median (or 99th percentile) of 200 appends at random
//                                      moments
// An ARG "{log}" stands for the log followed: `bench_follow latency EXE -f -a {log}`,
// `bench_follow latency tail -F -n 0 {log}`. Prints "seconds=<x>".
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string temp_log() {
  char name[] = "/tmp/orvex-bench-follow-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) {
    std::perror("mkstemp");
    std::exit(1);
  }
  close(fd);
  return name;
}

// Starts the follower `command`, "{log}" replaced by `log`, with stdout on a pipe; returns the
// pid and the read end.
pid_t start_follower(std::vector<std::string> command, const std::string& log, int* out) {
  std::vector<char*> args;
  for (std::string& arg : command) {
    if (arg == "{log}") arg = log;
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    // Started in the background of a shell, the follower would ignore the SIGINT that ends it.
    signal(SIGINT, SIG_DFL);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  *out = pipe_fds[0];
  return pid;
}

double stop(pid_t pid) {
  kill(pid, SIGINT);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

const char* const kEvent =
    R"({"PRIORITY":"info","ISODATE":"2024-01-01T00:00:00","MSG":{"orvex-audit":{"type_en":"Audit","name_en":"x"}}})"
    "\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (mode != "idle" && mode != "latency" && mode != "p99") {
    std::cerr << "usage: bench_follow idle|latency|p99 CMD [ARG...]\n";
    return 2;
  }
  const std::vector<std::string> command(argv + 2, argv + argc);
  const std::string log = temp_log();
  const bool p99 = mode == "p99";
  int out = -1;
  if (mode == "idle") {
    pid_t pid = start_follower(command, log, &out);
    constexpr int kSeconds = 30;
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    std::printf("seconds=%.4f\n", stop(pid) * 60 / kSeconds);
  } else {
    pid_t pid = start_follower(command, log, &out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first pass
    std::mt19937 rng(7);
    std::vector<double> delays;
    constexpr int kAppends = 200;
    for (int i = 0; i < kAppends; ++i) {
      // Land the append anywhere in a poll cycle of a follower that polls.
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
      auto start = std::chrono::steady_clock::now();
      std::ofstream(log, std::ios::app) << kEvent;
      char buffer[4096];
      if (read(out, buffer, sizeof buffer) <= 0) {
        std::cerr << "bench_follow: the follower ended\n";
        return 1;
      }
      delays.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    stop(pid);
    std::sort(delays.begin(), delays.end());
    const double median = delays[kAppends / 2];
    const double high = delays[kAppends * 99 / 100];
    std::printf("seconds=%.6f\n", p99 ? high : median);
    std::fprintf(stderr, "median %.6f s, p99 %.6f s, max %.6f s\n", median, high, delays.back());
  }
  unlink(log.c_str());
  return 0;
}
