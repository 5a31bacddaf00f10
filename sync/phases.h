// The phases of a run, one file each.
#pragma once

namespace ortanvel {

class TFOrtanvel;

void RefreshDictionary(TFOrtanvel& form);    // dictionary_refresh.cpp
void RefreshUsers(TFOrtanvel& form);         // dictionary_refresh.cpp
void AlignSchema(TFOrtanvel& form);          // align_schema.cpp
void RunOneTimeScripts(TFOrtanvel& form);    // one_time_scripts.cpp
void RewriteInstructions(TFOrtanvel& form);  // instruction_rewrite.cpp
void RunSyncStatements(TFOrtanvel& form);    // sync_statements.cpp
void SendRunReport(TFOrtanvel& form);        // run_report.cpp

}  // namespace ortanvel
