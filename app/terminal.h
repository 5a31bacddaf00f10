// The terminal view: every log line also printed on standard output when that is a terminal.
#pragma once

#include "app/run_log.h"

namespace ortanvel {

// The echo for FormRunLog::SetEcho when standard output is a terminal (Linux); under systemd
// (JOURNAL_STREAM names the stream standard output is) the journal's view; else an empty one.
// Error lines are shown in red unless NO_COLOR is set to a non-empty value.
FormRunLog::LineEcho TerminalView();

// A log line as the terminal shows it: its CR LF and lone CR (a message of several parts) become
// line feeds, every other control character (C0 but tab and line feed, DEL, C1) is shown escaped
// so text from a server cannot drive the terminal, an error line is wrapped in the red colour
// when `colour`.
std::string TerminalLine(std::string_view line, bool error, bool colour);

// A log line as the journal receives it on standard output: as on a terminal without colour, each
// of its lines headed by its syslog priority, <3> (error) for an error line, <6> (info) else.
std::string JournalLine(std::string_view line, bool error);

}  // namespace ortanvel
