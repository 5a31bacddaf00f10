// The phases of a run, one file each. Each takes its own struct (sync/run_context.h): the
// holders and connections it works on, by name, and what it uses of the run.
#pragma once

namespace ortanvel {

class Query;
struct DictionaryRefreshParts;
struct SchemaAlignmentParts;
struct OneTimeScriptParts;
struct RewriteParts;
struct SyncStatementParts;
struct ReportParts;

void RefreshDictionary(const DictionaryRefreshParts& context);           // dictionary_refresh.cpp
void RefreshUsers(const DictionaryRefreshParts& context);                // dictionary_refresh.cpp
void AlignSchema(const SchemaAlignmentParts& context);                   // align_schema.cpp
void RunOneTimeScripts(const OneTimeScriptParts& context);               // one_time_scripts.cpp
void RewriteInstructions(const RewriteParts& context);                   // instruction_rewrite.cpp
void RunSyncStatements(const SyncStatementParts& context, Query& list);  // sync_statements.cpp
void SendRunReport(const ReportParts& context);                          // run_report.cpp

}  // namespace ortanvel
