// The hall: the options become the inputs, the printer and the listing once, in the
// constructor; show_events() runs them, cleans up and turns errors into messages and statuses.

#include <orvex/event_viewer.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include <base/terminal_safe.hpp>
#include <base/utf8.hpp>
#include <orvex/errors.hpp>
#include <orvex/messages.hpp>

#include "input/input.hpp"
#include "input/iterator_choice.hpp"
#include "input/kind.hpp"
#include "input/last_lines.hpp"
#include "listing/listing.hpp"
#include "print/output.hpp"
#include "print/printer.hpp"

namespace orvex {

struct OrvexEventViewer::Run {
  Run(const OrvexViewerOptions& args, std::ostream& out, std::ostream& notices)
      : options(args),
        printer(make_printer(args)),
        reading(Reading::of(args, *printer)),
        // An overview is of what is there: it ends with the first pass.
        follow((args.follow || args.follow_name) && !args.stats),
        opened(open_inputs(args, reading, notices, follow)),
        output(out),
        notices(notices) {
    std::vector<Input>& inputs = opened.inputs;
    if (inputs.size() > 1) {
      // Each event of a merge is headed by its input's label, the labels padded alike.
      std::size_t width = 0;
      for (const Input& input : inputs) {
        width = std::max(width, base::character_count(base::terminal_safe(input.label)));
      }
      for (Input& input : inputs) input.prefix = printer->prefix(input.label, width);
      // Times of hosts in different zones, shown as they were written, need their offsets. The
      // end of a stream or of a compressed log cannot be looked at first: its zone is unknown,
      // and the offsets are shown.
      std::vector<std::filesystem::path> files;
      bool unknown = false;
      for (const Input& input : inputs) {
        if (input.kind == InputKind::stream || input.kind == InputKind::compressed_log) {
          unknown = unknown || input.iterator != nullptr;
        } else {
          files.push_back(input.file);
        }
      }
      if (unknown || offsets_differ(files)) printer->show_offsets();
    }
  }

  // The first pass, then follow mode.
  void show() {
    std::string text;
    printer->begin(text);
    if (!text.empty()) output.write(text);
    if (options.last > 0) output.hold(static_cast<std::uint64_t>(options.last));
    list_events(opened.inputs, reading, *printer, output, options.jobs, reads_backwards(options),
                follow);
    // The newest events were read newest first.
    if (options.last > 0) output.release(/*last_first=*/!options.reverse);
    for (Input& input : opened.inputs) {
      if (input.iterator) check_decompression(input, input.iterator->file());
    }
    refuse_files_of_no_event();
    if (printer->counts()) {
      text.clear();
      printer->finish(text, damaged());
      output.write(text);
    }
    if (follow) {
      Following following;
      following.by_name = options.follow_name;
      if (options.poll_ms > 0) following.poll_interval = std::chrono::milliseconds(options.poll_ms);
      following.watched_output = watched_output;
      following.notices = &notices;
      try {
        follow_events(opened.inputs, reading, *printer, output, following);
      } catch (const ExitRequest&) {
        if (left_out()) throw ExitRequest(1);
        throw;
      }
    }
    // What was left out fails the run, so that a script notices.
    if (left_out()) throw ExitRequest(1);
  }

  bool left_out() const {
    return opened.incomplete || std::any_of(opened.inputs.begin(), opened.inputs.end(),
                                            [](const Input& input) { return input.failed; });
  }

  // A file whose every line read was damage, a few lines at least, is no event log: the run
  // fails, naming it, rather than pass for an empty selection.
  void refuse_files_of_no_event() const {
    constexpr std::uint64_t kFewLines = 3;
    for (const Input& input : opened.inputs) {
      if (input.iterator && input.tally.damaged >= kFewLines && !input.tally.event) {
        throw Error(fill_message(translate("no line of %s is an event"),
                                 {base::quoted(input.argument.string(), 4096)}));
      }
    }
  }

  std::uint64_t damaged() const {
    std::uint64_t count = 0;
    for (const Input& input : opened.inputs) count += input.notices->count();
    return count;
  }

  OrvexViewerOptions options;
  std::unique_ptr<Printer> printer;
  Reading reading;
  bool follow;
  OpenInputs opened;
  Output output;
  std::ostream& notices;
  int watched_output = -1;
};

OrvexEventViewer::OrvexEventViewer(const OrvexViewerOptions& args, std::ostream& out,
                                   std::ostream& notices)
    : run_(std::make_unique<Run>(args, out, notices)) {}

OrvexEventViewer::~OrvexEventViewer() = default;

bool OrvexEventViewer::is_archive(const std::filesystem::path& path) {
  return is_report_archive(path);
}

InputKind OrvexEventViewer::input_kind(const std::filesystem::path& path) {
  return orvex::input_kind(path);
}

void OrvexEventViewer::watch_output(int fd) noexcept { run_->watched_output = fd; }

std::uint64_t OrvexEventViewer::shown() const noexcept { return run_->output.shown(); }

const std::filesystem::path& OrvexEventViewer::file_path() const noexcept {
  const std::vector<Input>& inputs = run_->opened.inputs;
  return inputs.size() == 1 ? inputs.front().file : run_->options.watch_file;
}

std::optional<std::filesystem::path> OrvexEventViewer::temp_dir() const {
  if (!run_->opened.temp) return std::nullopt;
  return run_->opened.temp->path();
}

void OrvexEventViewer::show_events() {
  Run& run = *run_;
  std::optional<int> exit_status;
  std::exception_ptr in_flight;
  try {
    try {
      run.show();
      run.output.flush();
    } catch (const Error& error) {
      std::optional<std::string> message = error_message(error, ErrorStage::showing);
      if (!message) throw;
      run.output.stream() << *message << '\n';
      exit_status = 1;
    } catch (const ExitRequest& request) {
      exit_status = request.status;
    }
  } catch (...) {
    in_flight = std::current_exception();
  }

  for (Input& input : run.opened.inputs) input.notices->summarize();
  // The final step: whatever happened, the unpacked copies go.
  if (run.opened.temp) {
    try {
      run.opened.temp->remove();
    } catch (const PermissionError&) {
      run.output.stream() << "Error: The temp folder '" << run.opened.temp->path().string()
                          << "' was not removed. Permission denied." << '\n';
      exit_status = 1;
      in_flight = nullptr;
    }
  }
  run.output.stream().flush();
  if (exit_status) throw ExitRequest(*exit_status);
  if (in_flight) std::rethrow_exception(in_flight);
}

}  // namespace orvex
