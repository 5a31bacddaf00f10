// The preview of a run: the same connections and reads as a run, no change sent; the changes a
// run would send written out as a T-SQL script, the log on the error output.
#pragma once

#include <string>
#include <vector>

#include "app/program.h"
#include "app/run_options.h"

namespace ortanvel {

// `options`: a preview's command line, with its two arguments. Returns the exit code.
int DryRun(const RunOptions& options, const ConsoleOutput& output,
           const ConsoleOutput& error_output);

}  // namespace ortanvel
