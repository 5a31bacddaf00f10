// Rewrite of the local LOOKUP_ and SYNC_ instructions: the dictionary database name is written into
// every stored text in place; the credentials stay placeholders until execution.
#include <string_view>

#include "app/POrtanvel.h"
#include "db/contract.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"

namespace ortanvel {
namespace {

// Every row is edited and posted, changed or not; each post writes back exactly its own row, so
// namesakes with different texts keep their own rewritten text.
void RewriteList(TFOrtanvel& form, std::string_view list_sql) {
  Query& list = form.UniQuery2;
  list.Close();
  list.SetSQL(std::string(list_sql));
  list.Open();
  list.First();
  while (!list.Eof()) {
    list.Edit();
    Field& text = list.FieldByName("INSTRUCOES");
    text.SetAsString(SubstitutePlaceholders(form, text.AsString(), /*with_credentials=*/false));
    list.Post();
    list.Next();
  }
}

}  // namespace

// No guard of its own: a failure belongs to the outermost guard and skips the statements.
void RewriteInstructions(TFOrtanvel& form) {
  // The name is stored into texts that later run as SQL: a refused one is never written.
  CheckDictionaryDatabaseName(form.DictionaryDatabase);
  RewriteList(form, contract::kLocalLookupInstructionsSql);
  form.UniQuery2.Close();
  RewriteList(form, contract::kLocalSyncInstructionsSql);
}

}  // namespace ortanvel
