/*
 * Tests the extraction of one event log from a tar report, and the private temporary directory it
 * goes into. Archives are built either member by member with libarchive's writer (write_tar over
 * Member rows, most often the report() layout) or with the tar command. Each one is then given to
 * extract_events_from_archive, which makes temp_dir_ itself, or to extract_events_into, which
 * needs the directory made beforehand. The tests check the copy, its mode and owner, the unpacked
 * tree and the error kinds and messages. Because extracting into an existing temp_dir_ is an
 * error, each table row removes it before the next row runs. as_nobody and Interrupter run a step
 * as a user the file modes restrict, or while SIGINT arrives.
 */
#include "input/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <base/fd.hpp>
#include <orvex/errors.hpp>
#include <orvex/interrupt.hpp>

#include "interrupt_control.hpp"

#include "temp_path.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using orvex::testing::read_file;
using orvex::testing::TempDir;

// Two JSON lines that every report() archive carries as its log unless told otherwise; each
// successful extraction is compared with it byte for byte.
const std::string kLog =
    "{\"PRIORITY\":\"WARNING\",\"ISODATE\":\"2024-03-05T10:00:00+03:00\",\"MSG\":{\"login\":{}}}\n"
    "{\"PRIORITY\":\"CRIT\",\"ISODATE\":\"2024-03-05T11:00:00+03:00\",\"MSG\":{\"audit\":{}}}\n";
// write_tar stamps every member with this time, so a test can check that the copy keeps the stored
// mtime.
constexpr time_t kMtime = 1709625600;  // 2024-03-05 08:00:00 UTC

// The filter write_tar adds; kNone writes a bare tar. It is chosen apart from the file name, so a
// test can pair any suffix with any content.
enum class Compression { kNone, kGzip, kBzip2, kXz };

// One entry for write_tar. With only a name given, the defaults make a regular 0644 file owned by
// 0:0 with no user or group name in the header.
struct Member {
  std::string name;
  std::string data = {};
  int perm = 0644;
  unsigned type = AE_IFREG;
  std::string link = {};  // target of a symbolic link, or of a hard link when `hard`
  // When set, write_tar records `link` as a hard-link target and leaves `type` as given, so a hard
  // link is a regular-typed entry that names another member.
  bool hard = false;
  // Numeric owner and group; uname and gname go into the header only when non-empty, so an empty
  // one means no name is stored at all.
  la_int64_t uid = 0, gid = 0;
  std::string uname = {}, gname = {};
};

// The usual report layout below `top`: the top directory, a few siblings, the log.
std::vector<Member> report(const std::string& top, const std::string& log = kLog) {
  // Tests index into this order: 0 is the top directory, 1 etc/hostname, 2 the log's directory, 3
  // the log and 4 a sibling. So members[3] is the log and erasing begin() + 3 drops it.
  return {{top + "/", "", 0755, AE_IFDIR},
          {top + "/etc/hostname", "host\n"},
          {top + "/vantel/log/orvex/", "", 0755, AE_IFDIR},
          {top + "/vantel/log/orvex/events", log, 0640},
          {top + "/vantel/log/messages", "boot\n"}};
}

// Writes a tar archive of `members` with libarchive's writer, so that every odd name and
// member type can be made.
void write_tar(const fs::path& path, const std::vector<Member>& members,
               Compression compression = Compression::kGzip) {
  // Pax restricted writes plain ustar headers and adds pax extended headers only where a field
  // does not fit, such as the name longer than PATH_MAX built for the "too long" row.
  struct archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_pax_restricted(a), ARCHIVE_OK);
  switch (compression) {
    case Compression::kNone:
      break;
    case Compression::kGzip:
      ASSERT_EQ(archive_write_add_filter_gzip(a), ARCHIVE_OK);
      break;
    case Compression::kBzip2:
      ASSERT_EQ(archive_write_add_filter_bzip2(a), ARCHIVE_OK);
      break;
    case Compression::kXz:
      ASSERT_EQ(archive_write_add_filter_xz(a), ARCHIVE_OK);
      break;
  }
  // Opening by name creates or truncates the file, so a test may reuse one archive path for every
  // row of its table.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Member& m : members) {
    // A fresh entry for each member, freed once its header and data are written.
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, m.type);
    archive_entry_set_perm(entry, m.perm);
    archive_entry_set_mtime(entry, kMtime, 0);
    archive_entry_set_uid(entry, m.uid);
    archive_entry_set_gid(entry, m.gid);
    if (!m.uname.empty()) archive_entry_set_uname(entry, m.uname.c_str());
    if (!m.gname.empty()) archive_entry_set_gname(entry, m.gname.c_str());
    // A hard link is recorded by target name only; the rows that use one give it no data, so its
    // size stays 0.
    if (m.hard) archive_entry_set_hardlink(entry, m.link.c_str());
    // Only a symbolic link gets the link target; a hard link set above keeps its type.
    if (m.type == AE_IFLNK) archive_entry_set_symlink(entry, m.link.c_str());
    // A character device gets a fixed device number, so that its header is complete.
    if (m.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // The size comes from `data` for every type; directories and links in these tables carry none,
    // so they declare 0.
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.data.size()));
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << m.name;
    // A member with no data needs no write; its header alone is complete.
    if (!m.data.empty()) {
      ASSERT_EQ(archive_write_data(a, m.data.data(), m.data.size()),
                static_cast<la_ssize_t>(m.data.size()));
    }
    archive_entry_free(entry);
  }
  // Closing flushes the compression filter and writes the end-of-archive blocks. The no-members
  // archive consists of nothing but those blocks.
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

// Runs through the shell. A non-zero status is a fatal failure, but it returns only from run
// itself, so the calling test goes on and fails at its next check.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Single quotes suffice for the scratch paths used here, which contain no quote of their own.
std::string shell_quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Every entry below `dir`, relative to it, so that a test can show what was written.
std::vector<std::string> tree(const fs::path& dir) {
  // The iterator does not follow directory symlinks by default, so a link is listed but never
  // entered. The result is sorted because directory order is unspecified.
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    entries.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Sends SIGINT to the thread that made it, every few milliseconds once `ready()` holds, until it
// goes away. A signal that comes while that thread is not blocked only records the interrupt;
// the next one cuts the blocking call short. After a few seconds without effect it stops and
// runs `unblock`, so that a call deaf to the interrupt fails the test rather than hanging it.
class Interrupter {
 public:
  // target_ is taken from the constructing thread, so the test thread that builds the Interrupter
  // is the one signalled. The sending thread starts at once.
  Interrupter(std::function<bool()> ready, std::function<void()> unblock)
      : target_(::pthread_self()),
        thread_([this, ready = std::move(ready), unblock = std::move(unblock)] {
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!done_ && std::chrono::steady_clock::now() < deadline) {
            // ready() lets a test hold the signal back until, for example, half the data is
            // written. The signal then meets a blocked read rather than the open that came before
            // it.
            if (ready()) ::pthread_kill(target_, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          // unblock runs only when the five seconds pass without the destructor setting done_. It
          // lets the stuck call return, so the test fails instead of waiting forever.
          if (!done_) unblock();
        }) {}
  // The destructor sets done_ and joins, so the scope must end after the interrupted call has
  // returned; only then does the sending thread stop.
  ~Interrupter() {
    done_ = true;
    thread_.join();
  }

 private:
  pthread_t target_;
  // Atomic because the test thread writes it while the sending thread polls it.
  std::atomic<bool> done_{false};
  // thread_ must stay the last member: members are built in declaration order, and its lambda
  // reads target_ and done_ as soon as it starts.
  std::thread thread_;
};

// Runs `body` in a child process, as user nobody when the tests run as root (root is refused
// nothing a mode forbids), and returns its exit status; 255 when it throws. Everything below
// `dir` is handed to nobody first, so that the child may change it.
int as_nobody(const fs::path& dir, const std::function<int()>& body) {
  // The uid and gid used as nobody, for both the chown and the switch in the child.
  const uid_t nobody = 65534;
  // Only root needs to hand the tree over. Any other user runs the child as itself and already
  // owns what it made.
  if (::geteuid() == 0) {
    if (::chown(dir.c_str(), nobody, nobody) != 0) return -1;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      // lchown changes the owner of a symbolic link itself and leaves its target alone.
      if (::lchown(entry.path().c_str(), nobody, nobody) != 0) return -1;
    }
  }
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // setgid comes first because, once setuid has dropped root, changing the group would be
    // refused. Exit code 254 tells a failed switch apart from the body's own results.
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(254);
    // gtest failures recorded in the child never reach the parent, so bodies report through their
    // return value. _exit also skips the parent's destructors, such as TempDir cleanup, in the
    // child.
    int status = 255;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  // A child killed by a signal yields -1, which no caller expects, so its EXPECT fails.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool mentions(const std::exception& error, const fs::path& path) {
  return std::string(error.what()).find(path.string()) != std::string::npos;
}

// Below the existing directory `dir`: a file its owner cannot remove (in a read-only
// directory) and one it can.
struct LockedTree {
  fs::path stuck, free;
};
LockedTree locked_tree(const fs::path& dir) {
  // stuck sits one level down in host-report and free sits directly in `dir`, so a removal can
  // succeed on one and fail on the other.
  LockedTree tree{dir / "host-report/events", dir / "free"};
  // The parent is made 0555 after both files are written. Its files can then be read but not
  // unlinked by an owner other than root, which is why callers use as_nobody.
  fs::create_directory(tree.stuck.parent_path());
  std::ofstream(tree.stuck) << kLog;
  std::ofstream(tree.free) << kLog;
  ::chmod(tree.stuck.parent_path().c_str(), 0555);
  return tree;
}

// scratch_ is fresh for each test. temp_dir_ is only a path below it, in the tmp<seconds> form
// that temp_dir_path_for makes, and it does not exist until an extraction or create_temp_dir makes
// it.
class ArchiveTest : public ::testing::Test {
 protected:
  TempDir scratch_;
  fs::path temp_dir_ = scratch_.path() / "tmp1733687211.4836092";
};

// Case matters and only the last suffix is compared. "x.tar.gz.bak" and "dump.TAR" are no
// archives, and a name that is nothing but the suffix, like ".tar" or "dir/.gz", is none either. A
// trailing "/" or "/." still counts.
TEST(ArchivePathTest, OnlyTheLastSuffixOfTheNameCounts) {
  const struct {
    const char* path;
    bool archive;
  } rows[] = {
      {"dump.tar.gz", true},   {"sos.tar.xz", true},
      {"x.tar", true},         {"x.zip", true},
      {"x.tgz", true},         {"x.tar.bz2", true},
      {"x.rar", true},         {"x.7z", true},
      {"sos.tar.zst", true},   {"x.tzst", true},
      {"x.ZST", false},        {"/var/tmp/r.tar.gz", true},
      {"dump.tar.gz/", true},  {"dump.TAR", false},
      {"x.TGZ", false},        {".tar", false},
      {"dir/.gz", false},      {"x.tar.", false},
      {"x.tar.gz.bak", false}, {"events", false},
      {"events.1", false},     {"reports.tar/events", false},
      {"x.tar.gz/.", true},    {"", false},
      {"x.bz", false},         {"x.gzip", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(is_archive_path(row.path), row.archive);
  }
}

// The number is the shortest decimal that reads back as the same double and always has a point. So
// 1733687211.0 keeps ".0", 0.1 + 0.2 needs all 17 digits, and 1e16 is written out in full with
// ".0" rather than in exponent form.
TEST(TempDirPathTest, ShortestRoundTripDecimalWithAPoint) {
  const struct {
    double seconds;
    const char* path;
  } rows[] = {
      {1733687211.4836092, "/tmp/tmp1733687211.4836092"},
      {1733687211.0, "/tmp/tmp1733687211.0"},
      {1733687211.1, "/tmp/tmp1733687211.1"},
      {1733687211.000001, "/tmp/tmp1733687211.000001"},
      {0.1 + 0.2, "/tmp/tmp0.30000000000000004"},
      {0.0, "/tmp/tmp0.0"},
      {1e16, "/tmp/tmp10000000000000000.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(temp_dir_path_for(row.seconds), fs::path(row.path));
  }
}

TEST(TempDirPathTest, NamedAfterTheWallClock) {
  // The clock the name is made from: time(2) reads a coarser one that lags it by up to a tick.
  auto now = [] {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  // One millisecond of slack on each side allows for the name's rounding.
  double before = now() - 0.001;
  fs::path path = make_temp_dir_path();
  double after = now() + 0.001;
  EXPECT_EQ(path.parent_path(), fs::path("/tmp"));
  std::string name = path.filename().string();
  ASSERT_EQ(name.rfind("tmp", 0), 0u) << name;
  char* end = nullptr;
  // Parses everything after "tmp"; `end` must land on the terminating null, so the name holds
  // nothing but the number.
  double seconds = std::strtod(name.c_str() + 3, &end);
  EXPECT_EQ(*end, '\0') << name;
  EXPECT_NE(name.find('.'), std::string::npos) << name;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // The name must be exactly what temp_dir_path_for gives for the seconds it shows.
  EXPECT_EQ(temp_dir_path_for(seconds), path);
  // make_temp_dir_path only names the directory; creating it is left to the caller.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ArchiveTest, ExtractsTheLogInEachCompressionRecognisedFromContent) {
  // The suffix says nothing: a .tgz may hold a plain tar, a .tar an xz one.
  const struct {
    const char* name;
    Compression compression;
  } rows[] = {
      {"sos.tar", Compression::kNone},      {"sos.tar.gz", Compression::kGzip},
      {"sos.tar.bz2", Compression::kBzip2}, {"sos.tar.xz", Compression::kXz},
      {"events.tgz", Compression::kNone},   {"sos.tar", Compression::kXz},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path archive = scratch_.path() / row.name;
    write_tar(archive, report("host-report"), row.compression);
    // The call creates temp_dir_ and returns the path of the copy below it, keeping the member's
    // name under the archive's top.
    fs::path events = extract_events_from_archive(archive, temp_dir_);
    EXPECT_EQ(events, temp_dir_ / "host-report/vantel/log/orvex/events");
    EXPECT_EQ(read_file(events), kLog);
    // Only the log is unpacked, into a directory nobody else may enter.
    EXPECT_EQ(tree(temp_dir_),
              (std::vector<std::string>{"host-report", "host-report/vantel",
                                        "host-report/vantel/log", "host-report/vantel/log/orvex",
                                        "host-report/vantel/log/orvex/events"}));
    struct stat status;
    ASSERT_EQ(::stat(temp_dir_.c_str(), &status), 0);
    // The directory is 0700 whatever the member says. The copy keeps the stored 0640 and the
    // stored mtime.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(events.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_mtime, kMtime);
    remove_temp_dir(temp_dir_);
    fs::remove(archive);
  }
}

TEST_F(ArchiveTest, ReadsArchivesOfTheTarCommand) {
  // As the report tool packs them, with every name behind a "./" component, and packed from
  // inside the report or from the folder above it, where the first member is "./".
  TempDir source;
  source.write("host-report/vantel/log/orvex/events", kLog);
  source.write("host-report/sos_commands/date", "Tue Mar  5\n");
  const std::string from = shell_quote(source.path());
  // `what` holds the tar arguments with an ARCHIVE placeholder, `copy` the log's folder below
  // temp_dir_, and `top` the directory the call reports. For inside.tar.gz both are empty: the log
  // sits at the top.
  const struct {
    const char* name;
    std::string what;
    const char* copy;
    const char* top;
  } rows[] = {
      {"sos.tar.xz", "-cJf ARCHIVE -C " + from + " host-report", "host-report", "host-report"},
      {"dot.tar.gz", "-czf ARCHIVE -C " + from + " ./host-report", "host-report", "host-report"},
      {"sos.tar.bz2", "-cjf ARCHIVE -C " + from + " host-report", "host-report", "host-report"},
      {"sos.tar.zst", "--zstd -cf ARCHIVE -C " + from + " host-report", "host-report",
       "host-report"},
      {"inside.tar.gz", "-czf ARCHIVE -C " + from + "/host-report .", "", ""},
      {"above.tar", "-cf ARCHIVE -C " + from + " .", "host-report", "host-report"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path archive = scratch_.path() / row.name;
    std::string what = row.what;
    // Swaps the seven-letter placeholder for the quoted archive path.
    what.replace(what.find("ARCHIVE"), 7, shell_quote(archive));
    run("tar " + what);
    // Starts as "not set", so a call that never writes `top` fails the comparison.
    std::string top = "not set";
    fs::path events = extract_events_from_archive(archive, temp_dir_, &top);
    EXPECT_EQ(events, temp_dir_ / row.copy / "vantel/log/orvex/events");
    EXPECT_EQ(read_file(events), kLog);
    EXPECT_EQ(top, row.top);
    remove_temp_dir(temp_dir_);
  }
}

TEST_F(ArchiveTest, ReportPackedFromInsidePrefersTheLogAtTheTop) {
  // "./" first: the log at the top, or else below the first directory that follows, and
  // nowhere else.
  auto packed_from_inside = [](std::vector<Member> members) {
    // Puts the "./" directory first, as tar does when it packs from inside the report.
    members.insert(members.begin(), {"./", "", 0755, AE_IFDIR});
    return members;
  };
  // Two logs: "below\n" under host-report and kLog at the top. The copy must hold kLog, with `top`
  // empty.
  std::vector<Member> both = packed_from_inside(report("./host-report", "below\n"));
  both.push_back({"./vantel/log/orvex/events", kLog});
  std::vector<Member> second_dir = packed_from_inside(report("./host-report"));
  // "./etc/" becomes the first directory after "./", so the log under host-report is never looked
  // for. The KeyError must name both places that were searched.
  second_dir.insert(second_dir.begin() + 1, {"./etc/", "", 0755, AE_IFDIR});
  std::vector<Member> dot_only = packed_from_inside({});
  const struct {
    const char* label;
    std::vector<Member> members;
    const char* log;   // what the copy holds, or null for a KeyError
    const char* copy;  // below temp_dir, or the names the KeyError gives
    const char* top;
  } rows[] = {
      {"top wins", both, kLog.c_str(), "vantel/log/orvex/events", ""},
      {"below the first directory", packed_from_inside(report("./host-report")), kLog.c_str(),
       "host-report/vantel/log/orvex/events", "host-report"},
      {"spelled without ./", packed_from_inside(report("host-report")), kLog.c_str(),
       "host-report/vantel/log/orvex/events", "host-report"},
      {"not below a later directory", second_dir, nullptr,
       "'./vantel/log/orvex/events' or './etc/vantel/log/orvex/events'", ""},
      {"nothing but ./", dot_only, nullptr, "'./vantel/log/orvex/events' in", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path archive = scratch_.path() / "inside.tar.gz";
    write_tar(archive, row.members);
    std::string top = "not set";
    // A null `log` means the row expects a KeyError whose message contains `copy`.
    if (row.log != nullptr) {
      fs::path events = extract_events_from_archive(archive, temp_dir_, &top);
      EXPECT_EQ(events, temp_dir_ / row.copy);
      EXPECT_EQ(read_file(events), row.log);
      EXPECT_EQ(top, row.top);
    } else {
      try {
        extract_events_from_archive(archive, temp_dir_, &top);
        ADD_FAILURE() << "no error";
      } catch (const KeyError& error) {
        EXPECT_NE(std::string(error.what()).find(row.copy), std::string::npos) << error.what();
      }
    }
    remove_temp_dir(temp_dir_);
  }
}

// The host name the report gives, in its etc/hostname beside the log's folders: the first line,
// trimmed; nothing when that is no small regular file of text, or lies elsewhere.
TEST_F(ArchiveTest, HostNameIsTheFirstLineOfTheReportsEtcHostname) {
  // Replaces members[1], the etc/hostname entry of report().
  auto with_hostname = [](std::vector<Member> members, Member hostname) {
    members[1] = std::move(hostname);
    return members;
  };
  std::vector<Member> from_inside = report("./host-report");
  from_inside.insert(from_inside.begin(), {"./", "", 0755, AE_IFDIR});
  std::vector<Member> elsewhere = report("host-report");
  // A hostname under sos_commands is not beside the log's folders, so no host is reported.
  elsewhere[1] = {"host-report/sos_commands/etc/hostname", "wrong\n"};
  std::vector<Member> after_log = report("host-report");
  // A second etc/hostname after the log wins, so the host is decided only after the whole archive
  // has been read.
  after_log.push_back({"host-report/etc/hostname", "later\n"});
  const struct {
    const char* label;
    std::vector<Member> members;
    const char* host;
  } rows[] = {
      {"the usual report", report("sosreport-arm-0-2026"), "host"},
      {"trimmed, first line", with_hostname(report("r"), {"r/etc/hostname", " \tarm-0 \r\nx\n"}),
       "arm-0"},
      {"packed from inside", from_inside, "host"},
      {"the last member of the name", after_log, "later"},
      {"elsewhere", elsewhere, ""},
      {"empty", with_hostname(report("r"), {"r/etc/hostname", "\n"}), ""},
      {"a link",
       with_hostname(report("r"), {"r/etc/hostname", "", 0777, AE_IFLNK, "/etc/hostname"}), ""},
      {"too large", with_hostname(report("r"), {"r/etc/hostname", std::string(5000, 'a')}), ""},
      {"a name too long", with_hostname(report("r"), {"r/etc/hostname", std::string(300, 'a')}),
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path archive = scratch_.path() / "host.tar.gz";
    write_tar(archive, row.members);
    // extract_events_into does not make the directory, unlike extract_events_from_archive.
    create_temp_dir(temp_dir_);
    // `top` starts empty and `host` starts "not set", so a call that leaves the host unset shows
    // up as a mismatch.
    std::string top, host = "not set";
    fs::path events = extract_events_into(archive, temp_dir_, &top, kKeepFreeMinimum, false, &host);
    EXPECT_EQ(read_file(events), kLog);
    EXPECT_EQ(host, row.host);
    remove_temp_dir(temp_dir_);
  }
}

TEST_F(ArchiveTest, LastMemberOfTheNameWins) {
  std::vector<Member> members = report("host-report", "old\n");
  // members[3] is the log. Making it read-only tests that a later member of the same name still
  // replaces the copy.
  members[3].perm = 0400;  // read-only: the later copy must still replace it
  members.push_back({"host-report/vantel/log/orvex/events", "middle\n", 0644});
  members.push_back({"host-report/vantel/log/orvex/events.1", "rotated\n"});
  members.push_back({"host-report/vantel/log/orvex/events", kLog, 0600});
  // A log under another top directory is ignored; only the one below the first member's top
  // counts.
  members.push_back({"other/vantel/log/orvex/events", "not this\n"});
  fs::path archive = scratch_.path() / "dup.tar.gz";
  write_tar(archive, members);
  fs::path events = extract_events_from_archive(archive, temp_dir_);
  EXPECT_EQ(read_file(events), kLog);
  struct stat status;
  ASSERT_EQ(::stat(events.c_str(), &status), 0);
  // The mode comes from the last member of the name too, 0600 here.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // events.1 shares the folder in the archive but is not unpacked: only the log itself is.
  EXPECT_EQ(tree(temp_dir_ / "host-report/vantel/log/orvex"), std::vector<std::string>{"events"});
}

TEST_F(ArchiveTest, LargeAndSparseMembersArriveIntact) {
  // Many decompression blocks, and a member with holes, whose blocks come with offsets.
  std::string big;
  // The loop stops at the first size of at least 5 MiB; the varying numbers keep the lines unlike
  // one another.
  for (int i = 0; big.size() < (5u << 20); ++i) {
    big += "{\"PRIORITY\":\"INFO\",\"n\":" + std::to_string(i * 7919 % 100003) + "}\n";
  }
  TempDir source;
  fs::path log = source.write("big/vantel/log/orvex/events", big);
  fs::path archive = scratch_.path() / "big.tar.gz";
  run("tar -czf " + shell_quote(archive) + " -C " + shell_quote(source.path()) + " big");
  EXPECT_EQ(read_file(extract_events_from_archive(archive, temp_dir_)), big);
  remove_temp_dir(temp_dir_);

  {
    // Truncates the source log and writes "head\n" at 0 and "middle\n" at 3 MiB, leaving a hole
    // between them.
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    out << "head\n";
    out.seekp(3 << 20);
    out << "middle\n";
  }
  // Extending to 7 MiB leaves a final hole, which a sparse archive must still restore to full
  // length.
  fs::resize_file(log, 7 << 20);  // ends in a hole
  // read_file returns the holes as zero bytes, so the expected text is the full 7 MiB.
  std::string sparse = read_file(log);
  fs::path sparse_archive = scratch_.path() / "sparse.tar";
  // --sparse stores only the data runs with their offsets, so the extractor must place each block
  // at its offset.
  run("tar --sparse -cf " + shell_quote(sparse_archive) + " -C " + shell_quote(source.path()) +
      " big");
  EXPECT_EQ(read_file(extract_events_from_archive(sparse_archive, temp_dir_)), sparse);
}

TEST_F(ArchiveTest, AnythingButATarInTheThreeCompressionsIsAReadError) {
  TempDir source;
  source.write("host-report/vantel/log/orvex/events", kLog);
  fs::path zip = scratch_.path() / "sos.zip";
  run("cd " + shell_quote(source.path()) + " && zip -qr " + shell_quote(zip) + " host-report");
  fs::path gz_log = scratch_.path() / "events.gz";
  run("gzip -c " + shell_quote(source.path() / "host-report/vantel/log/orvex/events") + " > " +
      shell_quote(gz_log));
  fs::path gz_empty = scratch_.path() / "nothing.gz";
  // A valid gzip stream with nothing in it.
  run("printf '' | gzip -c > " + shell_quote(gz_empty));
  fs::path good = scratch_.path() / "good.tar.gz";
  write_tar(good, report("host-report"));
  std::string good_bytes = read_file(good);
  fs::path plain = scratch_.path() / "good.tar";
  write_tar(plain, report("host-report"), Compression::kNone);
  // Only the end-of-archive blocks: read as the log, they would pass for an empty one.
  fs::path no_members = scratch_.path() / "no-members.tar.gz";
  // With no members, only the end-of-archive blocks are written; read as the log, they would pass
  // for an empty one.
  write_tar(no_members, {});
  std::string plain_bytes = read_file(plain);
  std::string bad_checksum = plain_bytes;
  bad_checksum[148] ^= 0x11;  // the first header's checksum field

  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"sos.zip", read_file(zip)},
      {"sos.rar", std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(600, 'r')},
      {"sos.7z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + std::string(600, 'z')},
      {"events.gz", read_file(gz_log)},
      {"nothing.gz", read_file(gz_empty)},
      {"empty.tar", ""},
      {"events.tar", kLog},
      {"noise.tar.gz", std::string(4096, '\x5a')},
      {"cut.tar.gz", good_bytes.substr(0, good_bytes.size() / 2)},
      {"cut.tar", plain_bytes.substr(0, 1024 + 100)},
      {"checksum.tar", bad_checksum},
      {"no-members.tar.gz", read_file(no_members)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row's bytes are written under its own name, since the suffix alone says nothing about
    // the content.
    fs::path archive = scratch_.write(row.name, row.bytes);
    try {
      extract_events_from_archive(archive, temp_dir_);
      ADD_FAILURE() << "no error";
    } catch (const ReadError& error) {
      EXPECT_NE(std::string(error.what()).find(archive.string()), std::string::npos)
          << error.what();
    }
    // The directory stays for the caller to remove; nothing was unpacked into it.
    EXPECT_TRUE(fs::is_empty(temp_dir_));
    // Removed before the next row, because extracting into an existing temp_dir_ is itself an
    // error.
    remove_temp_dir(temp_dir_);
  }
}

TEST_F(ArchiveTest, MissingArchiveIsFileNotFound) {
  // The folder is still made before the archive is found missing, as the is_empty check shows.
  EXPECT_THROW(extract_events_from_archive(scratch_.path() / "gone.tar.gz", temp_dir_),
               FileNotFoundError);
  EXPECT_TRUE(fs::is_empty(temp_dir_));
  remove_temp_dir(temp_dir_);
  // The scratch directory itself is no archive; temp_dir_ was removed first, so the OSError comes
  // from the archive and not from the folder.
  EXPECT_THROW(extract_events_from_archive(scratch_.path(), temp_dir_), OSError);
}

TEST_F(ArchiveTest, NoLogAtTheExpectedPlaceIsAKeyErrorNamingTheMember) {
  // The first member is a file, yet its name is taken as the top, so the message asks for
  // README/vantel/log/orvex/events.
  std::vector<Member> readme_first = report("host-report");
  readme_first.insert(readme_first.begin(), {"README", "read me\n"});
  // With the top directory erased, the first member is the hostname file, and its whole name
  // becomes the top.
  std::vector<Member> nested_top = report("x/host-report");
  nested_top.erase(nested_top.begin());
  std::vector<Member> no_log = report("host-report");
  no_log.erase(no_log.begin() + 3);
  std::vector<Member> other_spelling = report("host-report");
  // The "./" prefix differs from the top's spelling, so the log is not found: names must match
  // exactly.
  other_spelling[3].name = "./host-report/vantel/log/orvex/events";
  const struct {
    const char* label;
    std::vector<Member> members;
    const char* wanted;
  } rows[] = {
      {"first member a file", readme_first, "README/vantel/log/orvex/events"},
      {"first member deeper", nested_top, "x/host-report/etc/hostname/vantel/log/orvex/events"},
      {"no log", no_log, "host-report/vantel/log/orvex/events"},
      {"names must match exactly", other_spelling, "host-report/vantel/log/orvex/events"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path archive = scratch_.path() / "repacked.tar.xz";
    write_tar(archive, row.members, Compression::kXz);
    try {
      extract_events_from_archive(archive, temp_dir_);
      ADD_FAILURE() << "no error";
    } catch (const KeyError& error) {
      std::string message = error.what();
      // The wanted name must appear in quotes, along with the archive path.
      EXPECT_NE(message.find(std::string("'") + row.wanted + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(archive.string()), std::string::npos) << message;
    }
    remove_temp_dir(temp_dir_);
  }
}

TEST_F(ArchiveTest, MemberNamesInMessagesCannotActOnTheTerminal) {
  // A top name carrying an escape byte and a bell byte.
  const std::string top = "host\x1b]0;owned\x07";
  std::vector<Member> missing = report(top);
  missing.erase(missing.begin() + 3);
  std::vector<Member> linked = report(top);
  // The log is a symbolic link, so the error is a ReadError rather than a KeyError. Catching Error
  // covers both rows.
  linked[3] = {top + "/vantel/log/orvex/events", "", 0777, AE_IFLNK, "/etc/shadow"};
  for (const auto& members : {missing, linked}) {
    fs::path archive = scratch_.path() / "controls.tar.gz";
    write_tar(archive, members);
    try {
      extract_events_from_archive(archive, temp_dir_);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      std::string message = error.what();
      // No raw escape or bell byte may reach the message; they appear as the text \x1b and \x07.
      EXPECT_EQ(message.find_first_of("\x1b\x07"), std::string::npos) << message;
      EXPECT_NE(message.find("'host\\x1b]0;owned\\x07/vantel/"), std::string::npos) << message;
    }
    remove_temp_dir(temp_dir_);
  }
}

TEST_F(ArchiveTest, NamesLeadingOutsideOrTooLongAreRefusedAndNothingIsWritten) {
  fs::path outside = scratch_.path() / "escaped";
  std::vector<Member> after_dot = report("../escaped");
  after_dot.insert(after_dot.begin(), {"./", "", 0755, AE_IFDIR});
  std::string deep = "host-report";
  while (deep.size() < PATH_MAX) deep += "/" + std::string(100, 'd');
  const struct {
    const char* label;
    std::vector<Member> members;
    const char* why;
  } rows[] = {
      {"absolute", report(outside.string()), "outside"},
      {"parent", report("../escaped"), "outside"},
      {"parent inside", report("host-report/../../escaped"), "outside"},
      {"root", report("/"), "outside"},
      {"parent after ./", after_dot, "outside"},
      // The viewer could not open the copy by its path.
      {"too long", report(deep), "too long"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::path archive = scratch_.path() / "evil.tar.gz";
    write_tar(archive, row.members);
    try {
      extract_events_from_archive(archive, temp_dir_);
      ADD_FAILURE() << "no error";
    } catch (const ReadError& error) {
      EXPECT_NE(std::string(error.what()).find(row.why), std::string::npos) << error.what();
    }
    // Nothing may be written, neither inside temp_dir_ nor at the path outside it.
    EXPECT_TRUE(fs::is_empty(temp_dir_));
    EXPECT_FALSE(fs::exists(outside));
    remove_temp_dir(temp_dir_);
  }
}

TEST_F(ArchiveTest, LogThatIsNotARegularFileIsRefused) {
  const std::string name = "host-report/vantel/log/orvex/events";
  const struct {
    const char* label;
    Member member;
    const char* kind;
  } rows[] = {
      {"symlink", {name, "", 0777, AE_IFLNK, "/etc/shadow"}, "a symbolic link"},
      {"hard link", {name, "", 0644, AE_IFREG, "host-report/etc/hostname", true}, "a hard link"},
      {"directory", {name + "/", "", 0755, AE_IFDIR}, "a directory"},
      {"fifo", {name, "", 0644, AE_IFIFO}, "a FIFO"},
      {"device", {name, "", 0644, AE_IFCHR}, "a character device"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A regular copy first does not help: the last member of the name decides.
    std::vector<Member> members = report("host-report");
    // The bad member goes last, after report()'s regular log of the same name.
    members.push_back(row.member);
    fs::path archive = scratch_.path() / "links.tar.gz";
    write_tar(archive, members);
    try {
      extract_events_from_archive(archive, temp_dir_);
      ADD_FAILURE() << "no error";
    } catch (const ReadError& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(row.kind), std::string::npos) << message;
      EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
    }
    struct stat status;
    fs::path copy = temp_dir_ / name;
    // A copy of the earlier regular member may remain; whatever is at the path must be a regular
    // file and never a link, FIFO or device.
    if (::lstat(copy.c_str(), &status) == 0) {
      EXPECT_TRUE(S_ISREG(status.st_mode));
    }
    remove_temp_dir(temp_dir_);
  }
}

TEST_F(ArchiveTest, SpecialModeBitsAreDroppedAndRootGetsTheStoredOwner) {
  std::vector<Member> members = report("host-report");
  // Setuid and setgid bits, which the copy must drop, leaving 0755.
  members[3].perm = 06755;
  members[3].uid = 4321;
  members[3].gid = 4322;
  members[3].uname = "no-such-user-lookout";
  fs::path archive = scratch_.path() / "owner.tar.gz";
  write_tar(archive, members);
  fs::path events = extract_events_from_archive(archive, temp_dir_);
  struct stat status;
  ASSERT_EQ(::stat(events.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  // Only root can give a file to another owner; other users own the copy themselves.
  if (::geteuid() == 0) {
    // An unknown owner name falls back to the stored number.
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
  } else {
    EXPECT_EQ(status.st_uid, ::geteuid());
  }
  remove_temp_dir(temp_dir_);

  // A known owner name wins over the stored number.
  members[3].uname = "root";
  // Names that exist on the system, so root's copy takes their ids over the stored 4321 and 4322.
  members[3].gname = "root";
  write_tar(archive, members);
  events = extract_events_from_archive(archive, temp_dir_);
  ASSERT_EQ(::stat(events.c_str(), &status), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, 0u);
  }
}

TEST_F(ArchiveTest, CopyIsReadableByTheUserWhoMadeItWhateverTheStoredMode) {
  const struct {
    int stored, copy;
  } rows[] = {{0000, 0400}, {0200, 0600}, {0044, 0444}, {0640, 0640}, {07000, 0400}};
  fs::path archive = scratch_.path() / "modes.tar.gz";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    std::vector<Member> members = report("host-report");
    members[3].perm = row.stored;
    write_tar(archive, members);
    fs::path events = extract_events_from_archive(archive, temp_dir_);
    struct stat status;
    ASSERT_EQ(::stat(events.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(row.copy));
    remove_temp_dir(temp_dir_);
  }

  // Root reads any file: the proof is a user who is refused what the mode does not grant.
  std::vector<Member> members = report("host-report");
  members[3].perm = 0000;
  write_tar(archive, members);
  // The child returns 0 only if nobody can read back kLog from a copy stored with mode 0000.
  EXPECT_EQ(
      as_nobody(scratch_.path(),
                [&] {
                  return read_file(extract_events_from_archive(archive, temp_dir_)) == kLog ? 0 : 1;
                }),
      0);
}

// Worked rows: on a 10 GiB file system the margin is 10 GiB / 100 * 5 = 512 MiB. On 2 GiB it is
// 256 MiB. A copy smaller than that keeps only its own size, so 3 MiB gives 3 MiB.
TEST(FreeSpaceMarginTest, TheCopysSizeUpToTheMinimumOrAShareOfTheFileSystem) {
  constexpr std::uint64_t MiB = 1 << 20, GiB = 1 << 30;
  // Larger than any margin in the table, so the copy never limits those rows.
  constexpr std::uint64_t kLarge = 64 * GiB;  // a report larger than every cap
  const struct {
    std::uint64_t file_system, copy, minimum, margin;
  } rows[] = {
      {0, kLarge, kKeepFreeMinimum, 256 * MiB},
      {2 * GiB, kLarge, kKeepFreeMinimum, 256 * MiB},  // a small /tmp in memory
      {10 * GiB, kLarge, kKeepFreeMinimum, 10 * GiB / 100 * 5},
      {40 * GiB, kLarge, kKeepFreeMinimum, GiB},
      {4096 * GiB, kLarge, kKeepFreeMinimum, GiB},
      {4096 * GiB, kLarge, 8 * GiB, 8 * GiB},
      {2 * GiB, kLarge, 0, 2 * GiB / 100 * 5},
      // A small report keeps only its own size free.
      {2 * GiB, 3 * MiB, kKeepFreeMinimum, 3 * MiB},
      {4096 * GiB, 100 * MiB, kKeepFreeMinimum, 100 * MiB},
      {4096 * GiB, 0, kKeepFreeMinimum, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.file_system) + ", copy " + std::to_string(row.copy));
    EXPECT_EQ(free_space_margin(row.file_system, row.copy, row.minimum), row.margin);
  }
}

// The free space of the file system that holds `path`, in bytes, and its size.
std::pair<std::uint64_t, std::uint64_t> space_of(const fs::path& path) {
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) return {0, 0};
  return {std::uint64_t{fs.f_bavail} * fs.f_frsize, std::uint64_t{fs.f_blocks} * fs.f_frsize};
}

TEST_F(ArchiveTest, HugeSparseMemberIsRefusedBeforeAnythingIsWritten) {
  // A few hundred bytes of archive that unpack to more than the disk holds: a hole.
  const std::uint64_t huge = space_of(scratch_.path()).second + (std::uint64_t{1} << 30);
  TempDir source;
  fs::path log = source.write("host/vantel/log/orvex/events", "");
  // truncate gives a file that is one hole, so the sparse archive stays tiny.
  ASSERT_EQ(::truncate(log.c_str(), static_cast<off_t>(huge)), 0);
  fs::path archive = scratch_.path() / "holes.tar.gz";
  run("tar --sparse -czf " + shell_quote(archive) + " -C " + shell_quote(source.path()) + " host");
  // The archive stays under 4096 bytes, although it declares a member larger than the disk.
  EXPECT_LT(fs::file_size(archive), 4096u);
  create_temp_dir(temp_dir_);
  try {
    extract_events_into(archive, temp_dir_);
    ADD_FAILURE() << "no error";
  } catch (const OSError& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    EXPECT_EQ(error.path(), scratch_.path());
    const std::string message = error.what();
    // rfind at position 0 checks that the message starts with this text.
    EXPECT_EQ(message.rfind("not enough space in '" + scratch_.path().string() +
                                "' to unpack 'host/vantel/log/orvex/events' (",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find(" GiB) and keep "), std::string::npos) << message;
  }
  // The refusal comes before anything is written.
  EXPECT_TRUE(fs::is_empty(temp_dir_));
}

// The space kept free follows the copy: a small copy goes where the largest margin would not
// fit, and a copy that would not leave its own size free (up to the margin) is refused.
TEST_F(ArchiveTest, TheMarginFollowsTheSizeOfTheCopy) {
  // 3 << 19 is 1.5 MiB.
  std::string log(3 << 19, 'x');  // 1.5 MiB
  fs::path archive = scratch_.path() / "sos.tar.gz";
  write_tar(archive, report("host-report", log));
  // With the minimum at a pebibyte the cap never binds, so the margin is the copy's own size.
  const std::uint64_t PiB = std::uint64_t{1} << 50;
  create_temp_dir(temp_dir_);
  EXPECT_EQ(read_file(extract_events_into(archive, temp_dir_, nullptr, PiB)), log);
  remove_temp_dir(temp_dir_);

  // Three quarters of the free space, declared by a sparse member of a tiny archive.
  const std::uint64_t large = space_of(scratch_.path()).first / 4 * 3;
  TempDir source;
  fs::path sparse = source.write("host/vantel/log/orvex/events", "");
  ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(large)), 0);
  fs::path holes = scratch_.path() / "holes.tar.gz";
  run("tar --sparse -czf " + shell_quote(holes) + " -C " + shell_quote(source.path()) + " host");
  create_temp_dir(temp_dir_);
  try {
    extract_events_into(holes, temp_dir_, nullptr, PiB);
    ADD_FAILURE() << "no error";
  } catch (const OSError& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("not enough space in '" + scratch_.path().string() +
                                "' to unpack 'host/vantel/log/orvex/events' (",
                            0),
              0u)
        << message;
    // The size twice: that of the copy and the margin, the same.
    const std::size_t open = message.find(" ("), close = message.find(") and keep ");
    ASSERT_NE(close, std::string::npos) << message;
    EXPECT_EQ(message.substr(close + 11), message.substr(open + 2, close - open - 2) + " free")
        << message;
  }
  EXPECT_TRUE(fs::is_empty(temp_dir_));
}

TEST_F(ArchiveTest, FailedExtractionGoesWithTheTempFolder) {
  // As the viewer holds the folder: an optional TempFolder, made before the extraction.
  std::string log;
  // About 4 MiB of varying lines, so a cut at three quarters of the archive falls inside the log's
  // data.
  for (std::uint64_t i = 0; log.size() < (4u << 20); ++i) {
    log += std::to_string(i * 7919 % 100003) + "\n";
  }
  fs::path whole = scratch_.path() / "whole.tar.gz";
  write_tar(whole, report("host-report", log));
  std::string bytes = read_file(whole);
  // The first three quarters of the compressed bytes.
  fs::path cut = scratch_.write("cut.tar.gz", bytes.substr(0, bytes.size() * 3 / 4));

  // Cut short in the middle of the log, the extraction leaves part of a copy behind.
  EXPECT_THROW(extract_events_from_archive(cut, temp_dir_), ReadError);
  // extract_events_from_archive leaves the partial copy behind; removing it is the caller's task.
  EXPECT_TRUE(fs::exists(temp_dir_ / "host-report/vantel/log/orvex/events"));
  remove_temp_dir(temp_dir_);

  // A member that declares more than the disk holds (a hole).
  TempDir source;
  fs::path sparse = source.write("host-report/vantel/log/orvex/events", "");
  ASSERT_EQ(::truncate(sparse.c_str(),
                       static_cast<off_t>(space_of(scratch_.path()).second + (1ull << 30))),
            0);
  fs::path huge = scratch_.path() / "huge.tar.gz";
  run("tar --sparse -czf " + shell_quote(huge) + " -C " + shell_quote(source.path()) +
      " host-report");
  const struct {
    const char* label;
    fs::path archive;
    std::uint64_t keep_free;
  } rows[] = {
      {"cut short", cut, kKeepFreeMinimum},
      {"no room", huge, kKeepFreeMinimum},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The TempFolder is destroyed while the exception unwinds, and it must take temp_dir_ with it.
    EXPECT_THROW(
        {
          std::optional<TempFolder> folder;
          folder.emplace(temp_dir_);
          extract_events_into(row.archive, folder->path(), nullptr, row.keep_free);
        },
        Error);
    EXPECT_FALSE(fs::exists(temp_dir_));
  }
}

TEST_F(ArchiveTest, InterruptStopsTheExtraction) {
  fs::path archive = scratch_.path() / "sos.tar.gz";
  write_tar(archive, report("host-report"));
  // The handler records SIGINT instead of ending the process. Raising the signal before the call
  // leaves an interrupt pending, which the extraction must notice.
  install_interrupt_handler();
  ::raise(SIGINT);
  EXPECT_THROW(extract_events_from_archive(archive, temp_dir_), KeyboardInterrupt);
  // Clears the recorded interrupt so that it cannot reach later calls.
  reset_interrupt();
}

TEST_F(ArchiveTest, InterruptWhileWaitingOnAFifoEndsTheWait) {
  // The viewer waits for a writer to open the FIFO, or for more data from one that did.
  fs::path archive = scratch_.path() / "sos.tar.gz";
  write_tar(archive, report("host-report"));
  const std::string bytes = read_file(archive);
  fs::path fifo = scratch_.path() / "fifo.tar.gz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  install_interrupt_handler();

  {
    SCOPED_TRACE("no writer");
    // With no writer, opening the FIFO to read blocks. The fallback opens the write end, letting
    // that open return, so a call deaf to SIGINT fails the test instead of hanging it.
    Interrupter interrupter([] { return true; },
                            [&] { base::open_file(fifo.c_str(), O_WRONLY | O_NONBLOCK); });
    EXPECT_THROW(extract_events_from_archive(fifo, temp_dir_), KeyboardInterrupt);
  }
  reset_interrupt();
  remove_temp_dir(temp_dir_);

  {
    SCOPED_TRACE("writer that stops half-way");
    // `written` lets the Interrupter wait until half the archive is in the FIFO, so the signal
    // meets a read that blocks for more.
    std::atomic<bool> written = false, finished = false;
    std::thread writer([&] {
      base::Fd out = base::open_file(fifo.c_str(), O_WRONLY);
      written = base::write_all(out.get(), bytes.data(), bytes.size() / 2);
      while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    {
      // The fallback sets `finished`, so the writer closes its end and the blocked read sees end
      // of data.
      Interrupter interrupter([&] { return written.load(); }, [&] { finished = true; });
      EXPECT_THROW(extract_events_from_archive(fifo, temp_dir_), KeyboardInterrupt);
    }
    // Also set here, because after an interrupt the writer is still looping and must be let go
    // before the join.
    finished = true;
    writer.join();
  }
  reset_interrupt();
}

TEST_F(ArchiveTest, ReadsAFifoAsItReadsAFile) {
  // A plain tar, so that the large member before the log is passed over by seeking in the file
  // and by reading in the FIFO.
  std::string filler(3 << 20, 'f');
  std::vector<Member> members = report("host-report");
  // A 3 MiB member goes before the log, so reaching the log means passing over it.
  members.insert(members.begin() + 2, {"host-report/var/big", filler});
  fs::path archive = scratch_.path() / "sos.tar";
  write_tar(archive, members, Compression::kNone);
  fs::path fifo = scratch_.path() / "fifo.tar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(read_file(extract_events_from_archive(archive, temp_dir_)), kLog);
  remove_temp_dir(temp_dir_);
  // Opening the write end blocks until the extraction opens the FIFO to read, so the writer must
  // run on its own thread.
  std::thread writer([&] {
    std::string bytes = read_file(archive);
    base::Fd out = base::open_file(fifo.c_str(), O_WRONLY);
    base::write_all(out.get(), bytes.data(), bytes.size());
  });
  EXPECT_EQ(read_file(extract_events_from_archive(fifo, temp_dir_)), kLog);
  writer.join();
}

TEST_F(ArchiveTest, TempDirIsPrivateAndNeverReused) {
  // With umask 0, the 0700 mode must come from the code itself and not from the umask.
  mode_t old_mask = ::umask(0);
  create_temp_dir(temp_dir_);
  ::umask(old_mask);
  struct stat status;
  ASSERT_EQ(::stat(temp_dir_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // Someone else's directory of the same name is an error and is left alone.
  scratch_.write(temp_dir_.filename().string() + "/theirs", "x");
  // The directory of the same name already exists with another file in it.
  fs::path archive = scratch_.path() / "sos.tar.gz";
  write_tar(archive, report("host-report"));
  try {
    extract_events_from_archive(archive, temp_dir_);
    ADD_FAILURE() << "no error";
  } catch (const FileNotFoundError&) {
    ADD_FAILURE() << "wrong kind";
  } catch (const OSError& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
    EXPECT_EQ(error.path(), temp_dir_);
  }
  // The existing directory is left exactly as it was.
  EXPECT_EQ(tree(temp_dir_), std::vector<std::string>{"theirs"});

  // A missing parent is a FileNotFoundError, not a directory made on the way.
  EXPECT_THROW(create_temp_dir(scratch_.path() / "missing" / "tmp1.0"), FileNotFoundError);
}

TEST_F(ArchiveTest, RemoveTempDirTakesTheWholeTreeButNoLinkTarget) {
  std::vector<Member> members = report("host-report");
  // A read-only copy must still be removable.
  members[3].perm = 0400;
  fs::path archive = scratch_.path() / "sos.tar.gz";
  write_tar(archive, members);
  fs::path events = extract_events_from_archive(archive, temp_dir_);
  fs::path outside = scratch_.write("outside/keep", "keep\n");
  // A link inside the tree pointing outside it; removal must take the link and leave its target.
  fs::create_directory_symlink(outside.parent_path(), events.parent_path() / "link");
  // The folder keeps owner rights only; removal still has to empty it.
  fs::permissions(events.parent_path(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

  remove_temp_dir(temp_dir_);
  // symlink_status so that a leftover dangling link would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp_dir_)));
  EXPECT_EQ(read_file(outside), "keep\n");

  // An empty path does nothing and throws nothing.
  EXPECT_NO_THROW(remove_temp_dir({}));
  EXPECT_THROW(remove_temp_dir(temp_dir_), FileNotFoundError);
  // temp_dir_ is now itself a symbolic link, which is refused with an OSError rather than
  // followed.
  fs::create_directory_symlink(outside.parent_path(), temp_dir_);
  EXPECT_THROW(remove_temp_dir(temp_dir_), OSError);
  EXPECT_EQ(read_file(outside), "keep\n");
}

TEST_F(ArchiveTest, RemovalWithoutPermissionIsAPermissionErrorAfterRemovingTheRest) {
  create_temp_dir(temp_dir_);
  LockedTree tree = locked_tree(temp_dir_);
  // Run as nobody, because root could unlink from the read-only directory.
  EXPECT_EQ(as_nobody(scratch_.path(),
                      [&] {
                        try {
                          remove_temp_dir(temp_dir_);
                          return 1;
                        } catch (const PermissionError& error) {
                          return mentions(error, tree.stuck) ? 0 : 2;
                        }
                      }),
            0)
      << "1: removed, 2: message without the path";
  // The failure on `stuck` does not stop the removal: `free` is gone.
  EXPECT_TRUE(fs::exists(tree.stuck));
  EXPECT_FALSE(fs::exists(tree.free));
}

TEST_F(ArchiveTest, TempFolderIsRemovedWithItsOwnerOnly) {
  fs::path outside = scratch_.write("outside/keep", "keep\n");
  fs::path first = scratch_.path() / "tmp1.0", second = scratch_.path() / "tmp2.0";
  {
    // The constructor creates the directory, with mode 0700.
    TempFolder folder(first);
    EXPECT_EQ(folder.path(), first);
    struct stat status;
    ASSERT_EQ(::stat(first.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    fs::path archive = scratch_.path() / "sos.tar.gz";
    std::vector<Member> members = report("host-report");
    members[3].perm = 0400;
    write_tar(archive, members);
    fs::path events = extract_events_into(archive, folder.path());
    fs::create_directory_symlink(outside.parent_path(), events.parent_path() / "link");
    // The log's folder is made read-only so the TempFolder's removal must still clear it, and the
    // link in it must not be followed.
    fs::permissions(events.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);

    // A move hands the folder on; the moved-from object removes nothing.
    TempFolder taken = std::move(folder);
    { TempFolder discarded = std::move(folder); }
    EXPECT_TRUE(fs::exists(events));
    TempFolder other(second);
    // Move assignment removes the folder `other` held and takes over `taken`'s.
    other = std::move(taken);  // the folder `other` held goes at once
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(events));
  }
  // The folder goes when its last owner is destroyed, and the link's target outside survives.
  EXPECT_FALSE(fs::exists(fs::symlink_status(first)));
  EXPECT_EQ(read_file(outside), "keep\n");
}

TEST_F(ArchiveTest, TempFolderNeverRemovesAFolderItDidNotMake) {
  fs::path theirs = scratch_.write("tmp1.0/theirs", "x");
  try {
    TempFolder folder(theirs.parent_path());
    ADD_FAILURE() << "no error";
  } catch (const FileNotFoundError&) {
    ADD_FAILURE() << "wrong kind";
  } catch (const OSError& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(read_file(theirs), "x");
  // As with create_temp_dir, a missing parent is a FileNotFoundError.
  EXPECT_THROW(TempFolder(scratch_.path() / "missing" / "tmp1.0"), FileNotFoundError);
}

TEST_F(ArchiveTest, TempFolderGoesQuietlyAfterRemovingWhatItCan) {
  // The destructor never throws; remove() reports, and then leaves the rest alone for good.
  fs::path quiet = scratch_.path() / "tmp1.0", loud = scratch_.path() / "tmp2.0";
  // As nobody, so that the 0555 directory can really block removal.
  int status = as_nobody(scratch_.path(), [&] {
    {
      TempFolder folder(quiet);
      // `quiet` is locked and its TempFolder destroyed here; the destructor must swallow the
      // failure.
      locked_tree(quiet);
    }
    TempFolder folder(loud);
    LockedTree tree = locked_tree(loud);
    try {
      // remove() must throw a PermissionError naming the stuck file.
      folder.remove();
      return 1;
    } catch (const PermissionError& error) {
      if (!mentions(error, tree.stuck)) return 2;
    }
    // Removable now: only a second removal would take it.
    ::chmod(tree.stuck.parent_path().c_str(), 0755);
    // The stuck directory is writable again, yet `loud`'s destructor at the end of the lambda must
    // not retry.
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: removed, 2: message without the path";
  // Both trees end alike: the free file gone, the stuck one left, with neither folder taken by a
  // later attempt.
  for (const fs::path& dir : {quiet, loud}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(tree(dir), (std::vector<std::string>{"host-report", "host-report/events"}));
  }
  ::chmod((quiet / "host-report").c_str(), 0755);
  ::chmod((loud / "host-report").c_str(), 0755);
}
}  // namespace
}  // namespace orvex
