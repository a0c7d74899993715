// Every kind of input: standard input and FIFOs with every selection (the same output as the
// file itself), a stream's copy that nothing outlives, a single compressed log of each kind, a
// report archive told by its content, a collector's folder of hosts, and one damaged input
// among several left out with a notice and status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lookout_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::event_line;
using testing::RunResult;
using testing::sh;

// `text` with every `from` replaced by `to`.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  std::size_t done = 0;
  for (std::size_t at; (at = text.find(from, done)) != std::string::npos; done = at + from.size()) {
    result.append(text, done, at - done);
    result += to;
  }
  result.append(text, done);
  return result;
}

std::string in_quotes(const std::string& text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

class CliInputsTest : public LookoutTest {
 protected:
  // Forty events over the last three days, one of them critical each ten, with a line that is
  // not JSON among them and a last line without its line end.
  fs::path write_log(const std::string& name = "events") {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      const std::string day = testing::local_date(i / 14 - 2);
      std::string time = i % 14 < 10 ? "0" : "";
      time += std::to_string(i % 14);
      time += ":00:00";
      text += event_line({.id = std::to_string(i),
                          .priority = i % 10 == 3 ? "crit" : "info",
                          .isodate = day + "T" + time});
      if (i == 20) text += "not json\n";
    }
    text += event_line({.id = "last", .isodate = testing::today() + "T23:00:00"});
    text.pop_back();
    return dir_.write(name, text);
  }

  // `shell` run by sh, the viewer's path standing for each {exe}.
  RunResult shell(const std::string& shell) {
    return testing::run({"sh", "-c", replaced(shell, "{exe}", "'" + exe() + "'")}, env());
  }
};

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " '" + arg + "'";
  return text;
}

// A stream shows what the file shows, for every selection: read as it comes, its last lines
// kept as they pass, or copied first for what reads backwards. Notices name the stream as given.
TEST_F(CliInputsTest, PipesAndFifosShowWhatTheFileShowsForEverySelection) {
  const fs::path log = write_log();
  const fs::path other =
      dir_.write("other", event_line({.id = "o", .isodate = testing::today() + "T05:30:00"}));
  const std::string yesterday = testing::local_date(-1);
  const std::vector<std::vector<std::string>> selections = {
      {"-a"},
      {"-n", "3"},
      {"-n", "100"},
      {},
      {"-t"},
      {"-d", "1"},
      {"-S", yesterday, "-U", yesterday + " 05:00"},
      {"-a", "--reverse"},
      {"-n", "5", "--reverse"},
      {"-S", yesterday, "--reverse"},
      {"-a", "--last", "4"},
      {"-a", "-p", "crit", "-C", "1"},
      {"-a", "--stats"},
      {"-a", "--stats", "--by", "PRIORITY"},
      {"-a", "--csv", "-w", "id!=3"},
      {"-d", "1", "--last", "2", "-p", "crit"},
      {"-a", "--json", "-g", "1"},
      {"-n", "4", "-o", "%id", "@other"},
      {"-a", "--reverse", "-o", "%id", "@other"},
  };
  ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
  for (std::vector<std::string> selection : selections) {
    std::string more;
    if (!selection.empty() && selection.back() == "@other") {
      selection.pop_back();
      more = " '" + other.string() + "'";
    }
    SCOPED_TRACE(joined(selection) + more);
    const RunResult file =
        shell("exec {exe}" + joined(selection) + " '" + log.string() + "'" + more);
    const RunResult pipe =
        shell("cat '" + log.string() + "' | {exe}" + joined(selection) + " -" + more);
    const std::string fifo = (dir_.path() / "fifo").string();
    const RunResult from_fifo =
        shell("cat '" + log.string() + "' >'" + fifo + "' & {exe}" + joined(selection) + " '" +
              fifo + "'" + more + "; s=$?; wait; exit $s");
    for (const auto& [name, stream, shown_as] :
         {std::tuple{"pipe", &pipe, std::string("-")}, std::tuple{"fifo", &from_fifo, fifo}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(stream->out, file.out);
      EXPECT_EQ(replaced(stream->err, in_quotes(shown_as), in_quotes(log.string())), file.err);
      EXPECT_EQ(stream->status, file.status);
    }
  }
}

// A stream that would need what it does not have is refused before it is read.
TEST_F(CliInputsTest, WhatAStreamCannotDoIsAUsageError) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"-F", "-"}, "--follow-name follows a file's name: a stream has none; use --follow"},
      {{"--rotated", "-a", "-"}, "--rotated reads the files beside a log: a stream has none"},
      {{"--rotated", "-a", "/dev/null"},
       "--rotated reads the files beside a log: a stream has none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    RunResult result = lookout(row.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvex-lookout: " + row.err + "\n");
    EXPECT_EQ(result.status, 2);
  }
  // Standard input closed: said, never an empty success, nor another file read in its place.
  RunResult closed = shell("exec {exe} -a - <&-");
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "orvex-lookout: cannot read '-': Bad file descriptor\n");
  EXPECT_EQ(closed.status, 1);
}

// Following a stream reads on as its writer writes, and ends, status 0, when it closes.
TEST_F(CliInputsTest, FollowingAStreamEndsWithItsWriter) {
  const std::string late = event_line({.id = "late"});
  const std::string quoted_late = "'" + late.substr(0, late.size() - 1) + "'";
  RunResult result = shell("{ printf '%s\\n' " + quoted_late + "; sleep 0.3; printf '%s' " +
                           quoted_late + "; } | {exe} -f -a -o %id -");
  EXPECT_EQ(result.out, "late\nlate\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// The copy of a stream read backwards has no name: nothing of it is left in the temporary
// folder while the viewer runs, nor after it is killed; only the viewer holds it, mode 0600.
TEST_F(CliInputsTest, AStreamsCopyHasNoNameAndDiesWithTheViewer) {
  const fs::path log = write_log();
  const fs::path temp = dir_.path() / "tmp";
  fs::create_directory(temp);
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::Child child(command({"-a", "--reverse", fifo.string()}),
                       env({"TMPDIR=" + temp.string()}));
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string text = testing::read_file(log);
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The writer stays: the viewer copies what came and waits for more.
  fs::path copy;
  struct stat copy_status {};
  for (int attempt = 0; attempt < 500 && copy.empty(); ++attempt) {
    std::error_code error;
    for (const auto& fd :
         fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd", error)) {
      const fs::path target = fs::read_symlink(fd.path(), error);
      if (!error && target.string().rfind(temp.string() + "/", 0) == 0 &&
          ::stat(fd.path().c_str(), &copy_status) == 0 && copy_status.st_size > 0) {
        copy = target;
      }
    }
    if (copy.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(copy.empty()) << "no copy open below " << temp;
  EXPECT_NE(copy.string().find("(deleted)"), std::string::npos) << copy;
  EXPECT_EQ(copy_status.st_mode & 07777, 0600u);
  EXPECT_TRUE(fs::is_empty(temp));
  child.signal(SIGKILL);
  child.wait();
  ::close(writer);
  EXPECT_TRUE(fs::is_empty(temp));
}

// A single compressed log, told by its content whatever its name, reads as the log itself.
TEST_F(CliInputsTest, ACompressedLogReadsAsTheLogItself) {
  const fs::path log = write_log();
  const std::string at = dir_.path().string() + "/";
  sh("gzip -c '" + log.string() + "' >'" + at + "events.2.gz'");
  sh("xz -c '" + log.string() + "' >'" + at + "events.xz'");
  sh("bzip2 -c '" + log.string() + "' >'" + at + "events.bz2'");
  sh("zstd -q -c '" + log.string() + "' >'" + at + "events.zst'");
  sh("gzip -c '" + log.string() + "' >'" + at + "copied-aside'");
  for (const std::vector<std::string>& selection :
       std::vector<std::vector<std::string>>{{"-a"}, {"-n", "3"}, {"-a", "--reverse"}, {"-t"}}) {
    const RunResult plain = lookout([&] {
      std::vector<std::string> args = selection;
      args.push_back(log.string());
      return args;
    }());
    for (const char* name :
         {"events.2.gz", "events.xz", "events.bz2", "events.zst", "copied-aside"}) {
      SCOPED_TRACE(joined(selection) + " " + name);
      std::vector<std::string> args = selection;
      args.push_back(at + name);
      const RunResult result = lookout(args);
      EXPECT_EQ(result.out, plain.out);
      EXPECT_EQ(result.err, replaced(plain.err, log.string(), at + name));
      EXPECT_EQ(result.status, 0);
    }
  }
}

// Corrupt compressed data: what comes before the damage is shown, the damage is named, and
// the run fails; of several inputs the others are shown in full.
TEST_F(CliInputsTest, ACorruptCompressedLogIsNamedAndFailsTheRun) {
  // Names that do not compress away, so that the cut falls among the events.
  std::string text;
  unsigned long noise = 20261213;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    for (int c = 0; c < 24; ++c) {
      noise = noise * 6364136223846793005ul + 1442695040888963407ul;
      name += static_cast<char>('a' + (noise >> 33) % 26);
    }
    text += event_line({.id = std::to_string(i), .name = name});
  }
  const fs::path log = dir_.write("events", text);
  const std::string cut = (dir_.path() / "events.1.gz").string();
  sh("gzip -c '" + log.string() + "' | head -c 20000 >'" + cut + "'");
  const fs::path good = dir_.write("good", event_line({.id = "good"}));
  RunResult alone = lookout({"-a", "-o", "%id", cut});
  EXPECT_EQ(alone.out.rfind("0\n1\n2\n", 0), 0u);
  EXPECT_NE(alone.err.find("'" + cut + "', from byte "), std::string::npos) << alone.err;
  EXPECT_NE(alone.err.find(": cannot be read: "), std::string::npos) << alone.err;
  EXPECT_EQ(alone.status, 1);
  RunResult merged = lookout({"-a", "-o", "%id", cut, good.string()});
  EXPECT_NE(merged.out.find("good\n"), std::string::npos);
  EXPECT_NE(merged.err.find("'" + cut + "', from byte "), std::string::npos) << merged.err;
  EXPECT_EQ(merged.status, 1);
  // Not even its start decodes: alone, the error of an archive that cannot be read; among
  // several, left out.
  const std::string broken = (dir_.path() / "broken.gz").string();
  sh("printf '\\037\\213\\010\\000garbage' >'" + broken + "'");
  RunResult broken_alone = lookout({"-a", broken});
  EXPECT_EQ(broken_alone.out, "");
  EXPECT_EQ(broken_alone.err.rfind("orvex-lookout: Unpacking failed: Unsupported format or "
                                   "corrupted file (cannot decompress '" +
                                       broken + "': ",
                                   0),
            0u)
      << broken_alone.err;
  EXPECT_EQ(broken_alone.status, 1);
  RunResult broken_merged = lookout({"-a", "-o", "%id", broken, good.string()});
  EXPECT_EQ(broken_merged.out, "good\n");
  EXPECT_EQ(broken_merged.err.rfind("orvex-lookout: '" + broken + "' left out: ", 0), 0u)
      << broken_merged.err;
  EXPECT_EQ(broken_merged.status, 1);
}

// A tar is a report archive by its content when its name says nothing, compressed or not.
TEST_F(CliInputsTest, AReportArchiveIsToldByItsContent) {
  std::string staged = report_tree("host-report", 2, "arm-7");
  for (const char* flags : {"-cf", "-czf", "-cJf"}) {
    SCOPED_TRACE(flags);
    const std::string archive = (dir_.path() / "report-copy").string();
    sh(std::string("tar ") + flags + " '" + archive + "' -C '" + staged + "' host-report");
    RunResult result = lookout({"-a", "-o", "%INPUT %id", archive});
    EXPECT_EQ(result.out, "arm-7 1\narm-7 2\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    expect_no_viewer_folder();
    // Nothing is appended to it: following it is refused as for a named archive.
    RunResult follow = lookout({"-f", archive});
    EXPECT_EQ(follow.status, 2);
    fs::remove(archive);
  }
}

// A collector's folder: every log below it an input labelled by its folder, the host's name,
// merged by date; with --rotated their rotated files too.
TEST_F(CliInputsTest, ACollectorsFolderIsEveryHostsLogMerged) {
  auto at = [](const std::string& id, const std::string& time) {
    return event_line({.id = id, .isodate = "2024-01-15T" + time});
  };
  dir_.write("remote/arm-1/events", at("a1", "10:00:00") + at("a2", "10:03:00"));
  dir_.write("remote/arm-2/events", at("b2", "10:02:00"));
  dir_.write("remote/arm-2/events.1", at("b1", "09:00:00"));
  dir_.write("remote/arm-3/events", at("c1", "10:01:00"));
  dir_.write("remote/arm-3/other.log", at("x", "10:00:00"));
  const std::string remote = (dir_.path() / "remote").string();
  RunResult result = lookout({"-a", remote});
  EXPECT_EQ(result.out,
            "arm-1 15.01.2024 10:00:00, info, Audit, Login a1\n"
            "arm-3 15.01.2024 10:01:00, info, Audit, Login c1\n"
            "arm-2 15.01.2024 10:02:00, info, Audit, Login b2\n"
            "arm-1 15.01.2024 10:03:00, info, Audit, Login a2\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  RunResult rotated = lookout({"-a", "--rotated", "-o", "%INPUT:%id", remote + "/"});
  EXPECT_EQ(rotated.out, "arm-2:b1\narm-1:a1\narm-3:c1\narm-2:b2\narm-1:a2\n");
  EXPECT_EQ(rotated.status, 0);
  // One host alone is one log, unlabelled.
  RunResult one = lookout({"-a", "-o", "%INPUT:%id", remote + "/arm-3"});
  EXPECT_EQ(one.out, "arm-3:c1\n");
  // Nothing found says what was looked for.
  fs::create_directories(dir_.path() / "empty/arm-9");
  RunResult none = lookout({"-a", (dir_.path() / "empty").string()});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "orvex-lookout: no event log named 'events' below '" +
                          (dir_.path() / "empty").string() + "'\n");
  EXPECT_EQ(none.status, 1);
  // The last lines of several rotated sets are not worked out, as for several FILEs.
  EXPECT_EQ(lookout({"-n", "3", "--rotated", remote}).status, 2);
}

// One report that cannot be unpacked among several: named, left out, the others shown, and the
// run fails so that a script notices; a report given with --rotated keeps its rotated files.
TEST_F(CliInputsTest, ADamagedReportAmongSeveralIsLeftOut) {
  std::string staged = report_tree("host-report", 2, "arm-1");
  dir_.write("stage/host-report/vantel/log/orvex/events.1",
             event_line({.id = "r", .isodate = "2024-01-14T10:00:00"}));
  const std::string good = (dir_.path() / "good.tar.xz").string();
  sh("tar -cJf '" + good + "' -C '" + staged + "' host-report");
  const std::string bad = (dir_.path() / "bad.tar.xz").string();
  sh("head -c 300 '" + good + "' >'" + bad + "'");
  const fs::path log = dir_.write("events", event_line({.id = "log"}));
  RunResult result = lookout({"-a", "--rotated", "-o", "%INPUT:%id", good, bad, log.string()});
  EXPECT_EQ(result.out, "arm-1:r\narm-1:1\narm-1:2\nevents:log\n");
  EXPECT_EQ(result.err.rfind("orvex-lookout: '" + bad + "' left out: Unpacking failed: ", 0), 0u)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace orvex
