#include <orvex/messages.hpp>

#include <dlfcn.h>
#include <libintl.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_pattern.hpp>
#include <orvex/field_query.hpp>

namespace orvex {

namespace {

constexpr const char* kTextDomain = "orvex_lookout";

// The catalogue folder of this installation. The build compiles in where it installs the
// catalogues (ORVEX_LOCALEDIR) and where that lies from the library's folder and from the
// program's, which holds this code too (ORVEX_LOCALEDIR_FROM_LIBDIR, _FROM_BINDIR): a copy
// installed under another prefix than the configured one (cmake --install --prefix) finds its
// own catalogues beside it; code that is not installed (a build tree, a test linked with the
// objects) finds no such folder and uses the configured one.
std::filesystem::path catalogue_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&catalogue_folder), &info) != 0 &&
      info.dli_fname != nullptr && *info.dli_fname == '/') {
    const std::filesystem::path here = std::filesystem::path(info.dli_fname).parent_path();
    for (const char* way : {ORVEX_LOCALEDIR_FROM_LIBDIR, ORVEX_LOCALEDIR_FROM_BINDIR}) {
      // Resolved through the file system, not lexically: the code may have been found under a
      // folder that is a link (/lib to usr/lib), where "../.." leads elsewhere than it reads.
      std::error_code error;
      std::filesystem::path folder = std::filesystem::canonical(here / way, error);
      if (!error && std::filesystem::is_directory(folder, error)) return folder;
    }
  }
  return ORVEX_LOCALEDIR;
}

// Bound once, when the library is loaded, before any viewer exists.
// The search for the folder may leave errno set (a folder that is not there); a library that
// is being loaded must not change what the program's own code finds in errno.
const bool catalogue_bound = [] {
  const int saved_errno = errno;
  bindtextdomain(kTextDomain, catalogue_folder().c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  textdomain(kTextDomain);
  errno = saved_errno;
  return true;
}();

std::string joined(const char* translated_headline, const std::string& detail) {
  return std::string(translated_headline) + ": " + detail;
}

// What a failed system call was doing, each as raise_os_error words it: "<action> '<path>':
// <the system's reason>".
struct ActionMessage {
  std::string_view action;
  const char* message;
};
constexpr ActionMessage kActionMessages[] = {
    {"cannot open", translatable("cannot open %s: %s")},
    {"cannot read", translatable("cannot read %s: %s")},
    {"cannot read closed file", translatable("cannot read closed file %s: %s")},
    {"cannot seek in", translatable("cannot seek in %s: %s")},
    {"cannot seek in closed file", translatable("cannot seek in closed file %s: %s")},
    {"cannot stat", translatable("cannot stat %s: %s")},
    {"cannot write to", translatable("cannot write to %s: %s")},
    {"check free space in", translatable("check free space in %s: %s")},
    {"create", translatable("create %s: %s")},
    {"create directory", translatable("create directory %s: %s")},
    {"create temporary directory", translatable("create temporary directory %s: %s")},
    {"extend", translatable("extend %s: %s")},
    {"open archive", translatable("open archive %s: %s")},
    {"open directory", translatable("open directory %s: %s")},
    {"read archive", translatable("read archive %s: %s")},
    {"remove", translatable("remove %s: %s")},
    {"replace", translatable("replace %s: %s")},
    {"seek", translatable("seek %s: %s")},
    {"set the mode of", translatable("set the mode of %s: %s")},
    {"set the owner of", translatable("set the owner of %s: %s")},
    {"set the time of", translatable("set the time of %s: %s")},
    {"write", translatable("write %s: %s")},
};

// The message of a failed system call in the user's language, the system's reason included
// (strerror follows the locale); the error's own text for one made otherwise.
std::string os_error_message(const OSError& error) {
  for (const ActionMessage& known : kActionMessages) {
    if (known.action != error.action()) continue;
    // The path as every message writes it: quoted and terminal-safe.
    return fill_message(translate(known.message),
                        {quoted_path(error.path()), std::strerror(error.code().value())});
  }
  return error.what();
}

}  // namespace

const char* translate(const char* message) { return dgettext(kTextDomain, message); }

const char* translate_plural(const char* singular, const char* plural, unsigned long count) {
  return dngettext(kTextDomain, singular, plural, count);
}

std::string fill_message(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
        value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void bind_message_catalogue(const std::filesystem::path& directory) {
  (void)catalogue_bound;
  bindtextdomain(kTextDomain, directory.c_str());
}

std::string pattern_message(const std::exception& error) {
  if (const auto* query = dynamic_cast<const QueryError*>(&error)) {
    switch (query->kind()) {
      case QueryError::Kind::no_operator:
        return translate("no '=', '!=' or '~' after the field's name");
      case QueryError::Kind::lone_bang:
        return translate("'!' without '=' after it");
      case QueryError::Kind::no_field:
        return translate("no field's name before the operator");
      case QueryError::Kind::no_pattern:
        break;
    }
    return translate("no pattern after the '~'");
  }
  const auto* bad = dynamic_cast<const PatternError*>(&error);
  if (bad == nullptr) return error.what();
  return fill_message(
      translate("%s at position %s of the pattern %s"),
      {bad->reason(), std::to_string(bad->position()), base::quoted(bad->pattern())});
}

std::optional<std::string> error_message(const std::exception& error, ErrorStage stage) {
  const bool showing = stage == ErrorStage::showing;
  if (const auto* missing = dynamic_cast<const FileNotFoundError*>(&error)) {
    if (showing) return translate("No such file");
    return joined(translate("No such file"), base::terminal_safe(missing->path().string()));
  }
  if (dynamic_cast<const UnicodeDecodeError*>(&error) != nullptr) {
    return joined(translate("Invalid text encoding"), error.what());
  }
  if (dynamic_cast<const ValueError*>(&error) != nullptr) {
    return joined(translate("Invalid date format"), pattern_message(error));
  }
  if (showing) return std::nullopt;
  if (dynamic_cast<const ReadError*>(&error) != nullptr) {
    return std::string(translate("Unpacking failed: Unsupported format or corrupted file")) + " (" +
           error.what() + ")";
  }
  if (dynamic_cast<const KeyError*>(&error) != nullptr) {
    // The one lookup while the viewer is built: the event log inside a report archive.
    return joined(translate("Archive member not found"), error.what());
  }
  if (const auto* failed = dynamic_cast<const OSError*>(&error)) return os_error_message(*failed);
  return std::string(error.what());
}

}  // namespace orvex
