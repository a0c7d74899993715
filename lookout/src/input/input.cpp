#include "input/input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>

#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_formatter.hpp>
#include <orvex/messages.hpp>

#include "input/archive.hpp"
#include "input/clickhouse.hpp"
#include "input/iterator_choice.hpp"
#include "input/kind.hpp"
#include "input/last_lines.hpp"
#include "input/log_set.hpp"
#include "worker_pool.hpp"

namespace orvex {

Reading Reading::of(const OrvexViewerOptions& options, const Printer& printer) {
  Reading reading{{}, {}, std::nullopt, {}, printer.needs()};
  reading.slack = options.slack;
  // Moments for a merge, for dates shown in a zone, for the times a table by value compares,
  // and for the instants of flat rows.
  reading.zone_hints = !options.more_files.empty() || options.utc || !options.tz.empty() ||
                       (options.stats && !options.by.empty()) || options.flat;
  // A printer that decides which events pass takes every event of the selection.
  if (printer.filters()) return reading;
  reading.priority = options.priority;
  reading.source = options.source;
  if (options.grep && !options.grep->empty()) {
    reading.pattern.emplace(*options.grep, options.case_sensitive);
  }
  for (const std::string& query : options.where) {
    reading.where.push_back(FieldQuery::parse(query, options.case_sensitive));
  }
  return reading;
}

void Reading::apply(OrvexEventIterator& iterator, DamageReporter* reporter) const {
  iterator.set_damage_reporter(reporter);
  iterator.set_build_events(needs.events);
  if (needs.outline_field) iterator.set_outline_field(needs.outline_field, needs.outline_check);
  if (!priority.empty()) iterator.set_priority_filter(priority);
  if (!source.empty()) {
    iterator.set_source_filter(source);
    // -s also finds the type the summary shows, in any case.
    iterator.set_source_type_field(std::string(OrvexEventFormatter::type_field()));
  }
  if (pattern) iterator.set_pattern_filter(pattern);
  if (!where.empty()) iterator.set_field_filter(where);
  iterator.set_range_slack(slack);
  if (zone_hints) iterator.set_zone_hints(true);
}

bool is_report_archive(const std::filesystem::path& path) {
  return input_kind(path) == InputKind::report;
}

void check_decompression(Input& input, const EventFile& stream) {
  if (!input.decompressed || !stream.stream_ended()) return;
  // Its writer has finished: nothing waits here.
  std::optional<std::string> failure = input.decompressed->failure();
  input.decompressed.reset();
  if (!failure) return;
  input.notices->report(Damage{input.argument,
                               {std::nullopt, stream.tell()},
                               Damage::Kind::unreadable,
                               std::move(*failure)});
  input.failed = true;
}

namespace {

// What leaves one of several inputs out rather than ending the run: its content is damaged.
// A missing or unreadable file, a full disk, an interrupt still end it.
bool is_damage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ReadError&) {
    return true;
  } catch (const KeyError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// One line on the notices for an input left out.
void leave_out(Input& input, const std::exception_ptr& failure, std::ostream& notices) {
  std::string why;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    why = error_message(error, ErrorStage::starting).value_or(error.what());
  }
  notices << "orvex-lookout: "
          << fill_message(translate("%s left out: %s"),
                          {base::quoted(input.argument.string(), 4096), why})
          << '\n';
  notices.flush();
  input.failed = true;
}

// Unpacks the report archives among `inputs`: one alone straight into `temp`, several each into
// a numbered folder below it (two reports of one host must not meet), on up to `jobs` threads
// at once, unpacking being most of the time a report takes. The failure of the first input in
// argument order that failed is thrown, as unpacking one after the other would throw it; after
// a failure no further report is begun.
void unpack_reports(std::vector<Input>& inputs, const std::filesystem::path& temp, unsigned jobs,
                    bool rotated, std::ostream& notices) {
  std::vector<std::size_t> reports;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i].report) reports.push_back(i);
  }
  std::vector<std::exception_ptr> failures(inputs.size());
  std::vector<std::string> tops(inputs.size()), hosts(inputs.size());
  auto unpack = [&](std::size_t i) {
    Input& input = inputs[i];
    try {
      if (inputs.size() == 1) {
        input.folder = temp;
      } else {
        input.folder = temp / std::to_string(i + 1);
        create_temp_dir(input.folder);
      }
      input.file = extract_events_into(input.argument, input.folder, &tops[i], kKeepFreeMinimum,
                                       rotated, &hosts[i]);
    } catch (...) {
      failures[i] = std::current_exception();
      // Of several inputs, a damaged report is left out and the others go on.
      return inputs.size() > 1 && is_damage(failures[i]);
    }
    return true;
  };
  if (reports.size() == 1) {
    unpack(reports.front());
  } else {
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t done = 0;
    {
      WorkerPool pool(std::min<std::size_t>(std::max(jobs, 1u), reports.size()));
      for (std::size_t i : reports) {
        pool.submit([&, i](unsigned) {
          if (!failed.load() && !unpack(i)) failed.store(true);
          std::lock_guard lock(mutex);
          ++done;
          all_done.notify_one();
        });
      }
      std::unique_lock lock(mutex);
      all_done.wait(lock, [&] { return done == reports.size(); });
    }
  }
  for (std::size_t i : reports) {
    if (failures[i] && inputs.size() > 1 && is_damage(failures[i])) {
      leave_out(inputs[i], failures[i], notices);
      continue;
    }
    if (failures[i]) std::rethrow_exception(failures[i]);
    // The host the report names, else the folder it was packed in (sosreport-arm-0-...).
    if (!hosts[i].empty()) {
      inputs[i].label = hosts[i];
    } else if (!tops[i].empty()) {
      inputs[i].label = tops[i];
    }
  }
}

// Labels name their inputs apart: where two inputs would share one, both show the path given.
void make_labels_unique(std::vector<Input>& inputs) {
  std::map<std::string, int> uses;
  for (const Input& input : inputs) ++uses[input.label];
  for (Input& input : inputs) {
    if (uses[input.label] > 1) input.label = input.argument.string();
  }
}

// The log `input` reads and its rotated files as one log. Inside a report archive, a part is
// named by the archive and the member, never by the copy.
std::unique_ptr<OrvexEventIterator> open_rotated_set(const OrvexViewerOptions& options,
                                                     Input& input) {
  std::vector<LogPart> parts = find_rotated_set(input.file);
  if (input.report) {
    for (LogPart& part : parts) {
      part.name =
          input.argument.string() + ":" + part.path.lexically_relative(input.folder).string();
    }
  }
  input.notices->name_each_file(input.file);
  return open_log_set(std::move(parts), reverse_selection(options), reads_backwards(options));
}

}  // namespace

namespace {

// The arguments as inputs, in order, each folder replaced by the logs found below it. Folders
// below that cannot be read are named on the notices; `incomplete` is then set.
std::vector<Input> inputs_of(const OrvexViewerOptions& options, std::ostream& notices,
                             bool& incomplete) {
  std::vector<Input> inputs;
  if (!options.from.empty()) {
    std::string why;
    std::optional<StoreUrl> url = parse_store_url(options.from, why);
    if (!url) {
      throw Error(fill_message(translate("bad --from URL %s: %s"),
                               {base::quoted(options.from, 4096), why}));
    }
    Input& input = inputs.emplace_back();
    input.argument = input.file = url->shown();
    input.kind = InputKind::stream;
    input.label = url->database + "." + url->table;
    input.store = std::move(url);
    return inputs;
  }
  std::vector<std::filesystem::path> paths{options.watch_file};
  paths.insert(paths.end(), options.more_files.begin(), options.more_files.end());
  for (const std::filesystem::path& path : paths) {
    const InputKind kind = input_kind(path);
    if (kind != InputKind::folder) {
      Input& input = inputs.emplace_back();
      input.argument = input.file = path;
      input.kind = kind;
      input.label = path == "-" ? "stdin" : path.filename().string();
      if (input.label.empty()) input.label = path.string();
      continue;
    }
    std::vector<std::filesystem::path> unreadable;
    const std::vector<std::filesystem::path> logs = find_logs_below(path, unreadable);
    for (const std::filesystem::path& folder : unreadable) {
      notices << "orvex-lookout: "
              << fill_message(translate("cannot read folder %s: the logs below it are left out"),
                              {base::quoted(folder.string(), 4096)})
              << '\n';
      incomplete = true;
    }
    if (logs.empty()) {
      throw Error(fill_message(translate("no event log named %s below %s"),
                               {base::quoted(kLogName), base::quoted(path.string(), 4096)}));
    }
    for (const std::filesystem::path& log : logs) {
      Input& input = inputs.emplace_back();
      input.argument = input.file = log;
      input.kind = input_kind(log);
      input.label = folder_label(log);
    }
  }
  notices.flush();
  return inputs;
}

// The stream a stream input reads: standard input for "-", else the pipe, FIFO or device named
// (opening a FIFO waits for its writer), the decompressed bytes of a compressed log, or the
// lines of a database's rows (a follower's asks on for newer ones).
OpenEventFile open_stream(const OrvexViewerOptions& options, Input& input, bool for_follower) {
  int fd = -1;
  if (input.store || input.kind == InputKind::compressed_log) {
    input.decompressed = input.store ? open_store(options, *input.store, for_follower)
                                     : open_decompressed(input.argument);
    EventFile& decompressed = input.decompressed->file();
    fd = ::fcntl(decompressed.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) raise_os_error(errno, input.argument, "cannot read");
    decompressed.close();
  } else if (input.argument == "-") {
    fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) raise_os_error(errno, input.argument, "cannot read");
  } else {
    return {EventFile(input.argument, EventFile::Mode::text), {}};
  }
  return {EventFile(fd, input.argument, EventFile::Mode::text), {}};
}

}  // namespace

OpenInputs open_inputs(const OrvexViewerOptions& options, const Reading& reading,
                       std::ostream& notices, bool for_follower) {
  OpenInputs opened;
  std::vector<Input>& inputs = opened.inputs;
  inputs = inputs_of(options, notices, opened.incomplete);
  bool reports = false;
  for (Input& input : inputs) {
    input.report = input.kind == InputKind::report;
    reports = reports || input.report;
    input.notices = std::make_unique<DamageNotices>(notices, input.argument,
                                                    /*named_summary=*/inputs.size() > 1);
  }
  if (reports) {
    opened.temp = std::make_unique<TempFolder>(make_temp_dir_path());
    unpack_reports(inputs, opened.temp->path(), options.jobs, options.rotated, notices);
  }
  make_labels_unique(inputs);

  // Streams: read as they come, or first copied when the selection reads backwards (the last
  // lines of several inputs too are found from their ends).
  const bool last_lines_of_merge =
      inputs.size() > 1 && selects_last_lines(options) && options.count > 0;
  const bool backwards = reads_backwards(options) || last_lines_of_merge;
  std::vector<std::optional<OpenEventFile>> streams(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Input& input = inputs[i];
    if (input.kind != InputKind::stream && input.kind != InputKind::compressed_log) continue;
    try {
      streams[i] = open_stream(options, input, for_follower);
    } catch (const ReadError&) {
      if (inputs.size() == 1) throw;
      leave_out(input, std::current_exception(), notices);
      continue;
    }
    EventFile& stream = streams[i]->file;
    // A follower reads on from what the writer has written when the first pass ends.
    stream.read_only_ready(for_follower);
    if (!backwards) continue;
    input.spool = spool_stream(stream, /*until_now=*/for_follower);
    input.file = input.spool.path;
    check_decompression(input, stream);
    if (for_follower) input.stream = std::move(streams[i]);
    streams[i].reset();
  }

  // The last lines of several inputs are the last lines of their merge.
  std::vector<std::int64_t> last_lines;
  if (last_lines_of_merge) {
    std::vector<std::filesystem::path> files;
    for (const Input& input : inputs) files.push_back(input.file);
    last_lines = last_lines_per_input(files, options.count);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Input& input = inputs[i];
    if (input.failed) continue;
    if (streams[i]) {
      input.iterator = choose_stream_iterator(options, std::move(*streams[i]));
    } else if (options.rotated && input.kind != InputKind::stream &&
               input.kind != InputKind::compressed_log) {
      // (No --count with several inputs here: the front end refuses it, the last lines of
      // several sets being beyond this merge.)
      input.iterator = open_rotated_set(options, input);
    } else if (last_lines.empty()) {
      input.iterator = choose_iterator(options, input.file);
    } else if (last_lines[i] > 0) {
      OrvexViewerOptions own = options;
      own.count = last_lines[i];
      input.iterator = choose_iterator(own, input.file);
    } else {
      continue;
    }
    reading.apply(*input.iterator, input.notices.get());
    // A follower goes on from where the first pass stopped; a report's copy is not followed,
    // nor is the copy of a stream, whose follower reads the stream itself.
    input.iterator->set_keep_file_at_end(for_follower && !input.report && !input.spool.fd);
  }
  return opened;
}

}  // namespace orvex
