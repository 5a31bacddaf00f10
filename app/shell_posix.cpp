// Linux is headless: the same run and files, no window and no tray.
#include "app/shell.h"

namespace ortanvel {

std::unique_ptr<Shell> CreatePlatformShell() { return std::make_unique<HeadlessShell>(); }

}  // namespace ortanvel
