// File names as a command line or a glob hands them over: the input, cut into a name of at most
// 255 bytes without "/" or NUL, names a missing file, a folder, a file that is no archive but
// ends like one, and a log with a damaged line; the viewer is built (and run) on each, and every
// message it gives, on the error path of the front end (error_message) and in its notices, is
// checked.
//
// A message must be valid UTF-8 with no C0 control but its line ends, no DEL, no C1 control and
// no hidden format character (base::is_hidden_format); and a name that is itself safe (printable
// ASCII without a backslash) must appear in it as it is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <base/terminal_safe.hpp>
#include <base/utf8.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_viewer.hpp>
#include <orvex/messages.hpp>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvex;

void check_safe(const std::string& message, const std::string& name, const char* where) {
  const std::string context = std::string(where) + ": " + fuzz::printable(message);
  if (auto bad = fuzz::first_invalid_utf8(message)) {
    fuzz::fail(context + ": not UTF-8 at byte " + std::to_string(*bad));
  }
  for (std::size_t i = 0; i < message.size();) {
    const base::CodePoint cp = base::decode_utf8(message, i);
    const char32_t c = cp.value;
    if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c < 0xA0) ||
        base::is_hidden_format(c)) {
      fuzz::fail(context + ": an unsafe character at byte " + std::to_string(i));
    }
    i += cp.length;
  }
  bool plain = true;
  for (char ch : name) plain = plain && ch >= 0x20 && ch < 0x7F && ch != '\\';
  if (plain && message.find(name) == std::string::npos) {
    fuzz::fail(context + ": the safe name " + fuzz::printable(name) + " is not shown as it is");
  }
}

// Builds and runs the viewer on `path`; checks what it says on every way out.
void view(const fs::path& path, const std::string& name, const char* where) {
  OrvexViewerOptions options;
  options.watch_file = path;
  options.all = true;
  options.nocolor = true;
  std::ostringstream out, notices;
  try {
    OrvexEventViewer viewer(options, out, notices);
    try {
      viewer.show_events();
    } catch (const ExitRequest&) {
    }
  } catch (const std::exception& error) {
    const std::optional<std::string> message = error_message(error, ErrorStage::starting);
    if (!message) fuzz::fail(std::string(where) + ": no message for " + error.what());
    check_safe(*message, name, where);
  }
  check_safe(out.str() + notices.str(), notices.str().empty() ? "" : name, where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = fuzz::scratch_dir("orvex-fuzz-names");
  std::string name;
  for (std::size_t i = 0; i < size && name.size() < 240; ++i) {
    const char ch = static_cast<char>(data[i]);
    if (ch != '/' && ch != '\0') name += ch;
  }
  if (name.empty() || name == "." || name == "..") return 0;
  std::error_code ignored;

  view(dir / (name + ".missing"), name, "a missing file");

  const fs::path folder = dir / (name + ".d");
  fs::create_directory(folder, ignored);
  view(folder, name, "a folder");
  fs::remove_all(folder, ignored);

  const fs::path archive = dir / (name + ".tar.gz");
  fuzz::write_file(archive, "no archive\n");
  view(archive, name, "an archive that is none");
  fs::remove(archive, ignored);

  const fs::path log = dir / (name + ".log");
  fuzz::write_file(log, "not json\n");
  view(log, name, "a damaged line");
  fs::remove(log, ignored);
  return 0;
}
