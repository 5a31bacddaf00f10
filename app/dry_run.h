// The preview of a run: the same connections and reads as a run, no change sent; the changes a
// run would send written out as a T-SQL script, the log on the error output.
#pragma once

#include <string>
#include <vector>

#include "app/program.h"

namespace ortanvel {

// arguments: what follows --dry-run ([--output FILE] SERVER DICTIONARY). Returns the exit code.
int DryRun(const std::vector<std::string>& arguments, const ConsoleOutput& output,
           const ConsoleOutput& error_output);

}  // namespace ortanvel
