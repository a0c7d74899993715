#include "options.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include <CLI/CLI.hpp>

#include <base/terminal_safe.hpp>

#include <orvex/errors.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/event_viewer.hpp>
#include <orvex/field_query.hpp>
#include <orvex/messages.hpp>
#include <orvex/priority_forms.hpp>
#include <orvex/time_zone.hpp>

#include "usage.hpp"

namespace orvex::cli {

namespace {

// The event-settings folder that --list-types reads unless --settings-dir names another.
constexpr const char* kSettingsDir = "/usr/share/syslog-ng-mod-orvex/event-settings";

constexpr int kStatusUsage = 2;

// The text after the options in --help, one catalogue entry a paragraph, each line within 80
// columns (a translation keeps to that too).
std::string help_footer() {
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
                "file, the old one is read to its end and the new one from its start; a\n"
                "truncated file is read again from its start (a report archive has no name to\n"
                "follow, so --follow-name refuses one)."),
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
      translate("Exit status: 0 success (an empty selection, skipped damaged lines and Ctrl-C\n"
                "in follow mode too); 1 an error; 2 a usage error; 130 Ctrl-C outside follow\n"
                "mode; 141 the reader of the output went away; 143, 129, 131 ended by SIGTERM,\n"
                "SIGHUP, SIGQUIT."),
      translate("Environment: LANG, LC_ALL, LC_MESSAGES and LC_CTYPE choose the language of\n"
                "messages and event names; NO_COLOR set and not empty turns colour off, and so\n"
                "does TERM unset or \"dumb\"; COLUMNS gives the width of the screen where the\n"
                "output needs one (else the terminal's, 80 in a pipe)."),
  };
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
  if (mode == "always") return true;
  if (mode == "never") return false;
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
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
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= 60000 ? value : 0;
}

// The width of an overview: COLUMNS when it is a positive number, else the width of the
// terminal on standard output, else 80 (a pipe).
unsigned output_columns() {
  if (const char* text = std::getenv("COLUMNS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (*end == '\0' && value > 0 && value <= 100000) return unsigned(value);
  }
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The options that do not go together, each with what is said: the first row that holds is
// the usage error.
struct Conflict {
  bool (*holds)(const OrvexViewerOptions& options);
  const char* message;
};

bool has_layout(const OrvexViewerOptions& options) {
  return (options.format && !options.format->empty()) || options.more_info || options.raw;
}

bool follows(const OrvexViewerOptions& options) { return options.follow || options.follow_name; }

// Whether the last lines are selected: no earlier rule of the selection holds.
bool counts_lines(const OrvexViewerOptions& options) {
  return (!options.since || options.since->empty()) && (!options.until || options.until->empty()) &&
         options.days_back == 0 && !options.today && !options.all && options.count != 0;
}

const Conflict kConflicts[] = {
    // With several inputs an archive is simply not followed, like the copy it is read from.
    {[](const OrvexViewerOptions& o) {
       return o.follow_name && o.more_files.empty() && OrvexEventViewer::is_archive(o.watch_file);
     },
     translatable(
         "--follow-name cannot follow a report archive: its log is unpacked once; use --follow")},
    // The last lines of several rotated sets at once are not worked out: refuse rather than show
    // the last lines of the current files alone.
    {[](const OrvexViewerOptions& o) {
       return o.rotated && !o.more_files.empty() && counts_lines(o);
     },
     translatable("--rotated with several FILEs goes with no --count")},
    {[](const OrvexViewerOptions& o) { return o.reverse && follows(o); },
     translatable("--reverse shows what is there: it goes with no --follow")},
    {[](const OrvexViewerOptions& o) { return o.json && has_layout(o); },
     translatable("--json prints whole events: it goes with neither -o, -m nor -r")},
    {[](const OrvexViewerOptions& o) { return o.stats && follows(o); },
     translatable("--stats counts what is there: it goes with no --follow")},
    {[](const OrvexViewerOptions& o) { return o.stats && has_layout(o); },
     translatable("--stats prints an overview, not events: it goes with neither -o, -m nor -r")},
    {[](const OrvexViewerOptions& o) { return o.utc && !o.tz.empty(); },
     translatable("--utc and --tz both choose the zone dates are shown in: give one of them")},
};

}  // namespace

std::variant<CommandLine, int> parse_command_line(int argc, const char* const* argv,
                                                  std::ostream& out, std::ostream& err) {
  auto usage_error = [&err](const std::string& text) {
    err << "orvex-lookout: " << text << std::endl;
    return kStatusUsage;
  };
  CommandLine command_line;
  OrvexViewerOptions& options = command_line.viewer;
  options.watch_file = "/vantel/log/orvex/events";
  command_line.settings_dir = kSettingsDir;
  std::vector<std::string> files, priorities, sources;
  std::string color = "auto", grep, slack = "1h";
  bool nocolor = false;

  CLI::App app(translate("Show the events of a security-event log, or of the log inside a "
                         "system-report tar archive."),
               "orvex-lookout");
  use_translated_help(app);
  app.footer(help_footer());
  app.set_version_flag("-V,--version", "orvex-lookout " ORVEX_VERSION,
                       translate("Print the version and exit"));
  app.add_option("FILE", files,
                 translate("Event logs or report archives, merged by date when several"));
  app.add_option("-S,--since", options.since, translate("Show events from this date and time on"))
      ->option_text("DATE");
  app.add_option("-U,--until", options.until, translate("Show events up to this date and time"))
      ->option_text("DATE");
  app.add_option("-d,--days-back", options.days_back,
                 translate("Show events from the local date N days ago on"))
      ->option_text("N");
  app.add_flag("-t,--today", options.today, translate("Show today's events"));
  app.add_flag("-a,--all", options.all, translate("Show every event of the file"));
  app.add_option("-n,--count", options.count, translate("Show the events of the last N lines"))
      ->option_text("N");
  app.add_flag("-f,--follow", options.follow,
               translate("Then print events appended to the file, reading on the file opened"));
  app.add_flag("-F,--follow-name", options.follow_name,
               translate("Like --follow, but follow the name through rotation and truncation"));
  app.add_option("-p,--priority", priorities,
                 translate("Keep events of this priority or range, e.g. err, 3, warning.. "
                           "(repeatable or comma-separated)"))
      ->allow_extra_args(false)
      ->option_text("NAME");
  app.add_option(
         "-s,--source", sources,
         translate("Keep events whose type contains this text (repeatable or comma-separated)"))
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
  app.add_flag(
      "--reverse", options.reverse,
      translate("Newest first: the same selection read backwards from the end of the file"));
  app.add_flag("--rotated", options.rotated,
               translate("Also read the log's rotated files (NAME.1, NAME.2.gz, NAME-20261203.xz, "
                         "...), oldest first, as one log; compressed ones are read forwards, so "
                         "with -n or --reverse each is read whole"));
  app.add_flag("--json", options.json,
               translate("Print each event as one line of JSON, members in stored order"));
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
  app.add_option("-j,--jobs", options.jobs,
                 translate("Worker threads for a whole listing and for reading several FILEs at "
                           "once (default 2; 1: one thread)"))
      ->check(CLI::Range(1u, 256u))
      ->option_text("N");
  app.add_option("--color", color, translate("Colour: auto (on a terminal), always, never"))
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str()
      ->option_text("WHEN");
  app.add_flag("--nocolor,--no-color", nocolor, translate("No colour (same as --color=never)"));
  app.add_flag("--list-types", command_line.list_types,
               translate("Print the message types of the event settings, one a line"));
  app.add_option("--settings-dir", command_line.settings_dir,
                 translate("The event-settings folder that --list-types reads"))
      ->option_text("DIR");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return app.exit(done, out, err);  // --help or --version
  } catch (const CLI::ParseError& error) {
    usage_error(usage_error_message(error));
    err << translate("Run 'orvex-lookout --help' for the options.") << std::endl;
    return kStatusUsage;
  }
  if (command_line.list_types) return command_line;

  if (!files.empty()) {
    options.watch_file = files.front();
    options.more_files.assign(files.begin() + 1, files.end());
  }
  options.poll_ms = poll_ms_from_environment();
  try {
    options.priority = priority_filter_from_forms(split_list(priorities));
  } catch (const ValueError& error) {
    return usage_error(error.what());
  }
  options.source = split_list(sources);
  options.nocolor = nocolor || !colour_wanted(color);
  if (!grep.empty()) {
    options.grep = grep;
    try {
      EventPattern check(grep, options.case_sensitive);
    } catch (const ValueError& error) {
      return usage_error(std::string(translate("bad --grep pattern")) + ": " +
                         pattern_message(error));
    }
  }
  for (const std::string& query : options.where) {
    try {
      FieldQuery::parse(query, options.case_sensitive);
    } catch (const ValueError& error) {
      return usage_error(fill_message(
          translate("bad --where query %s: %s; write FIELD=VALUE, FIELD!=VALUE or FIELD~PATTERN"),
          {base::quoted(query), pattern_message(error)}));
    }
  }
  try {
    options.slack = parse_duration(slack);
  } catch (const ValueError&) {
    return usage_error(fill_message(
        translate("bad --slack duration %s: write a number and a unit, e.g. 30s, 15min, 1h, 2d, "
                  "or 0"),
        {base::quoted(slack)}));
  }
  if (!options.tz.empty()) {
    try {
      TimeZone::named(options.tz);
    } catch (const ValueError&) {
      return usage_error(fill_message(translate("unknown time zone %s: write a name of the "
                                                "time-zone database, e.g. Europe/Berlin or UTC"),
                                      {base::quoted(options.tz)}));
    }
  }
  for (const Conflict& conflict : kConflicts) {
    if (conflict.holds(options)) return usage_error(translate(conflict.message));
  }
  if (options.stats) options.columns = output_columns();
  return command_line;
}

}  // namespace orvex::cli
