// The viewer's messages in Russian, through the build's compiled catalogue: every message the
// viewer and the front end translate has an entry, so a message reworded in the code without
// its catalogue entry shows up here.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include <orvex/errors.hpp>
#include <orvex/event_viewer.hpp>
#include <orvex/messages.hpp>

#include "russian_messages.hpp"
#include "temp_path.hpp"

namespace orvex {
namespace {

TEST(ViewerMessagesTest, EveryTranslatedMessageHasARussianEntry) {
  testing::RussianMessages russian(bind_message_catalogue, ORVEX_LOCALE_DIR);
  if (!russian.ok())
    GTEST_SKIP() << "the ru_RU.UTF-8 locale is not generated (scripts/setup does it)";
  for (const char* message :
       {"No such file", "Invalid date format", "Invalid text encoding",
        "Unpacking failed: Unsupported format or corrupted file", "Archive member not found",
        "no line of %s is an event", "Priority", "Source", "no member %s in archive %s",
        "cannot read archive %s: %s", "cannot open %s: %s"}) {
    SCOPED_TRACE(message);
    std::string translated = translate(message);
    EXPECT_NE(translated, message);
    EXPECT_FALSE(translated.empty());
  }
}

TEST(ViewerMessagesTest, AMissingFileWhileShowingIsReportedInRussian) {
  testing::RussianMessages russian(bind_message_catalogue, ORVEX_LOCALE_DIR);
  if (!russian.ok())
    GTEST_SKIP() << "the ru_RU.UTF-8 locale is not generated (scripts/setup does it)";
  FileNotFoundError missing("cannot open 'x'",
                            std::make_error_code(std::errc::no_such_file_or_directory), "x");
  EXPECT_EQ(error_message(missing, ErrorStage::showing), "Нет такого файла");
  EXPECT_EQ(error_message(missing, ErrorStage::starting), "Нет такого файла: x");
}

// A failed system call is said in Russian, its reason as the locale words it; one worded
// otherwise keeps its own text.
TEST(ViewerMessagesTest, AFailedSystemCallIsReportedInRussian) {
  testing::RussianMessages russian(bind_message_catalogue, ORVEX_LOCALE_DIR);
  if (!russian.ok())
    GTEST_SKIP() << "the ru_RU.UTF-8 locale is not generated (scripts/setup does it)";
  struct Row {
    int err;
    const char* action;
    const char* said;
  } rows[] = {
      {EISDIR, "cannot read", "не удаётся прочитать '/x': "},
      {ENOTDIR, "cannot open", "не удаётся открыть '/x': "},
      {EACCES, "create directory", "создание папки '/x': "},
      {EIO, "read archive", "чтение архива '/x': "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    try {
      raise_os_error(row.err, "/x", row.action);
      ADD_FAILURE() << "nothing raised";
    } catch (const OSError& error) {
      std::string said = error_message(error, ErrorStage::starting).value_or("");
      EXPECT_EQ(said.rfind(row.said, 0), 0u) << said;
      EXPECT_EQ(said.substr(std::string(row.said).size()), std::strerror(row.err));
    }
  }
  OSError own("the file shrank while it was read", std::make_error_code(std::errc::io_error), "x");
  EXPECT_EQ(error_message(own, ErrorStage::starting), "the file shrank while it was read");
}

}  // namespace
}  // namespace orvex
