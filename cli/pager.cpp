#include "pager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace orvex::cli {

namespace {

// less: quit at once when the text fits one screen (F), pass colour sequences (R), leave the
// text on the screen and send no screen set-up (X), quit on Ctrl-C as the listing does (K);
// long lines are folded, never cut.
constexpr const char* kLessOptions = "LESS=FRXK";

bool is_executable_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    if (folder.empty()) folder = ".";
    std::string candidate;
    candidate.reserve(folder.size() + 1 + name.size());
    candidate.append(folder);
    candidate += '/';
    candidate.append(name);
    struct stat status;
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::optional<std::string> pager_command() {
  if (const char* pager = std::getenv("PAGER")) {
    std::string_view command = pager;
    while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) {
      command.remove_prefix(1);
    }
    while (!command.empty() && (command.back() == ' ' || command.back() == '\t')) {
      command.remove_suffix(1);
    }
    if (command.empty() || command == "cat") return std::nullopt;
    return std::string(command);
  }
  if (!is_executable_on_path("less")) return std::nullopt;
  return "less";
}

std::optional<Pager> Pager::start(const std::string& command) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;

  // The pager reads the pipe as its standard input; every other descriptor of ours closes on
  // exec. It gets the signals' usual actions (ours only record them, and SIGPIPE is ignored
  // here) and no blocked signal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  std::string less_options = kLessOptions;
  if (std::getenv("LESS") == nullptr) environment.push_back(less_options.data());
  environment.push_back(nullptr);
  std::string shell = "sh", flag = "-c", text = command;
  char* arguments[] = {shell.data(), flag.data(), text.data(), nullptr};

  Pager pager;
  pager.command_ = command;
  const int spawned =
      posix_spawn(&pager.pid_, "/bin/sh", &actions, &attributes, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[0]);
  if (spawned != 0) {
    pager.pid_ = -1;
    ::close(ends[1]);
    return std::nullopt;
  }

  pager.saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (::isatty(STDERR_FILENO)) pager.saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (pager.saved_out_ < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0 ||
      (pager.saved_err_ >= 0 && ::dup2(ends[1], STDERR_FILENO) < 0)) {
    // The terminal stays where it was; the pager, given nothing, ends at once.
    if (pager.saved_out_ >= 0) ::dup2(pager.saved_out_, STDOUT_FILENO);
    if (pager.saved_err_ >= 0) ::dup2(pager.saved_err_, STDERR_FILENO);
    ::close(ends[1]);
    pager.finish();
    return std::nullopt;
  }
  ::close(ends[1]);
  return pager;
}

Pager::Pager(Pager&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      saved_out_(std::exchange(other.saved_out_, -1)),
      saved_err_(std::exchange(other.saved_err_, -1)),
      command_(std::move(other.command_)) {}

Pager::~Pager() { finish(); }

bool Pager::finish() {
  // The pipe's last write ends go with these: the pager sees the end of its text.
  if (saved_out_ >= 0) ::dup2(saved_out_, STDOUT_FILENO);
  if (saved_err_ >= 0) ::dup2(saved_err_, STDERR_FILENO);
  close_quietly(std::exchange(saved_out_, -1));
  close_quietly(std::exchange(saved_err_, -1));
  if (pid_ < 0) return true;
  int status = 0;
  // A signal that only records itself cuts the wait short: the user is still reading.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orvex::cli
