/*
 * Tests how EventFile splits a file into lines and reports where it stands. The cases cover line
 * ends in text and binary mode, lines that straddle or outgrow the read buffer, and runs of NUL
 * bytes read as one line end. They also cover byte offsets and seeks, an unfinished last line held
 * back until it ends, and typed errors for bad UTF-8 and failed opens. Each test writes content
 * into a temporary directory and reads it back with read_line until that returns nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <base/utf8.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_file.hpp>

#include "temp_path.hpp"

namespace orvex {
namespace {

using Mode = EventFile::Mode;

// Reads every line with the default read_line call and keeps only its text, so the ended and hole
// flags are dropped here.
std::vector<std::string> all_lines(const std::filesystem::path& path, Mode mode) {
  EventFile file(path, mode);
  std::vector<std::string> lines;
  while (auto line = file.read_line()) lines.emplace_back(line->text);
  return lines;
}

TEST(EventFileTest, SplitsLinesAtEveryKindOfLineEnd) {
  struct Row {
    std::string content;
    Mode mode;
    std::vector<std::string> lines;
  };
  // Text mode ends a line at LF, CR LF or a lone CR, while binary mode ends one only at LF and
  // keeps the CR in the text. A final line end adds no empty line, so "a\r\rb\r" gives a, an empty
  // line, and b.
  const std::vector<Row> rows = {
      {"", Mode::text, {}},
      {"a\nb\n", Mode::text, {"a", "b"}},
      {"a\nb", Mode::text, {"a", "b"}},
      {"a\r\nb\r\n", Mode::text, {"a", "b"}},
      {"a\rb\rc", Mode::text, {"a", "b", "c"}},
      {"a\r\rb\r", Mode::text, {"a", "", "b"}},
      {"\n\n", Mode::text, {"", ""}},
      {"a\r\nb\r\n", Mode::binary, {"a\r", "b\r"}},
      {"a\rb\n", Mode::binary, {"a\rb"}},
      // A run of NUL bytes (a crash's hole) ends a line; the next line starts after it.
      {std::string("{\"a\0\0\0{\"b\": 1}\n", 15), Mode::text, {"{\"a", "{\"b\": 1}"}},
      {std::string("a\n\0\0\nb\0", 7), Mode::binary, {"a", "", "", "b"}},
      {std::string("a\r\0\r\n", 5), Mode::text, {"a", "", ""}},
  };
  testing::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.content));
    EXPECT_EQ(all_lines(dir.write("events", row.content), row.mode), row.lines);
  }
}

TEST(EventFileTest, LinesAcrossAndBeyondTheBufferStayWhole) {
  // Put line ends just around the end of the first read, a CR LF split by it, and one line
  // several times longer than the buffer.
  const std::size_t mib = EventFile::kBufferSize;
  // The first line is mib-3 bytes long, so its CR lands at index mib-3 and its LF at mib-2, just
  // inside the first read; the assert below checks this.
  std::vector<std::string> expected = {std::string(mib - 3, 'a'), std::string(5, 'b'),
                                       std::string(3 * mib + 17, 'c'), "tail"};
  std::string content =
      expected[0] + "\r\n" + expected[1] + "\r\n" + expected[2] + "\n" + expected[3];
  ASSERT_EQ(content[mib - 2], '\n');
  testing::TempDir dir;
  auto path = dir.write("events", content);
  EXPECT_EQ(all_lines(path, Mode::text), expected);

  // The CR is the last byte of the first read and the LF the first byte of the next, so they must
  // join into one line end and not yield an extra empty line.
  std::string crlf_split = std::string(mib - 1, 'x') + "\r\n" + "y\n";  // CR ends the first read
  EXPECT_EQ(all_lines(dir.write("split", crlf_split), Mode::text),
            (std::vector<std::string>{std::string(mib - 1, 'x'), "y"}));

  // Runs of NUL bytes across the end of a read, and longer than the longest line kept, are one
  // line end each, skipped in bounded memory.
  std::string holes = std::string(mib - 3, 'a') + std::string(10, '\0') + "b\n" +
                      std::string(EventFile::kMaxLineBytes + 5, '\0') + "c";
  EventFile file(dir.write("holes", holes), Mode::text);
  std::vector<std::pair<std::string, bool>> read;
  while (auto line = file.read_line()) read.emplace_back(line->text, line->hole && !line->too_long);
  EXPECT_EQ(read, (std::vector<std::pair<std::string, bool>>{
                      {std::string(mib - 3, 'a'), true}, {"b", false}, {"", true}, {"c", false}}));
  // After everything is read, the position equals the file size, so skipping the long NUL run
  // consumed all of it.
  EXPECT_EQ(file.tell(), holes.size());
}

TEST(EventFileTest, ReportsOffsetsAndWhetherTheLineEnded) {
  testing::TempDir dir;
  // CR LF counts as two bytes, so the first line starts at 0 and the next at 4, and "ef" starts at
  // 7 with no line end.
  EventFile file(dir.write("events", "ab\r\ncd\nef"), Mode::text);
  auto first = file.read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 0u);
  EXPECT_TRUE(first->ended);
  EXPECT_EQ(file.tell(), 4u);
  auto second = file.read_line();
  EXPECT_EQ(second->offset, 4u);
  auto third = file.read_line();
  EXPECT_EQ(third->text, "ef");
  EXPECT_FALSE(third->ended);
  EXPECT_FALSE(file.read_line());
  // Offset 3 is the LF of the CR LF, and reading from there gives an empty line; SEEK_END -2 on 9
  // bytes lands at 7.
  EXPECT_EQ(file.seek(3, SEEK_SET), 3u);
  EXPECT_EQ(file.read_line()->text, "");
  EXPECT_EQ(file.seek(-2, SEEK_END), 7u);
  EXPECT_EQ(file.read_line()->text, "ef");
}

TEST(EventFileTest, UnfinishedLineWaitsForItsLineEnd) {
  testing::TempDir dir;
  auto path = dir.write("events", "one\ntw");
  EventFile file(path, Mode::text);
  // With false, an unfinished last line is withheld; "tw" comes back only as "two" at offset 4
  // once "o\n" is appended, and true returns "thr" unfinished.
  EXPECT_EQ(file.read_line(false)->text, "one");
  EXPECT_FALSE(file.read_line(false));
  testing::append_file(path, "o\nthr");
  auto two = file.read_line(false);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->text, "two");
  EXPECT_EQ(two->offset, 4u);
  EXPECT_FALSE(file.read_line(false));
  EXPECT_EQ(file.read_line(true)->text, "thr");
}

TEST(EventFileTest, InvalidUtf8NamesFileAndOffsetAndIsNotSkipped) {
  testing::TempDir dir;
  // The first line is 9 bytes and the bad byte is 7 bytes into the second, so the reported offset
  // is 16.
  auto path = dir.write("events", "{\"a\": 1}\n{\"b\": \"\xff\"}\n{\"c\": 3}\n");
  EventFile file(path, Mode::text);
  EXPECT_TRUE(file.read_line());
  // Trying twice shows that a failed line is not consumed, since the same error comes again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      file.read_line();
      FAIL() << "no error";
    } catch (const UnicodeDecodeError& error) {
      EXPECT_EQ(error.offset(), 16u);
      EXPECT_EQ(error.path(), path);
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos);
      EXPECT_NE(std::string(error.what()).find("16"), std::string::npos);
    }
  }
  // Binary mode does not judge the bytes.
  EXPECT_EQ(all_lines(path, Mode::binary).size(), 3u);
}

TEST(EventFileTest, FindsTheFirstInvalidUtf8Byte) {
  // The expected value is the index where the first bad sequence starts, such as 2 for "ab\x80",
  // or nullopt when every byte is valid.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> rows = {
      {"plain", std::nullopt},
      {"\xd0\xb6\xe2\x82\xac\xf0\x9f\x98\x80", std::nullopt},
      {"ab\x80", 2},
      {"a\xc0\xaf", 1},           // overlong
      {"\xed\xa0\x80", 0},        // surrogate
      {"ok\xf4\x90\x80\x80", 2},  // beyond U+10FFFF
      {"\xe2\x82", 0},            // truncated
  };
  for (const auto& [bytes, expected] : rows) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(base::find_invalid_utf8(bytes), expected);
  }
}

TEST(EventFileTest, OpenErrorsAreTyped) {
  testing::TempDir dir;
  // A missing path maps to FileNotFoundError, while opening a directory gives the broader OSError.
  EXPECT_THROW(EventFile(dir.path() / "missing", Mode::text), FileNotFoundError);
  EXPECT_THROW(EventFile(dir.path(), Mode::text), OSError);
}

}  // namespace
}  // namespace orvex
