/*
 * Loads libcurl.so.4 with dlopen on the first call to libcurl() and resolves every function named
 * in ORVEX_LIBCURL_FUNCTIONS into a Libcurl table of pointers. It then runs curl_global_init once.
 * The table lives in a function-local static, so every later call returns the same one. Any
 * failure throws an Error that names the library and the package to install.
 */
#include "input/libcurl_loader.hpp"

#include <dlfcn.h>

#include <string>

#include <base/terminal_safe.hpp>
#include <orvex/errors.hpp>
#include <orvex/messages.hpp>

namespace orvex {

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// why may come from dlerror, so it passes through terminal_safe before going into the message.
[[noreturn]] void unusable(const std::string& why) {
  throw Error(fill_message(translate("cannot read from a database: the library %s cannot be used "
                                     "(%s); install the package libcurl4"),
                           {kLibrary, base::terminal_safe(why)}));
}

Libcurl load() {
  // RTLD_NOW binds every symbol here, so a broken library fails now rather than at a later call.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    unusable(why != nullptr ? why : "dlopen failed");
  }
  Libcurl api;
#define ORVEX_LIBCURL_RESOLVE(name)                                      \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name)); \
  if (api.name == nullptr) unusable("no " #name);
  ORVEX_LIBCURL_FUNCTIONS(ORVEX_LIBCURL_RESOLVE)
#undef ORVEX_LIBCURL_RESOLVE
  if (api.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) unusable("it cannot start");
  return api;  // the library stays loaded for the life of the process
}

}  // namespace

const Libcurl& libcurl() {
  // If load throws, the static is left uninitialised and the next call tries loading again.
  static const Libcurl api = load();
  return api;
}

}  // namespace orvex
