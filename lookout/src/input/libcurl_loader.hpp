#pragma once

// libcurl is loaded on first use, not at start: with TLS and its other protocols it costs every
// run the loading of a dozen libraries, and only --from needs it.

// The functions are called through pointers: no macro may stand in for curl_easy_setopt.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace orvex {

struct Libcurl {
#define ORVEX_LIBCURL_FUNCTIONS(X) \
  X(curl_easy_cleanup)             \
  X(curl_easy_getinfo)             \
  X(curl_easy_init)                \
  X(curl_easy_perform)             \
  X(curl_easy_setopt)              \
  X(curl_easy_strerror)            \
  X(curl_global_init)              \
  X(curl_slist_append)             \
  X(curl_slist_free_all)
#define ORVEX_LIBCURL_MEMBER(name) decltype(&::name) name = nullptr;
  ORVEX_LIBCURL_FUNCTIONS(ORVEX_LIBCURL_MEMBER)
#undef ORVEX_LIBCURL_MEMBER
};

// The loaded library, loaded and initialised once. Throws Error, naming the package, when it
// cannot be loaded.
const Libcurl& libcurl();

}  // namespace orvex
