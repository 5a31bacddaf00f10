// Rewrite of the local LOOKUP_ and SYNC_ instructions: the dictionary database name is written into
// every stored text in place; the credentials stay placeholders until execution.
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/contract.h"
#include "db/odbc/cancellation.h"
#include "sync/argument_source.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"

namespace ortanvel {
namespace {

// Changed rows go as many to a request as its parameters allow.
constexpr std::size_t kRowsPerRequest = std::numeric_limits<std::size_t>::max();

// Whether the server of `query`'s connection has a database of that name. The name is a plain
// identifier (checked before), so it stands in the literal as it is.
bool DatabaseExists(Query& query, const std::string& name) {
  query.Close();
  query.SetSQL("SELECT DB_ID('" + name + "')");
  query.Open();
  const bool exists = query.RecordCount() > 0 && !query.Fields(0).IsNull();
  query.Close();
  return exists;
}

// The name goes into the stored texts for good (the placeholder is gone afterwards), so a typo
// must not reach them: a database of that name has to exist on the remote dictionary's server,
// where the run read its instructions (or reads it now), or on the local data server, where the
// rewritten statements run.
void RequireDictionaryDatabase(const RewriteParts& context) {
  const std::string& name = context.DictionaryDatabase;
  if (context.DictionaryDatabaseFound) return;
  try {
    if (DatabaseExists(context.UniQuery1, name)) return;
  } catch (const RunCancelled&) {
    throw;
  } catch (...) {
    // Unreachable: the name cannot be confirmed there.
  }
  if (DatabaseExists(context.MSQuery3, name)) return;
  throw std::runtime_error("Banco Dicionário " + name +
                           " (Argumento 2) Não Existe no Servidor do Dicionário Remoto " +
                           context.Dicionario_Remoto.Server() + " nem no Servidor Local " +
                           context.Dados.Server() + ": as Instruções Locais Não Foram Reescritas");
}

constexpr std::string_view kNoDictionaryName =
    "Nome do Banco Dicionário Vazio (Argumento 2): as Instruções Locais Não Foram Reescritas";

// A row whose text the substitution leaves as it is stays untouched; the changed ones are posted
// together once the list is walked, each post writing back exactly its own row, so namesakes with
// different texts keep their own rewritten text. A NULL text stays NULL.
void RewriteList(const RewriteParts& context, std::string_view list_sql, std::string_view kind,
                 bool& name_confirmed) {
  Query& list = context.UniQuery2;
  list.Close();
  list.SetSQL(std::string(list_sql));
  list.Open();
  struct CachedPosts {
    Query& query;
    explicit CachedPosts(Query& q) : query(q) { query.SetCachedUpdates(true); }
    ~CachedPosts() { query.SetCachedUpdates(false); }
  } cached_posts(list);
  std::size_t unchanged = 0;
  std::vector<std::string> names;
  for (list.First(); !list.Eof(); list.Next()) {
    Field& text = list.FieldByName("INSTRUCOES");
    const std::string stored = text.AsString();
    std::string rewritten = SubstitutePlaceholders(context, stored, /*with_credentials=*/false);
    if (rewritten == stored) {
      ++unchanged;
      continue;
    }
    if (!name_confirmed) {
      RequireDictionaryDatabase(context);
      name_confirmed = true;
    }
    names.push_back(list.FieldByName("SQL").AsString());
    context.Changes().Note("rewrite " + names.back() + ", old text:\n" + stored + "\nrewrite " +
                           names.back() + ", new text:\n" + rewritten);
    list.Edit();
    text.SetAsString(std::move(rewritten));
    list.Post();
    ++context.counts.instructions_rewritten;
  }
  context.Changes().ApplyUpdates(list, kRowsPerRequest, names, "rewrite");
  context.Changes().Note("rewrite: " + std::to_string(unchanged) + " " + std::string(kind) +
                         " instruction(s) would not change");
}

}  // namespace

// No guard of its own: a failure belongs to the outermost guard and skips the statements.
void RewriteInstructions(const RewriteParts& context) {
  // The name is stored into texts that later run as SQL: a refused one is never written.
  CheckDictionaryDatabaseName(context.DictionaryDatabase);
  // An empty name written in would be lost for good: the placeholder is gone from the text.
  if (context.DictionaryDatabase.empty()) {
    throw std::runtime_error(std::string(kNoDictionaryName) + " (" + std::string(ArgumentSource()) +
                             ")");
  }
  context.SyncListCurrent = false;
  // Confirmed once, and only when some text would change.
  bool name_confirmed = false;
  RewriteList(context, contract::kLocalLookupInstructionsSql, "LOOKUP_", name_confirmed);
  context.UniQuery2.Close();
  RewriteList(context, contract::kLocalSyncInstructionsSql, "SYNC_", name_confirmed);
  // Its rows hold the texts as posted, which is what the statements read again would find.
  context.SyncListCurrent = true;
}

}  // namespace ortanvel
