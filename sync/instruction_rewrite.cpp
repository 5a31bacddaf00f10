// Rewrite of the local LOOKUP_ and SYNC_ instructions: the dictionary database name is written into
// every stored text in place; the credentials stay placeholders until execution.
#include <string_view>

#include "db/contract.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"

namespace ortanvel {
namespace {

// Every row is edited and posted, changed or not; each post writes back exactly its own row, so
// namesakes with different texts keep their own rewritten text.
void RewriteList(RunContext& context, std::string_view list_sql) {
  Query& list = context.UniQuery2;
  list.Close();
  list.SetSQL(std::string(list_sql));
  list.Open();
  list.First();
  while (!list.Eof()) {
    list.Edit();
    Field& text = list.FieldByName("INSTRUCOES");
    text.SetAsString(SubstitutePlaceholders(context, text.AsString(), /*with_credentials=*/false));
    list.Post();
    list.Next();
  }
}

}  // namespace

// No guard of its own: a failure belongs to the outermost guard and skips the statements.
void RewriteInstructions(RunContext& context) {
  // The name is stored into texts that later run as SQL: a refused one is never written.
  CheckDictionaryDatabaseName(context.DictionaryDatabase);
  RewriteList(context, contract::kLocalLookupInstructionsSql);
  context.UniQuery2.Close();
  RewriteList(context, contract::kLocalSyncInstructionsSql);
}

}  // namespace ortanvel
