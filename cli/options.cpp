/*
 * Turns the orvex-lookout command line into a CommandLine holding the viewer's options, or into an
 * exit status when the run must end here. parse_command_line declares the options on a CLI11 App
 * and lets it parse. It then reads the numeric options itself and checks colour, the --from URL,
 * priorities, patterns, --where queries, slack and zone, the latter by building each once. Next it
 * walks the conflict table in order, and finally reads --since and --until to refuse a reversed
 * range. The unnamed-namespace helpers supply the help footer, colour and width choices from the
 * environment, list splitting, number reading and password hiding. Messages go to err, and --help
 * and --version output goes through the App.
 */
#include "options.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>
#include <tuple>
#include <vector>

#include <CLI/CLI.hpp>

#include <base/terminal_safe.hpp>
#include <orvex/date_time.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/event_viewer.hpp>
#include <orvex/field_query.hpp>
#include <orvex/messages.hpp>
#include <orvex/priority_forms.hpp>
#include <orvex/store_url.hpp>
#include <orvex/time_zone.hpp>

#include "usage.hpp"

namespace orvex::cli {

namespace {

// The event-settings folder that --list-types reads unless --settings-dir names another.
constexpr const char* kSettingsDir = "/usr/share/syslog-ng-mod-orvex/event-settings";

// Returned for a date the viewer cannot read, so that such a run ends with the same status as when
// the viewer itself refuses it.
constexpr int kStatusError = 1;
// Returned for every refused command line: parse errors, bad numbers, bad values, conflicts and a
// reversed range.
constexpr int kStatusUsage = 2;
// The upper bound --jobs accepts; a larger value is refused with this number in the message.
constexpr unsigned kMostJobs = 256;

// The text after the options in --help, one catalogue entry a paragraph, each line within 80
// columns (a translation keeps to that too).
std::string help_footer() {
  // Each element is already translated here, at the time the footer is built, so a translation
  // must keep each paragraph's lines within the help's width as well.
  const char* const paragraphs[] = {
      translate("Which events are shown: the first of these that is given decides.\n"
                "  1. --since and/or --until   events within that range (both ends included)\n"
                "  2. --days-back N            events from the local date N days ago onwards\n"
                "  3. --today                  events from the start of today\n"
                "  4. --all                    every event of the file\n"
                "  5. --count N                the events of the last N lines\n"
                "  6. nothing of the above     today's events\n"
                "--follow then keeps printing the events appended to the file until Ctrl-C,\n"
                "reading on the file it opened even when a log rotation renames it away.\n"
                "--follow-name follows the name instead: when the name comes to refer to a new\n"
                "file, the old one is read to its end and the new one from its start; a cut\n"
                "file is read again from its start, after the rest of its copy; rotations\n"
                "missed are read first. A stream is followed until its writer closes it; a\n"
                "report archive never grows, so following nothing but archives is refused."),
      translate("FILE may also be - (standard input) or any pipe, read as it comes (copied\n"
                "first to a file without a name where the selection reads backwards); a log\n"
                "compressed with gzip, xz, bzip2 or zstd; a report archive, a tar told by its\n"
                "content; or a folder: every log named events below it, each labelled by the\n"
                "name of its folder. Of several inputs, one that cannot be read (a damaged\n"
                "archive or compressed log) is left out with a notice, and the status is 1."),
      translate("Dates: 2024-03-05, \"2024-03-05 10:00\", 2024-03-05T10:00:00, 05.03.2024 (day\n"
                "first, as the summary writes it), 03/05/2024 (month first), \"Mar 5 2024\",\n"
                "\"10:00\" (today), today, yesterday, now, -2h, \"3 days ago\", @1709632800 (Unix\n"
                "time). An --until date without a time includes that whole day."),
      translate("Times: a date or time written without a zone (2024-03-05 10:00, --today,\n"
                "--days-back) is compared with the wall clock an event's date shows, as\n"
                "written. One with a zone (Z, +03:00), @SECONDS, now and -2h name an instant,\n"
                "compared with the instant of each event: its date with its offset, or, without\n"
                "one, read in its file's zone (the offset of the nearest earlier line that has\n"
                "one, else TZ). Several FILEs are merged by instant. A line dated outside the\n"
                "range ends it only once the log has moved on: the last 64 dated lines all lie\n"
                "past the range by more than --slack (default 1h; 0: the first line past ends\n"
                "it). Dates are shown as stored; --utc or --tz ZONE shows them in that zone,\n"
                "and a merge of FILEs written in different zones adds each time's offset."),
      translate("Several FILEs (logs or report archives) are read as one log: the events of all\n"
                "of them merged by date, each line (or block) headed by its input's label, the\n"
                "report's host name for an archive and the file name otherwise; %INPUT gives it\n"
                "in a format expression. An event without a date stays right after the event\n"
                "before it in its file; at the same moment the earlier FILE comes first\n"
                "(--reverse: last). --count N shows the events of the last N lines of that\n"
                "merged log. --follow then follows every FILE that is not an archive. -j N sets\n"
                "the threads that read the FILEs (default 2; the output is the same for any N)."),
      translate("Priorities: emerg alert crit err warning notice info debug, in any case or as\n"
                "0-7 (warn, error, critical, emergency, panic too); A..B a range, warning..\n"
                "warning and worse, ..notice notice and less severe."),
      translate("Examples:\n"
                "  orvex-lookout                       today's events of the system log\n"
                "  orvex-lookout -t -p warning..       today's warnings and worse\n"
                "  orvex-lookout -a -g 'usb|mount' --json | jq .\n"
                "                                      search the text, JSON lines for jq\n"
                "  orvex-lookout -S 2024-03-01 -U 2024-03-05 -s audit events.log\n"
                "  orvex-lookout -n 20 -m              the last 20 lines, all fields\n"
                "  orvex-lookout -a sosreport-host.tar.xz\n"
                "                                      the log inside a system-report archive\n"
                "  orvex-lookout -a -o '%ISODATE %PRIORITY %name_en' events.log\n"
                "  orvex-lookout -f -p crit | grep --line-buffered mount\n"
                "  orvex-lookout -F -p crit            ... through the log's rotations\n"
                "  orvex-lookout -d 7 --rotated        the last week, rotated files included\n"
                "  orvex-lookout -t -p crit sos-*.tar.xz\n"
                "                                      today's critical events of many reports\n"
                "  orvex-lookout -a -o '%INPUT %ISODATE %name_en' a.log b.log"),
      translate("FILE: /vantel/log/orvex/events when none is given."),
      translate("Exit status: 0 success (an empty selection, skipped damaged lines, the pager\n"
                "left with q, Ctrl-C in follow mode too); 1 an error (a file of no event too);\n"
                "2 a usage error; 130 Ctrl-C outside follow mode; 141 the reader of the output\n"
                "went away; 143, 129, 131 ended by SIGTERM, SIGHUP, SIGQUIT."),
      translate("Environment: LANG, LC_ALL, LC_MESSAGES and LC_CTYPE choose the language of\n"
                "messages and event names; NO_COLOR set and not empty turns colour off, and so\n"
                "does TERM unset or \"dumb\"; COLUMNS gives the width of the screen where the\n"
                "output needs one (else the terminal's, 80 in a pipe); PAGER pages a listing\n"
                "on a terminal (default less, with LESS=FRXK when LESS is unset; empty or cat:\n"
                "none; never in follow mode)."),
  };
  // Each paragraph is wrapped in newlines, so consecutive ones are parted by a blank line. For
  // example, paragraphs "A" and "B" give "\nA\n\nB\n", with a blank line also opening the footer
  // after the option list.
  std::string footer;
  for (const char* paragraph : paragraphs) {
    footer += '\n';
    footer += paragraph;
    footer += '\n';
  }
  return footer;
}

// Colour by --color: auto colours only a terminal that can show it (TERM set and not "dumb"),
// and only when NO_COLOR is unset or empty.
bool colour_wanted(const std::string& mode) {
  // "always" and "never" decide alone; only the remaining value "auto" looks at the environment.
  // By the time this runs, the caller has already refused any other value.
  if (mode == "always") return true;
  if (mode == "never") return false;
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // All conditions must hold for auto colour: stdout is a terminal, NO_COLOR is unset or empty,
  // and TERM is set, non-empty and not "dumb". Piping the output therefore turns colour off even
  // when TERM is a colour terminal.
  return isatty(STDOUT_FILENO) && (no_color == nullptr || *no_color == '\0') && term != nullptr &&
         *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// The values of a repeatable, comma-separated option. Empty pieces name nothing; splitting
// here rather than in the parser keeps a value of commas alone ("-p ,") from taking the next
// word of the command line as its value.
std::vector<std::string> split_list(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const std::string& value : values) {
    std::size_t start = 0;
    // Using <= lets the last piece after the final comma be taken. For example, "err,,3" gives
    // "err" and "3", and "," gives nothing: the empty pieces before and after the comma both fail
    // comma > start.
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      if (comma > start) items.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return items;
}

// The follower's poll interval for tests, which must not wait a second for each poll; kept out
// of --help. Ignored unless it is a whole number of milliseconds from 1 to 60000.
std::int64_t poll_ms_from_environment() {
  const char* text = std::getenv("ORVEX_LOOKOUT_POLL_MS");
  // Returns 0 when the variable is unset, empty, has trailing text such as "50ms", or lies outside
  // 1..60000.
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  // *end must be the terminator, so "100" gives 100, while "100 " and "1e3" give 0.
  return *end == '\0' && value >= 1 && value <= 60000 ? value : 0;
}

// The width of an overview: COLUMNS when it is a positive number, else the width of the
// terminal on standard output, else 80 (a pipe).
unsigned output_columns() {
  // COLUMNS wins when it is a whole number from 1 to 100000. "120" gives 120, while "120x", "0"
  // and "-5" fall through to the terminal query.
  if (const char* text = std::getenv("COLUMNS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (*end == '\0' && value > 0 && value <= 100000) return unsigned(value);
  }
  // The winsize is zeroed first, so a failed query or a zero column count (for instance a pipe)
  // leads to the fallback of 80.
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The options that do not go together, each with what is said: the first row that holds is
// the usage error.
struct Conflict {
  // Tested against the fully filled options after every single-option check has passed. The first
  // entry of kConflicts that returns true gives the usage error.
  bool (*holds)(const OrvexViewerOptions& options);
  // A translatable message id; it is passed through translate when the conflict is reported.
  const char* message;
};

// An -o given as an empty string does not count as a layout, so `-o ''` passes the checks that
// forbid -o together with --json, --stats or --csv.
bool has_layout(const OrvexViewerOptions& options) {
  return (options.format && !options.format->empty()) || options.more_info || options.raw;
}

bool follows(const OrvexViewerOptions& options) { return options.follow || options.follow_name; }

// Whether the last lines are selected: no earlier rule of the selection holds.
bool counts_lines(const OrvexViewerOptions& options) {
  // Mirrors the footer's order of selection rules: --since or --until given and non-empty, then
  // --days-back above 0, --today, --all. Only when none holds does a non-zero --count take effect.
  return (!options.since || options.since->empty()) && (!options.until || options.until->empty()) &&
         options.days_back == 0 && !options.today && !options.all && options.count != 0;
}

// Every FILE given, the default log when none is.
std::vector<std::filesystem::path> inputs_of(const OrvexViewerOptions& options) {
  // watch_file always comes first and holds the built-in default log when no FILE is given, so the
  // list is never empty.
  std::vector<std::filesystem::path> inputs{options.watch_file};
  inputs.insert(inputs.end(), options.more_files.begin(), options.more_files.end());
  return inputs;
}

// Asks the viewer for the kind of each input in turn and stops at the first match.
bool any_input_is(const OrvexViewerOptions& options, InputKind kind) {
  for (const std::filesystem::path& input : inputs_of(options)) {
    if (OrvexEventViewer::input_kind(input) == kind) return true;
  }
  return false;
}

// The order is significant: when several rows hold, only the first one's message is printed. The
// --from rows come first, so a database source is explained before any layout conflict.
const Conflict kConflicts[] = {
    {[](const OrvexViewerOptions& o) { return !o.from.empty() && o.count > 0; },
     translatable("--count takes the last lines of a file: a database table has none; use --last N "
                  "for the newest events")},
    {[](const OrvexViewerOptions& o) { return !o.from.empty() && o.rotated; },
     translatable("--rotated reads the files beside a log: a database table has none")},
    {[](const OrvexViewerOptions& o) { return !o.from.empty() && o.follow_name; },
     translatable("--follow-name follows a file's name: a database table has none; use --follow")},
    {[](const OrvexViewerOptions& o) { return o.flat && !o.json && !o.csv && !o.tsv; },
     translatable("--flat shapes the rows of --json, --csv or --tsv: give one of them")},
    {[](const OrvexViewerOptions& o) { return o.flat && o.stats; },
     translatable("--flat shapes the rows of events: it goes with no --stats")},
    {[](const OrvexViewerOptions& o) { return o.flat && !o.fields.empty(); },
     translatable("--flat has columns of its own: it goes with no --fields")},
    // With several inputs an archive is simply not followed, like the copy it is read from; a
    // follow of nothing but archives would wait for ever.
    {[](const OrvexViewerOptions& o) {
       // Refused only when following is asked for and every input, the default log included, is an
       // archive. A single non-archive input lets the follow go ahead.
       if (!follows(o)) return false;
       for (const std::filesystem::path& input : inputs_of(o)) {
         if (!OrvexEventViewer::is_archive(input)) return false;
       }
       return true;
     },
     translatable("--follow and --follow-name read what is appended to a log: a report archive is "
                  "unpacked once and never grows")},
    {[](const OrvexViewerOptions& o) {
       // Checked only for a single input that is a stream. With several FILEs this row does not
       // apply.
       return o.follow_name && o.more_files.empty() &&
              OrvexEventViewer::input_kind(o.watch_file) == InputKind::stream;
     },
     translatable("--follow-name follows a file's name: a stream has none; use --follow")},
    {[](const OrvexViewerOptions& o) { return o.rotated && any_input_is(o, InputKind::stream); },
     translatable("--rotated reads the files beside a log: a stream has none")},
    // The last lines of several rotated sets at once are not worked out: refuse rather than show
    // the last lines of the current files alone. A folder may hold several logs.
    {[](const OrvexViewerOptions& o) {
       // Requires the last-lines rule to be the one in force. With --since, --today or similar, a
       // --count is ignored by the selection, so this row does not hold.
       return o.rotated && counts_lines(o) &&
              (!o.more_files.empty() || any_input_is(o, InputKind::folder));
     },
     translatable("--rotated with several FILEs goes with no --count")},
    {[](const OrvexViewerOptions& o) { return o.reverse && follows(o); },
     translatable("--reverse shows what is there: it goes with no --follow")},
    {[](const OrvexViewerOptions& o) { return o.json && has_layout(o); },
     translatable("--json prints whole events: it goes with neither -o, -m nor -r")},
    // The key/value block would win over the expression without a word.
    {[](const OrvexViewerOptions& o) {
       // Only a non-empty -o conflicts. An empty expression with -m or -r passes this row.
       return o.format && !o.format->empty() && (o.more_info || o.raw);
     },
     translatable("-o prints each event through EXPR: it goes with neither -m nor -r")},
    {[](const OrvexViewerOptions& o) { return o.stats && follows(o); },
     translatable("--stats counts what is there: it goes with no --follow")},
    {[](const OrvexViewerOptions& o) { return o.stats && has_layout(o); },
     translatable("--stats prints an overview, not events: it goes with neither -o, -m nor -r")},
    {[](const OrvexViewerOptions& o) { return o.utc && !o.tz.empty(); },
     translatable("--utc and --tz both choose the zone dates are shown in: give one of them")},
    {[](const OrvexViewerOptions& o) { return o.csv && o.tsv; },
     translatable("--csv and --tsv are two layouts: give one of them")},
    {[](const OrvexViewerOptions& o) {
       // --csv and --tsv together were already caught by the row above, so here either one is set
       // and is checked against the other output shapes.
       return (o.csv || o.tsv) && (o.json || o.stats || has_layout(o));
     },
     translatable(
         "--csv and --tsv print rows: they go with neither --json, --stats, -o, -m nor -r")},
    {[](const OrvexViewerOptions& o) { return !o.fields.empty() && !o.csv && !o.tsv; },
     translatable("--fields names the columns of --csv or --tsv: give one of them")},
    {[](const OrvexViewerOptions& o) {
       // Either side of context counts; -C has already been copied into both sides by the time the
       // table is checked.
       return o.stats && (o.context_before > 0 || o.context_after > 0);
     },
     translatable("--stats counts events: it goes with no -A, -B or -C")},
    {[](const OrvexViewerOptions& o) {
       // Both --last and the context sides are whole numbers set from the command line; 0 means
       // not given.
       return o.last > 0 && (o.context_before > 0 || o.context_after > 0);
     },
     translatable("--last shows the newest events alone: it goes with no -A, -B or -C")},
    {[](const OrvexViewerOptions& o) { return !o.by.empty() && !o.stats; },
     translatable("--by counts the events of --stats: it goes with --stats")},
    {[](const OrvexViewerOptions& o) { return o.by.size() > 2; },
     translatable("--by counts by one field or by pairs: give it at most twice")},
    {[](const OrvexViewerOptions& o) { return o.stats && o.last > 0; },
     translatable("--stats counts the whole selection: it goes with no --last")},
};

// `url` with whatever stands between "://USER:" and "@" hidden, for a message.
std::string without_password(std::string url) {
  const std::size_t start = url.find("://");
  const std::size_t at = url.find('@', start == std::string::npos ? 0 : start);
  const std::size_t colon = url.find(':', start == std::string::npos ? 0 : start + 3);
  // A URL without "://" or without an '@' is returned unchanged.
  if (start != std::string::npos && at != std::string::npos && colon < at) {
    url.replace(colon + 1, at - colon - 1, "***");
  }
  return url;
}

// A whole number as written on the command line: digits, a sign in front at most.
std::optional<std::int64_t> whole_number(std::string_view text) {
  // One leading '+' is dropped, since from_chars reads a '-' but not a '+'. "+5" gives 5 and "-3"
  // gives -3, which the callers then refuse by their ranges.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refused: empty text (including a lone "+"), a value beyond int64 (from_chars reports it out of
  // range) and trailing characters such as "5x" or "5 ".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The most days back that still lead to a date with a four-digit year: to 1 January of year 1.
std::int64_t most_days_back() {
  using namespace std::chrono;
  // Counts whole local days from 1 January of year 1 to today's local date. The --days-back limit
  // therefore moves with the current date.
  const local_days today = floor<days>(local_now());
  return (today - local_days{year{1} / January / 1}).count();
}

// A range's bound as the viewer will read it, or the message for a date that cannot be read
// (the viewer's own words, said before anything is opened).
struct Bound {
  // Empty when the text was absent or empty (that side of the range is open) or when it could not
  // be read.
  std::optional<UserTime> date;
  // Empty unless the date could not be read. When set, the caller prints it and ends with status
  // 1.
  std::string error;
};

// now and local are passed in so that both bounds are read against the same moment. Relative forms
// such as "-2h" and "today" on --since and --until thus agree.
Bound read_bound(const std::optional<std::string>& text, Instant now, DateTime local) {
  if (!text || text->empty()) return {};
  try {
    return {read_user_time(*text, now, local), {}};
  } catch (const ValueError&) {
    // Only a ValueError is turned into a message. The text is quoted inside the viewer's own
    // wording for an unreadable date.
    return {std::nullopt,
            std::string(translate("Invalid date format")) + ": " +
                fill_message(translate("unreadable date %s (write it as YYYY-MM-DD [hh:mm[:ss]], "
                                       "a time hh:mm, or e.g. -2h, today)"),
                             {base::quoted(*text)})};
  }
}

}  // namespace

std::variant<CommandLine, int> parse_command_line(int argc, const char* const* argv,
                                                  std::ostream& out, std::ostream& err) {
  // Prints the message after the program-name prefix and returns 2. It is used directly for values
  // that parsed but do not make sense, without the --help pointer.
  auto usage_error = [&err](const std::string& text) {
    err << "orvex-lookout: " << text << std::endl;
    return kStatusUsage;
  };
  // What the command line cannot mean: said, with a pointer to the options.
  auto command_line_error = [&](const std::string& text) {
    // Adds a pointer to --help after the message. It is used for errors in the shape of the
    // command line: parser errors, bad numbers, a bad --color and bad --from use.
    usage_error(text);
    err << translate("Run 'orvex-lookout --help' for the options.") << std::endl;
    return kStatusUsage;
  };
  // options aliases command_line.viewer, so every option bound below fills the returned object in
  // place.
  CommandLine command_line;
  OrvexViewerOptions& options = command_line.viewer;
  // The default log, replaced at the end when FILE arguments are given.
  options.watch_file = "/vantel/log/orvex/events";
  // Overridden by --settings-dir, since the option is bound to this same field.
  command_line.settings_dir = kSettingsDir;
  // Collected raw and moved into options only after checking: FILEs become watch_file and
  // more_files, and priorities and sources are split on commas.
  std::vector<std::string> files, priorities, sources;
  std::string color = "auto", grep, slack = "1h";
  // Numbers are read here rather than by the parser, so that each bad one is said in our words.
  std::optional<std::string> days_back, count, jobs;
  // --nocolor and --no-color set this. It wins over any --color value, "always" included.
  bool nocolor = false;

  CLI::App app(translate("Show the events of a security-event log, or of the log inside a "
                         "system-report tar archive."),
               "orvex-lookout");
  // Applied before options are added, so the help text built from them uses the translated
  // wording.
  use_translated_help(app);
  // Built once here from the current locale's translations.
  app.footer(help_footer());
  // ORVEX_VERSION is pasted in by the preprocessor, giving a single literal.
  app.set_version_flag("-V,--version", "orvex-lookout " ORVEX_VERSION,
                       translate("Print the version and exit"));
  // A positional option that collects every word not taken by another option, in command-line
  // order. That order decides which FILE comes first at equal moments.
  app.add_option("FILE", files,
                 translate("Event logs, - for standard input, compressed logs, report archives or "
                           "folders of logs; merged by date when several"));
  app.add_option("-S,--since", options.since, translate("Show events from this date and time on"))
      ->option_text("DATE");
  app.add_option("-U,--until", options.until, translate("Show events up to this date and time"))
      ->option_text("DATE");
  app.add_option("-d,--days-back", days_back,
                 translate("Show events from the local date N days ago on"))
      ->option_text("N");
  app.add_flag("-t,--today", options.today, translate("Show today's events"));
  app.add_flag("-a,--all", options.all, translate("Show every event of the file"));
  app.add_option("-n,--count", count, translate("Show the events of the last N lines"))
      ->option_text("N");
  app.add_flag("-f,--follow", options.follow,
               translate("Then print events appended to the file, reading on the file opened"));
  app.add_flag("-F,--follow-name", options.follow_name,
               translate("Like --follow, but follow the name through rotation and truncation"));
  // allow_extra_args(false) makes each -p take exactly one word. Several priorities come from
  // repeating -p or from commas, which split_list separates later.
  app.add_option("-p,--priority", priorities,
                 translate("Keep events of this priority or range, e.g. err, 3, warning.. "
                           "(repeatable or comma-separated)"))
      ->allow_extra_args(false)
      ->option_text("NAME");
  app.add_option(
         "-s,--source", sources,
         translate("Keep events whose type, as the summary shows it (any case) or as its key "
                   "(audit, net-fw), contains this text (repeatable or comma-separated)"))
      ->allow_extra_args(false)
      ->option_text("TEXT");
  app.add_option(
         "-o,--format", options.format,
         translate("Print each event through EXPR, where %FIELD stands for a field's value"))
      ->option_text("EXPR");
  app.add_flag("-m,--more-info", options.more_info, translate("Print every field of each event"));
  app.add_flag("-r,--raw", options.raw,
               translate("Print every field with its stored name, no colour"));
  app.add_flag("--iso-date", options.iso_date,
               translate("Show the stored ISO 8601 date in summaries"));
  app.add_option("-g,--grep", grep,
                 translate("Keep events some text of which matches PATTERN (PCRE2; any case when "
                           "the pattern has no capital)"))
      ->option_text("PATTERN");
  app.add_option("-w,--where", options.where,
                 translate("Keep events whose FIELD (as -r shows it) is VALUE, is not VALUE, or "
                           "matches PATTERN; repeatable: alternatives on one field, all fields "
                           "must hold"))
      ->allow_extra_args(false)
      ->option_text("FIELD=VALUE|FIELD!=VALUE|FIELD~PATTERN");
  app.add_flag("--case-sensitive", options.case_sensitive,
               translate("Match --grep and --where patterns in the case written"));
  // Read as text and checked below, so that each bad value gets a message with its allowed range.
  std::optional<std::string> after, before, around, last;
  app.add_option("-A,--after-context", after,
                 translate("Also show the N events after each event that passes the filters"))
      ->option_text("N");
  app.add_option("-B,--before-context", before,
                 translate("Also show the N events before each event that passes the filters"))
      ->option_text("N");
  app.add_option("-C,--context", around,
                 translate("Also show the N events before and after each event that passes the "
                           "filters, groups apart by a line --"))
      ->option_text("N");
  app.add_option("--last", last,
                 translate("Show only the newest N events that pass the filters, oldest first; "
                           "the file is read backwards as far as they need"))
      ->option_text("N");
  app.add_flag(
      "--reverse", options.reverse,
      translate("Newest first: the same selection read backwards from the end of the file"));
  app.add_flag("--rotated", options.rotated,
               translate("Also read the log's rotated files (NAME.1, NAME.2.gz, NAME-20261203.xz, "
                         "...), oldest first, as one log; compressed ones are read forwards, so "
                         "with -n or --reverse each is read whole"));
  app.add_flag("--json", options.json,
               translate("Print each event as one line of JSON, members in stored order"));
  app.add_flag("--csv", options.csv,
               translate("Print the events as comma-separated values under a header row"));
  app.add_flag("--tsv", options.tsv,
               translate("Print the events as tab-separated values under a header row"));
  // Comma-separated like -p, and split after parsing into options.fields.
  std::vector<std::string> fields;
  app.add_flag("--flat", options.flat,
               translate("With --json, --csv or --tsv: rows for loading into a database, one "
                         "level of columns (time in UTC, usec, host, program, priority, level, "
                         "source, type, name, user, uid, input, seq, and raw, the stored line)"));
  app.add_option("--from", options.from,
                 translate("Read the events from a ClickHouse table instead of FILE: "
                           "clickhouse://[USER@]HOST[:PORT]/DATABASE.TABLE, or clickhouses:// "
                           "for TLS; the password from CLICKHOUSE_PASSWORD or "
                           "CLICKHOUSE_PASSWORD_FILE"))
      ->option_text("URL");
  app.add_option("--fields", fields,
                 translate("The columns of --csv and --tsv: fields as -r shows them, type and "
                           "name for the localised ones, INPUT for the input's label (default "
                           "ISODATE,HOST,PRIORITY,type,name,user)"))
      ->allow_extra_args(false)
      ->option_text("F1,F2,...");
  app.add_flag("--stats", options.stats,
               translate("Instead of the events, print an overview of them: counts by priority "
                         "and type, and a timeline (one JSON object with --json)"));
  app.add_option("--slack", slack,
                 translate("How far out of time order a line may be and still be found: a range "
                           "ends once the last 64 dated lines lie past it by more than this "
                           "(default 1h; 0: the first line past the range ends it)"))
      ->option_text("DURATION");
  app.add_flag("--utc", options.utc, translate("Show every date in UTC"));
  app.add_option("--tz", options.tz,
                 translate("Show every date in this zone of the time-zone database, e.g. "
                           "Europe/Berlin"))
      ->option_text("ZONE");
  app.add_option("--by", options.by,
                 translate("With --stats, also count the events by the values of FIELD (twice: "
                           "by pairs), with each value's first and last time"))
      ->allow_extra_args(false)
      ->option_text("FIELD");
  app.add_option("-j,--jobs", jobs,
                 translate("Worker threads for a whole listing and for reading several FILEs at "
                           "once (default 2; 1: one thread)"))
      ->option_text("N");
  // capture_default_str shows the starting value "auto" as the default in --help.
  app.add_option("--color", color, translate("Colour: auto (on a terminal), always, never"))
      ->capture_default_str()
      ->option_text("WHEN");
  app.add_flag("--nocolor,--no-color", nocolor, translate("No colour (same as --color=never)"));
  app.add_flag("--no-pager", command_line.no_pager,
               translate("Never page: a listing on a terminal goes through $PAGER (default less) "
                         "otherwise"));
  app.add_flag("--list-types", command_line.list_types,
               translate("Print the message types of the event settings, one a line"));
  app.add_option("--settings-dir", command_line.settings_dir,
                 translate("The event-settings folder that --list-types reads"))
      ->option_text("DIR");
  // Parsing fills the bound variables directly. Everything after the try block sees the values as
  // given or as preset above.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    // CLI11 reports --help and --version by throwing Success. app.exit prints the text and returns
    // its status, which becomes the result.
    return app.exit(done, out, err);  // --help or --version
  } catch (const CLI::ParseError& error) {
    // Every CLI11 parse error, such as an unknown option or a missing value, is worded by
    // usage_error_message and ends with status 2.
    return command_line_error(usage_error_message(error, app));
  }

  // The values the parser takes as text, refused as the parser's own errors are.
  auto bad_number = [&](const char* name, const std::string& text, std::int64_t least,
                        std::optional<std::int64_t> most) {
    // With an upper bound the message states both ends, for example "a whole number from 1 to 256"
    // for --jobs. Without one it states only the least value.
    if (most) {
      return command_line_error(fill_message(
          translate("%s: invalid value %s (a whole number from %s to %s)"),
          {name, base::quoted(text, 200), std::to_string(least), std::to_string(*most)}));
    }
    return command_line_error(
        fill_message(translate("%s: invalid value %s (a whole number, at least %s)"),
                     {name, base::quoted(text, 200), std::to_string(least)}));
  };
  // --color is bound as plain text, so its three values are checked here rather than by the
  // parser.
  if (color != "auto" && color != "always" && color != "never") {
    return command_line_error(
        fill_message(translate("%s: invalid value %s (valid: %s)"),
                     {"--color", base::quoted(color, 200), "auto,always,never"}));
  }
  if (jobs) {
    std::optional<std::int64_t> value = whole_number(*jobs);
    // Accepts 1..256. An absent -j leaves options.jobs at whatever the options type starts with.
    if (!value || *value < 1 || *value > kMostJobs)
      return bad_number("--jobs", *jobs, 1, kMostJobs);
    options.jobs = static_cast<unsigned>(*value);
  }
  if (count) {
    std::optional<std::int64_t> value = whole_number(*count);
    // 0 is refused, which keeps options.count at 0 meaning "not given" for counts_lines and the
    // conflict rows.
    if (!value || *value < 1) return bad_number("--count", *count, 1, std::nullopt);
    options.count = *value;
  }
  if (last) {
    std::optional<std::int64_t> value = whole_number(*last);
    // Like --count, 0 is refused, so options.last stays 0 when --last is absent. The conflict rows
    // rely on that.
    if (!value || *value < 1) return bad_number("--last", *last, 1, std::nullopt);
    options.last = *value;
  }
  // -A and -B say each side; -C both sides not said otherwise.
  constexpr std::int64_t kMostContext = std::int64_t{1} << 20;
  std::int64_t context = 0;
  // The order of this list matters. --context is read first, so context already holds its value
  // when each side starts out as a copy of it. For example, -C 3 -A 1 gives 3 before and 1 after,
  // while -A 1 alone gives 0 before and 1 after.
  for (auto [name, text, side] : {std::tuple{"--context", &around, &context},
                                  std::tuple{"--before-context", &before, &options.context_before},
                                  std::tuple{"--after-context", &after, &options.context_after}}) {
    *side = context;
    // A side that was not given keeps the -C value just copied into it, or 0.
    if (!*text) continue;
    std::optional<std::int64_t> value = whole_number(**text);
    // Each side must lie in 0..1048576. The message names the option that was actually given, so a
    // bad -C is reported as --context.
    if (!value || *value < 0 || *value > kMostContext) {
      return bad_number(name, **text, 0, kMostContext);
    }
    *side = *value;
  }
  // 0 is allowed here, and the conflict table and counts_lines treat it as not given. The upper
  // bound is worked out only when the option is present.
  if (days_back) {
    const std::int64_t most = most_days_back();
    std::optional<std::int64_t> value = whole_number(*days_back);
    if (!value || *value < 0 || *value > most)
      return bad_number("--days-back", *days_back, 0, most);
    options.days_back = *value;
  }
  // --list-types needs only the settings folder. It returns once the numeric options are checked,
  // so FILEs, --from, priorities, patterns, zone and conflicts are not examined.
  if (command_line.list_types) return command_line;
  if (!options.from.empty()) {
    // --from replaces the log as the source, so any FILE argument is a usage error rather than
    // silently ignored.
    if (!files.empty()) {
      return command_line_error(
          translate("--from reads a database table in place of FILE: give no FILE with it"));
    }
    std::string why;
    // parse_store_url leaves its reason in why. The message shows the URL with its password hidden
    // and the reason translated.
    if (!parse_store_url(options.from, why)) {
      return command_line_error(fill_message(
          translate("bad --from URL %s: %s (write "
                    "clickhouse://[USER@]HOST[:PORT]/DATABASE.TABLE)"),
          {base::quoted(without_password(options.from), 200), translate(why.c_str())}));
    }
  }
  if (!files.empty()) {
    // The first FILE becomes the main input and the rest the further inputs, so inputs_of rebuilds
    // the same order.
    options.watch_file = files.front();
    options.more_files.assign(files.begin() + 1, files.end());
  }
  // Read on every run. Outside of tests the variable is normally unset, which gives 0.
  options.poll_ms = poll_ms_from_environment();
  try {
    options.priority = priority_filter_from_forms(split_list(priorities));
  } catch (const ValueError& error) {
    // Priority forms that cannot be read end with status 2 through the viewer's own message,
    // without the --help pointer.
    return usage_error(error.what());
  }
  options.source = split_list(sources);
  options.fields = split_list(fields);
  // Recorded apart from the colour choice, since a terminal is also what the pager and other
  // output decisions need.
  options.terminal = isatty(STDOUT_FILENO) != 0;
  // Colour is off when asked for by --nocolor, by --color=never, or by auto finding no colour
  // terminal.
  options.nocolor = nocolor || !colour_wanted(color);
  if (!grep.empty()) {
    options.grep = grep;
    try {
      // The pattern is compiled once only to report a bad one now, before any file is opened. The
      // viewer gets the text in options.grep.
      EventPattern check(grep, options.case_sensitive);
    } catch (const ValueError& error) {
      return usage_error(std::string(translate("bad --grep pattern")) + ": " +
                         pattern_message(error));
    }
  }
  for (const std::string& query : options.where) {
    try {
      // Each query is parsed only to catch an error before reading starts. The result is dropped
      // and options.where keeps the texts.
      FieldQuery::parse(query, options.case_sensitive);
    } catch (const ValueError& error) {
      return usage_error(fill_message(
          translate("bad --where query %s: %s; write FIELD=VALUE, FIELD!=VALUE or FIELD~PATTERN"),
          {base::quoted(query), pattern_message(error)}));
    }
  }
  try {
    // The default "1h" always parses. Only a user-given duration can fail here.
    options.slack = parse_duration(slack);
  } catch (const ValueError&) {
    return usage_error(fill_message(
        translate("bad --slack duration %s: write a number and a unit, e.g. 30s, 15min, 1h, 2d, "
                  "or 0"),
        {base::quoted(slack)}));
  }
  if (!options.tz.empty()) {
    try {
      // Looked up only to refuse an unknown zone now. The name itself stays in options.tz.
      TimeZone::named(options.tz);
    } catch (const ValueError&) {
      return usage_error(fill_message(translate("unknown time zone %s: write a name of the "
                                                "time-zone database, e.g. Europe/Berlin or UTC"),
                                      {base::quoted(options.tz)}));
    }
  }
  // Runs after every single-option check, so a bad value is reported before a conflict between
  // options. Only the first matching row is reported.
  for (const Conflict& conflict : kConflicts) {
    if (conflict.holds(options)) return usage_error(translate(conflict.message));
  }
  // An unreadable date ends the run as the viewer ends it; a reversed range would select
  // nothing and say nothing.
  const DateTime local = local_now();
  const Instant now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  Bound since = read_bound(options.since, now, local),
        until = read_bound(options.until, now, local);
  // A bad --since is reported before a bad --until. Either one ends the run with status 1, the
  // viewer's status for it, rather than the usage status 2.
  for (const Bound* bound : {&since, &until}) {
    if (!bound->error.empty()) {
      err << "orvex-lookout: " << bound->error << std::endl;
      return kStatusError;
    }
  }
  // Two instants are compared as instants, two wall clocks as wall clocks; a wall clock and an
  // instant meet only in each event's own zone, so they are not compared here.
  if (since.date && until.date &&
      since.date->instant.has_value() == until.date->instant.has_value()) {
    // An --until date alone (or a zoned one at midnight) reaches to the end of its day, as the
    // range reads it; @SECONDS, now and the relative forms name their moment.
    DateTime last = until.date->wall;
    // A moment has an instant but no written zone: @SECONDS, now or a relative form. Its time is
    // used as given, even at midnight.
    const bool moment = until.date->instant && !until.date->zoned;
    // A wall time at exactly midnight reaches to the day's last microsecond. With --until
    // 2024-03-05, last becomes 2024-03-05 23:59:59.999999, so --since "2024-03-05 10:00" is not
    // reversed.
    if (!moment && last == std::chrono::floor<std::chrono::days>(last)) {
      last += std::chrono::days{1} - std::chrono::microseconds{1};
    }
    // For instants, the same end-of-day extension (last minus the written wall time) is added to
    // the --until instant before comparing. Wall clocks are compared with the extended wall time
    // directly. Equal bounds are not reversed.
    const bool reversed = since.date->instant ? *since.date->instant >
                                                    *until.date->instant + (last - until.date->wall)
                                              : since.date->wall > last;
    if (reversed) {
      return usage_error(
          fill_message(translate("the range is reversed: --since %s is later than --until %s"),
                       {base::quoted(*options.since, 200), base::quoted(*options.until, 200)}));
    }
  }
  // Only the --stats overview needs a width, so COLUMNS and the terminal are consulted only then.
  if (options.stats) options.columns = output_columns();
  return command_line;
}

}  // namespace orvex::cli
