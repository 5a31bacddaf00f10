// The terminal view is a Linux feature: the Windows program has its window and tray icon.
#include "app/terminal.h"

namespace ortanvel {

FormRunLog::LineEcho TerminalView() { return {}; }

}  // namespace ortanvel
