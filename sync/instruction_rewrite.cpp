// Rewrite of the local LOOKUP_ and SYNC_ instructions: the dictionary database name is written into
// every stored text in place; the credentials stay placeholders until execution.
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/contract.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"

namespace ortanvel {
namespace {

// A preview shows the post of each row whose text would change and counts the others.
void PreviewList(RunContext& context, ChangePreview& preview, Query& list, std::string_view kind) {
  std::size_t unchanged = 0;
  for (list.First(); !list.Eof(); list.Next()) {
    const std::string before = list.FieldByName("INSTRUCOES").AsString();
    std::string after = SubstitutePlaceholders(context, before, /*with_credentials=*/false);
    if (after == before) {
      ++unchanged;
      continue;
    }
    const std::string name = list.FieldByName("SQL").AsString();
    list.Edit();
    list.FieldByName("INSTRUCOES").SetAsString(std::move(after));
    if (const auto update = list.PreviewPost()) preview.Statement("rewrite " + name, *update);
  }
  preview.Note("rewrite: " + std::to_string(unchanged) + " " + std::string(kind) +
               " instruction(s) would not change");
}

constexpr std::string_view kNoDictionaryName =
    "Nome do Banco Dicionário Vazio (Argumento 2): as Instruções Locais Não Foram Reescritas";

// Every row is edited and posted, changed or not; each post writes back exactly its own row, so
// namesakes with different texts keep their own rewritten text.
void RewriteList(RunContext& context, std::string_view list_sql, std::string_view kind) {
  Query& list = context.UniQuery2;
  list.Close();
  list.SetSQL(std::string(list_sql));
  list.Open();
  if (ChangePreview* preview = context.preview()) {
    PreviewList(context, *preview, list, kind);
    return;
  }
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
  // An empty name written in would be lost for good: the placeholder is gone from the text.
  if (context.DictionaryDatabase.empty()) throw std::runtime_error(std::string(kNoDictionaryName));
  RewriteList(context, contract::kLocalLookupInstructionsSql, "LOOKUP_");
  context.UniQuery2.Close();
  RewriteList(context, contract::kLocalSyncInstructionsSql, "SYNC_");
}

}  // namespace ortanvel
