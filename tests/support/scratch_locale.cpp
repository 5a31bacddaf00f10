// Compiling a locale for a test's scope.
#include "tests/support/scratch_locale.h"

#include <stdlib.h>

#include <clocale>
#include <filesystem>

namespace ortanvel::testing {

// Compiles a locale with localedef into the scratch directory, points LOCPATH at it and switches
// the process to it; the destructor puts the locale back first, then LOCPATH. Both are
// process-wide, so scopes must nest.
ScratchLocale::ScratchLocale(const std::string& source, const std::string& charmap, int category)
    : category_(category) {
  const std::string name = source + "." + charmap;
  ProcessSpec spec;
  spec.program = "/usr/bin/localedef";
  spec.arguments = {"-i", source, "-f", charmap, (dir_.path() / name).string()};
  spec.working_dir = dir_.path();
  if (!std::filesystem::exists(spec.program)) return;
  (void)RunProcess(spec);  // localedef warns about some sources, yet writes the locale
  if (!std::filesystem::exists(dir_.path() / name)) return;
  if (const char* old = ::getenv("LOCPATH")) previous_path_ = old;
  ::setenv("LOCPATH", dir_.path().c_str(), 1);
  // A null locale only asks for the current name. It is copied because the next setlocale call may
  // overwrite the returned string.
  if (const char* old = std::setlocale(category_, nullptr)) previous_locale_ = old;
  active_ = std::setlocale(category_, name.c_str()) != nullptr;
}

ScratchLocale::~ScratchLocale() {
  std::setlocale(category_, previous_locale_.c_str());
  if (previous_path_)
    ::setenv("LOCPATH", previous_path_->c_str(), 1);
  else
    ::unsetenv("LOCPATH");
}

}  // namespace ortanvel::testing
