// A locale compiled into a scratch directory (glibc reads LOCPATH on every setlocale) and made the
// process locale for the scope, so that tests can run under locales the machine does not carry.
#pragma once

#include <clocale>
#include <optional>
#include <string>

#include "tests/support/test_process.h"

namespace ortanvel::testing {

class ScratchLocale {
 public:
  // `source` as in /usr/share/i18n/locales ("tr_TR"), `charmap` as in its charmaps ("UTF-8");
  // `category` as setlocale takes it (LC_ALL, or one category such as LC_NUMERIC).
  ScratchLocale(const std::string& source, const std::string& charmap, int category = LC_ALL);
  ~ScratchLocale();
  ScratchLocale(const ScratchLocale&) = delete;
  ScratchLocale& operator=(const ScratchLocale&) = delete;

  // False where localedef is missing or the locale could not be built or switched to.
  bool active() const noexcept { return active_; }

 private:
  ScratchDir dir_;
  std::optional<std::string> previous_path_;
  int category_ = LC_ALL;
  std::string previous_locale_ = "C";
  bool active_ = false;
};

}  // namespace ortanvel::testing
