// The phases of a run, one file each.
#pragma once

namespace ortanvel {

class Query;
class RunContext;

void RefreshDictionary(RunContext& context);               // dictionary_refresh.cpp
void RefreshUsers(RunContext& context);                    // dictionary_refresh.cpp
void AlignSchema(RunContext& context);                     // align_schema.cpp
void RunOneTimeScripts(RunContext& context);               // one_time_scripts.cpp
void RewriteInstructions(RunContext& context);             // instruction_rewrite.cpp
void RunSyncStatements(RunContext& context, Query& list);  // sync_statements.cpp
void SendRunReport(RunContext& context);                   // run_report.cpp

}  // namespace ortanvel
