// What `EXE -F` loses to the rotations a busy logger meets, counted against the files:
//   bench_follow_rotate copytruncate EXE [SECONDS]
//       a writer appends 1,500 events a second, one write each, for SECONDS (default 12) while
//       the log is rotated every 3 seconds as logrotate's copytruncate does: the rotated files
//       shifted up, the log copied to events.1 and then cut to nothing, the writer going on
//   bench_follow_rotate stopped EXE
//       the follower is stopped (SIGSTOP) while the log is rotated twice the way `create` does
//       it (renamed aside, a new file made), the older of the two rotated files compressed by
//       gzip, 1,000 events in each file; then it is continued
// An event counts as lost when it is in one of the files at the end and the follower did not
// show it: what the copy missed between its end and the cut is in no file and no follower can
// show it (counted apart, as gone_before_copy). Prints "in_files=N shown=N lost=N
// duplicated=N out_of_order=N gone_before_copy=N"; exits 1 when an event was lost, duplicated
// or shown out of order.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "follow_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::event_line;
using bench::fail;

// The logger: one descriptor opened for appending, one write an event, as syslog daemons do.
class Writer {
 public:
  explicit Writer(std::string path) : path_(std::move(path)) { reopen(); }
  ~Writer() { close(fd_); }
  void write_event() {
    const std::string line = event_line(++last_id_);
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("write");
  }
  void reopen() {
    if (fd_ >= 0) close(fd_);
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("open");
  }
  long last_id() const { return last_id_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<long> last_id_{0};
};

// The ids the follower printed with -o %id, counted as they come.
struct Reader {
  explicit Reader(std::size_t capacity) : seen(capacity) {}
  void run(int fd) {
    bench::read_ids(fd, [this](long id) {
      if (id > 0 && id < static_cast<long>(seen.size())) {
        if (seen[static_cast<std::size_t>(id)]++ == 0 && id < highest) ++out_of_order;
        if (id > highest) highest = id;
      }
      shown.fetch_add(1);
    });
  }
  // Waits until nothing more was shown for `quiet`.
  void wait_quiet(std::chrono::milliseconds quiet) {
    std::size_t last = shown.load();
    auto since = Clock::now();
    while (Clock::now() - since < quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (shown.load() != last) {
        last = shown.load();
        since = Clock::now();
      }
    }
  }

  std::vector<unsigned> seen;
  std::atomic<std::size_t> shown{0};
  long highest = 0;
  long out_of_order = 0;
};

// The ids in the log and its rotated files at the end, compressed ones decompressed.
std::vector<bool> ids_in_files(const std::string& dir, std::size_t capacity) {
  std::vector<bool> present(capacity);
  const std::string command = "cd '" + dir + "' && zcat -f events*";
  FILE* files = popen(command.c_str(), "r");
  if (files == nullptr) fail("popen");
  char line[512];
  while (std::fgets(line, sizeof line, files) != nullptr) {
    const char* id = std::strstr(line, R"("id": ")");
    if (id == nullptr) continue;
    long value = std::strtol(id + 7, nullptr, 10);
    if (value > 0 && value < static_cast<long>(capacity)) present[value] = true;
  }
  pclose(files);
  return present;
}

void shift_rotated(const std::string& log, int from) {
  namespace fs = std::filesystem;
  for (int n = from; n >= 1; --n) {
    for (const char* suffix : {"", ".gz"}) {
      const std::string old_name = log + "." + std::to_string(n) + suffix;
      if (fs::exists(old_name)) fs::rename(old_name, log + "." + std::to_string(n + 1) + suffix);
    }
  }
}

// logrotate's copytruncate: the copy, then the cut; the writer never stops meanwhile.
void copy_truncate(const std::string& log) {
  int from = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  int to = open((log + ".1").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (from < 0 || to < 0) fail("open for the copy");
  char buffer[65536];
  ssize_t got;
  while ((got = read(from, buffer, sizeof buffer)) > 0) {
    if (write(to, buffer, static_cast<std::size_t>(got)) != got) fail("write the copy");
  }
  close(from);
  close(to);
  if (truncate(log.c_str(), 0) != 0) fail("truncate");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 ||
      (std::strcmp(argv[1], "copytruncate") != 0 && std::strcmp(argv[1], "stopped") != 0)) {
    std::cerr << "usage: bench_follow_rotate copytruncate|stopped EXE [SECONDS]\n";
    return 2;
  }
  const bool copies = std::strcmp(argv[1], "copytruncate") == 0;
  const std::string exe = argv[2];
  const int seconds = argc == 4 ? std::atoi(argv[3]) : 12;
  char dir_template[] = "/tmp/orvex-bench-rotate-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) fail("mkdtemp");
  const std::string dir = dir_template, log = dir + "/events";
  Writer writer(log);
  const std::size_t capacity = static_cast<std::size_t>(copies ? seconds * 1500 + 10000 : 4000);

  int out[2];
  if (pipe(out) != 0) fail("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    // Started in the background of a shell, the follower would ignore the SIGINT that ends it.
    signal(SIGINT, SIG_DFL);
    int err = open("/dev/null", O_WRONLY);
    dup2(out[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execl(exe.c_str(), exe.c_str(), "-F", "-a", "--nocolor", "-o", "%id", log.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  Reader reader(capacity);
  std::thread reading([&] { reader.run(out[0]); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first pass

  if (copies) {
    std::atomic<bool> writing{true};
    std::thread logger([&] {
      const auto start = Clock::now();
      for (long n = 0; writing.load(); ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / 1500));
        writer.write_event();
      }
    });
    int rotations = 0;
    for (int elapsed = 3; elapsed <= seconds; elapsed += 3) {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      shift_rotated(log, rotations++);
      copy_truncate(log);
    }
    writing = false;
    logger.join();
  } else {
    auto write_events = [&](int count) {
      for (int i = 0; i < count; ++i) writer.write_event();
    };
    write_events(1000);
    reader.wait_quiet(std::chrono::milliseconds(1500));
    kill(pid, SIGSTOP);
    for (int rotation = 0; rotation < 2; ++rotation) {
      shift_rotated(log, rotation);
      std::filesystem::rename(log, log + ".1");
      writer.reopen();
      write_events(1000);
    }
    // delaycompress: the older rotated file is compressed at the second rotation.
    if (std::system(("gzip -n '" + log + ".2'").c_str()) != 0) fail("gzip");
    kill(pid, SIGCONT);
  }
  reader.wait_quiet(std::chrono::milliseconds(3000));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  reading.join();
  close(out[0]);

  const std::vector<bool> present = ids_in_files(dir, capacity);
  long in_files = 0, lost = 0, duplicated = 0, gone = 0;
  for (long id = 1; id <= writer.last_id(); ++id) {
    const unsigned count = reader.seen[static_cast<std::size_t>(id)];
    if (present[static_cast<std::size_t>(id)]) {
      ++in_files;
      if (count == 0) ++lost;
    } else if (count == 0) {
      ++gone;
    }
    if (count > 1) duplicated += count - 1;
  }
  std::filesystem::remove_all(dir);
  std::printf(
      "in_files=%ld shown=%zu lost=%ld duplicated=%ld out_of_order=%ld gone_before_copy=%ld\n",
      in_files, reader.shown.load(), lost, duplicated, reader.out_of_order, gone);
  return lost == 0 && duplicated == 0 && reader.out_of_order == 0 ? 0 : 1;
}
