// The command line read in process: what goes on to the viewer, and which usage errors end the
// run, without starting the program.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <orvex/messages.hpp>

#include "options.hpp"
#include "russian_messages.hpp"

namespace orvex::cli {
namespace {

// Parsed holds either the parsed command line or the status the parser ended the run with, plus
// everything it wrote to its two streams; status stays -1 whenever a CommandLine came back, so
// each test can tell the two outcomes apart.
struct Parsed {
  std::optional<CommandLine> command_line;
  int status = -1;
  std::string out, err;
};

// The program name is inserted before any pointer is taken, because growing the vector may move
// its strings and leave earlier c_str() pointers dangling; args is taken by value so the strings
// outlive the call that reads argv.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-lookout");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  // The variant carries a CommandLine when the run goes on, or the exit status when parsing ends
  // it: 2 for a usage error, 0 for help or version, and 1 for an unreadable date, as the tests
  // below show.
  std::variant<CommandLine, int> result =
      parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  Parsed parsed;
  // get_if yields null when the variant holds the status instead, so exactly one of the two
  // branches fills Parsed.
  if (CommandLine* command_line = std::get_if<CommandLine>(&result)) {
    parsed.command_line = std::move(*command_line);
  } else {
    parsed.status = std::get<int>(result);
  }
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// Every row of the conflicts, its edges (what still goes together), the bad values, and the
// order: a bad value is said before a conflict, and of several conflicts the first row's.
TEST(CommandLineTest, UsageErrorsAndWhatStillGoesTogether) {
  // Each row gives the arguments and a fragment of the expected error, so one row can check only
  // the start or the end of a long message.
  struct Row {
    std::vector<std::string> args;
    const char* error;  // nullptr: the run goes on
  } rows[] = {
      {{"-a", "events"}, nullptr},
      {{"-F", "sos.tar.xz"}, "a report archive is unpacked once and never grows"},
      {{"-f", "sos.tar.xz"}, "a report archive is unpacked once and never grows"},
      {{"-F", "sos.tar.xz", "events"}, nullptr},  // several inputs: the report is not followed
      {{"--rotated", "-n", "3", "a", "b"}, "--rotated with several FILEs goes with no --count"},
      {{"--rotated", "-a", "-n", "3", "a", "b"}, nullptr},  // --all decides, not --count
      {{"--rotated", "-n", "3", "a"}, nullptr},
      {{"--reverse", "-F"}, "--reverse shows what is there"},
      {{"--json", "-m"}, "--json prints whole events"},
      {{"--json", "-o", "%HOST"}, "--json prints whole events"},
      {{"--json", "-o", ""}, nullptr},  // an empty expression is none
      {{"--stats", "-f"}, "--stats counts what is there"},
      {{"--stats", "-r"}, "--stats prints an overview, not events"},
      {{"--stats", "--json"}, nullptr},
      {{"--reverse", "-f", "--json", "-m"}, "--reverse shows what is there"},
      {{"-p", "bogus", "--reverse", "-f"}, "bogus"},
      {{"-g", "(ab", "--stats", "-m"}, "bad --grep pattern: missing closing parenthesis"},
      {{"-o", "%HOST", "-m"}, "-o prints each event through EXPR: it goes with neither"},
      {{"-o", "%HOST", "-r"}, "-o prints each event through EXPR"},
      {{"-o", "", "-m"}, nullptr},
      {{"-j", "0"}, "--jobs: invalid value '0' (a whole number from 1 to 256)"},
      {{"-j", "257"}, "--jobs: invalid value '257'"},
      {{"-j", "256"}, nullptr},
      {{"-n", "0"}, "--count: invalid value '0' (a whole number, at least 1)"},
      {{"-n", "-5"}, "--count: invalid value '-5'"},
      {{"-n", "ten"}, "--count: invalid value 'ten'"},
      {{"-n", "1"}, nullptr},
      {{"-d", "-1"}, "--days-back: invalid value '-1' (a whole number from 0 to "},
      {{"-d", "99999999999"}, "--days-back: invalid value '99999999999'"},
      {{"-d", "0"}, nullptr},
      {{"-d", "3650"}, nullptr},
      {{"-S", "2026-12-05", "-U", "2026-12-03"},
       "the range is reversed: --since '2026-12-05' is later than --until '2026-12-03'"},
      {{"-S", "2026-12-05 10:00", "-U", "2026-12-05 09:59"}, "the range is reversed"},
      {{"-S", "2026-12-05 10:00", "-U", "2026-12-05"}, nullptr},  // to the end of that day
      {{"-S", "2026-12-05", "-U", "2026-12-05"}, nullptr},
      {{"-U", "2026-12-03"}, nullptr},
      {{"-S", "a", "-S", "b"}, "--since is given more than once"},
      {{"-n"}, "--count needs a value"},
      {{"--json=x"}, "--json: invalid value 'x'"},
      {{"--color=sometimes"}, "--color: invalid value 'sometimes' (valid: auto,always,never)"},
      {{"--no-such-option"}, "unknown option '--no-such-option'\n"},
      {{"--prio", "err"}, "unknown option '--prio'; did you mean --priority?"},
      {{"--priorty=err"}, "unknown option '--priorty=err'; did you mean --priority?"},
      {{"--folow"}, "did you mean --follow?"},
      {{"--bogus"}, "unknown option '--bogus'\n"},  // not a slip of a letter
      {{"--list-types", "--json", "-m"}, nullptr},  // the listing of types takes no layout
  };
  // The arguments joined with spaces label every failure, so a failing row can be found among the
  // many.
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    Parsed parsed = parse(row.args);
    if (row.error == nullptr) {
      EXPECT_TRUE(parsed.command_line) << parsed.err;
      EXPECT_EQ(parsed.err, "");
      continue;
    }
    // A usage error always ends with status 2 and leaves standard output empty; the error is
    // matched as a substring of standard error, not as the whole text.
    EXPECT_EQ(parsed.status, 2);
    EXPECT_NE(parsed.err.find(row.error), std::string::npos) << parsed.err;
    EXPECT_EQ(parsed.out, "");
  }
}

// Every usage error is in our words, in the user's language: none leaks the parser's English.
TEST(CommandLineTest, UsageErrorsAreTranslated) {
  // The catalogue is bound to Russian for the test's lifetime; without that locale on the machine
  // the check cannot run and is skipped rather than failed.
  testing::RussianMessages russian(bind_message_catalogue, ORVEX_LOCALE_DIR);
  if (!russian.ok()) GTEST_SKIP() << "no ru_RU.UTF-8 locale";
  const std::vector<std::vector<std::string>> rows = {
      {"--prio", "x"},
      {"--bogus"},
      {"-x"},
      {"-S", "a", "-S", "b"},
      {"-n"},
      {"--json=x"},
      {"-j", "0"},
      {"-n", "0"},
      {"-d", "-1"},
      {"--color=sometimes"},
      {"-o", "%HOST", "-m"},
      {"-S", "2026-12-05", "-U", "2026-12-03"},
  };
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Parsed parsed = parse(args);
    EXPECT_EQ(parsed.status, 2);
    // Only the first line of the error is checked, and each row must end with status 2 just like
    // the English rows above.
    const std::string first_line = parsed.err.substr(0, parsed.err.find('\n'));
    // Cyrillic letters take two bytes beginning with 0xD0 or 0xD1.
    EXPECT_NE(first_line.find('\xD0'), std::string::npos) << first_line;
    // None of these fragments of English may appear in that first line, so untranslated parser
    // wording is caught even when some Cyrillic is present.
    for (const char* english :
         {"required", "Expected", "argument", "not in", "Value", "unknown", "invalid", "did you"}) {
      EXPECT_EQ(first_line.find(english), std::string::npos) << first_line;
    }
  }
  // A date that cannot be read is not a usage error: it ends with status 1, and the whole
  // translated message is compared exactly.
  Parsed date = parse({"-S", "garbage"});
  EXPECT_EQ(date.status, 1);
  EXPECT_EQ(date.err,
            "orvex-lookout: Неверный формат даты: дата 'garbage' не читается (пишите ГГГГ-ММ-ДД "
            "[чч:мм[:сс]], время чч:мм или, например, -2h, today)\n");
}

TEST(CommandLineTest, ValuesReachTheOptions) {
  // "warning.." opens a range from warning through every more severe level, and debug is added on
  // its own; "audit,,net" shows that an empty item in a list is dropped.
  Parsed parsed = parse({"-p", "warning..,debug", "-s", "audit,,net", "-g", "usb", "--no-color",
                         "-j", "3", "a.log", "b.tar.xz", "c"});
  ASSERT_TRUE(parsed.command_line);
  // The priority list is compared sorted, with each level's aliases, so notice and info, which lie
  // outside both forms, must be absent.
  const OrvexViewerOptions& options = parsed.command_line->viewer;
  // Each level the forms name, by its names and aliases as the log may write them.
  EXPECT_EQ(options.priority,
            (std::vector<std::string>{"alert", "crit", "critical", "debug", "emerg", "emergency",
                                      "err", "error", "panic", "warn", "warning"}));
  EXPECT_EQ(options.source, (std::vector<std::string>{"audit", "net"}));
  EXPECT_EQ(options.grep, "usb");
  EXPECT_TRUE(options.nocolor);
  EXPECT_EQ(options.jobs, 3u);
  // The first file becomes watch_file and every later one goes, in order, to more_files.
  EXPECT_EQ(options.watch_file, "a.log");
  EXPECT_EQ(options.more_files, (std::vector<std::filesystem::path>{"b.tar.xz", "c"}));

  // With no arguments at all, a default log path is watched and there are no further files.
  Parsed none = parse({});
  ASSERT_TRUE(none.command_line);
  EXPECT_EQ(none.command_line->viewer.watch_file, "/vantel/log/orvex/events");
  EXPECT_TRUE(none.command_line->viewer.more_files.empty());
}

// Help and version end the run with status 0 and print to standard output; rfind(..., 0) == 0
// checks that the version text begins with the program name.
TEST(CommandLineTest, VersionAndHelpEndWithStatusZero) {
  Parsed version = parse({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("orvex-lookout ", 0), 0u) << version.out;
  Parsed help = parse({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--follow-name"), std::string::npos);
}

}  // namespace
}  // namespace orvex::cli
