// Streams: the reader of a pipe (what its writer has written so far, its end once closed, raw
// blocks), and the iterators that read one forwards: the last lines kept as they pass, a time
// range handed to a follower, and a follower that ends with the stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orvex/all_events_iterator.hpp>
#include <orvex/new_event_iterator.hpp>
#include <orvex/recent_event_iterator.hpp>
#include <orvex/stream_recent_event_iterator.hpp>
#include <orvex/time_range_event_iterator.hpp>

#include "temp_path.hpp"

namespace orvex {
namespace {

// A pipe whose read end is an EventFile; the write end stays with the test.
struct Pipe {
  int write_end = -1;
  std::optional<EventFile> read;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.emplace(fds[0], "-", EventFile::Mode::text);
    write_end = fds[1];
  }
  ~Pipe() { close_writer(); }
  void put(const std::string& text) {
    EXPECT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_writer() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  OpenEventFile take() { return {std::move(*read), {}}; }
};

std::string event(int id, const char* date = "2024-01-15T10:00:00") {
  return "{\"id\": " + std::to_string(id) + ", \"PRIORITY\": \"info\", \"ISODATE\": \"" + date +
         "\"}\n";
}

std::vector<int> ids(OrvexEventIterator& it) {
  std::vector<int> shown;
  while (std::optional<OrvexEvent> e = it.next()) shown.push_back(e->value("id", -1));
  return shown;
}

TEST(StreamTest, ReaderTakesWhatIsWrittenAndSeesTheEnd) {
  Pipe pipe;
  EventFile& in = *pipe.read;
  EXPECT_TRUE(in.is_stream());
  in.read_only_ready(true);
  EXPECT_FALSE(in.read_line(false).has_value());  // nothing written: nothing, no wait
  pipe.put("one\ntw");
  EXPECT_EQ(in.read_line(false)->text, "one");
  EXPECT_FALSE(in.read_line(false).has_value());  // "tw" is not a line yet
  EXPECT_FALSE(in.stream_ended());
  pipe.put("o\nthree");
  pipe.close_writer();
  EXPECT_EQ(in.read_line(false)->text, "two");
  EXPECT_FALSE(in.read_line(false).has_value());
  EXPECT_TRUE(in.stream_ended());
  std::optional<EventFile::Line> last = in.read_line(true);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->text, "three");
  EXPECT_FALSE(last->ended);
}

TEST(StreamTest, BlocksComeAsTheyStandWholeLinesOrAtMostSoMany) {
  Pipe pipe;
  EventFile& in = *pipe.read;
  pipe.put("ab\ncd\nef");
  pipe.close_writer();
  EXPECT_EQ(in.read_block(false, 1), "a");
  EXPECT_EQ(in.read_block(true), "b\ncd\n");
  EXPECT_FALSE(in.read_block(true).has_value());  // "ef" has no line end: left for read_line
  EXPECT_EQ(in.read_line(true)->text, "ef");
  EXPECT_FALSE(in.read_block(false).has_value());
}

// The last lines of a stream are those of the same bytes in a file, whatever the lines hold.
TEST(StreamTest, RecentLinesOfAStreamAreThoseOfAFile) {
  const std::string unfinished = event(9);
  const std::vector<std::string> contents = {
      event(1) + event(2) + event(3) + event(4),
      event(1) + "\r\n" + event(2) + "  \n\n" + event(3),
      event(1) + std::string(5, '\0') + event(2) + "not json\n" + event(3) +
          unfinished.substr(0, unfinished.size() - 1),
      "",
  };
  for (const std::string& content : contents) {
    for (std::int64_t count : {0, 1, 2, 3, 10}) {
      SCOPED_TRACE(::testing::PrintToString(content) + " -n " + std::to_string(count));
      testing::TempDir dir;
      OrvexRecentEventIterator file(dir.write("events", content), count);
      Pipe pipe;
      pipe.put(content);
      pipe.close_writer();
      OrvexStreamRecentEventIterator stream(pipe.take(), count);
      EXPECT_EQ(ids(stream), ids(file));
    }
  }
}

// Kept for a follower, a first pass of a stream reads what the writer has written so far and
// hands the stream over: the last lines, and a range stopped early, which passes over the rest
// written so far as a file's follower starts at the end of the file.
TEST(StreamTest, FirstPassOfAStreamHandsItToTheFollower) {
  struct Row {
    const char* name;
    std::function<std::unique_ptr<OrvexEventIterator>(OpenEventFile)> make;
    std::vector<int> first;
  };
  const std::vector<Row> rows = {
      {"last lines",
       [](OpenEventFile f) {
         return std::make_unique<OrvexStreamRecentEventIterator>(std::move(f), 2);
       },
       {2, 3}},
      {"all events",
       [](OpenEventFile f) { return std::make_unique<OrvexAllEventsIterator>(std::move(f)); },
       {1, 2, 3}},
      {"range stopped at its upper bound",
       [](OpenEventFile f) {
         return std::make_unique<OrvexTimeRangeEventIterator>(std::move(f), "2024-01-01",
                                                              "2024-01-15 10:30");
       },
       {1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pipe pipe;
    pipe.read->read_only_ready(true);
    pipe.put(event(1) + event(2) + event(3, "2024-01-15T11:00:00") + "{\"id\": 4,");
    std::unique_ptr<OrvexEventIterator> first = row.make(pipe.take());
    first->set_keep_file_at_end(true);
    EXPECT_EQ(ids(*first), row.first);
    std::optional<OpenEventFile> kept = first->take_file();
    ASSERT_TRUE(kept.has_value());
    OrvexNewEventIterator follower(std::move(*kept));
    follower.set_return_when_idle(true);
    EXPECT_EQ(ids(follower), std::vector<int>{});
    EXPECT_FALSE(follower.ended());
    EXPECT_GE(follower.wake_descriptor(), 0);
    // The line the writer was writing ends; one more comes, without its line end, and the
    // writer closes the stream: that last line is whole as it stands.
    pipe.put(" \"ISODATE\": \"2024-01-15T12:00:00\"}\n" + event(5).substr(0, event(5).size() - 1));
    pipe.close_writer();
    EXPECT_EQ(ids(follower), (std::vector<int>{4, 5}));
    EXPECT_TRUE(follower.ended());
    EXPECT_EQ(follower.wake_descriptor(), -1);
  }
}

// A follower that waits by itself wakes when the stream's writer writes, and ends when it
// closes: no poll interval passes.
TEST(StreamTest, FollowerOfAStreamWakesOnItsWriterAndEndsWithIt) {
  Pipe pipe;
  OrvexNewEventIterator follower(pipe.take());
  follower.set_poll_interval(std::chrono::minutes(10));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.put(event(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.close_writer();
  });
  EXPECT_EQ(ids(follower), std::vector<int>{1});
  EXPECT_TRUE(follower.ended());
  writer.join();
}

}  // namespace
}  // namespace orvex
