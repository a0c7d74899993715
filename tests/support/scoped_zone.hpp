#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testing {

// Sets the TZ variable for the life of the object and restores it after.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> before_;
};

}  // namespace testing
