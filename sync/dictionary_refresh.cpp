// Dictionary refresh and user refresh: a stored instruction of the remote dictionary, its
// placeholders filled, executed on the local dictionary and on the local data database.
#include <string>
#include <string_view>

#include "db/contract.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
#include "sync/run_context.h"
#include "sync/sync_password.h"

namespace ortanvel {
namespace {

constexpr std::string_view kDictionaryStart = "Atualizando Dicionário";
constexpr std::string_view kServerLine = "Servidor ";
constexpr std::string_view kDatabaseLine = "Banco Dados ";
constexpr std::string_view kUserLine = "Usuario ";
constexpr std::string_view kDictionaryNameLine = "AQLM_LOCAL_DICIONARIO ";
constexpr std::string_view kDictionaryDone = "Dicionário Atualizado com Sucesso";
constexpr std::string_view kUsersStart = "Atualizando dos Usuários";
constexpr std::string_view kUsersDone = "Usuários Atualizados com Sucesso";

constexpr std::string_view kDictionaryInstruction = "SYNC_DICIONARIO";
constexpr std::string_view kUsersInstruction = "LOOKUP_USUARIOS";

std::string Line(std::string_view prefix, std::string_view value) {
  std::string line(prefix);
  line += value;
  return line;
}

// Opens UniQuery1 on the named instruction; when a row came back, runs its text through `target`
// (`shown` names it) in a transaction of its own, and returns true.
bool RunRemoteInstruction(const DictionaryRefreshParts& context, std::string_view name,
                          Query& target, std::string_view shown) {
  CheckDictionaryDatabaseName(context.DictionaryDatabase);
  Query& list = context.UniQuery1;
  list.Close();
  list.SetSQL(contract::RemoteInstructionSql(context.DictionaryDatabase, name));
  list.Open();
  context.DictionaryDatabaseFound = true;
  if (list.RecordCount() == 0) return false;
  target.Close();
  list.First();
  const std::string text = list.FieldByName("INSTRUCOES").AsString();
  RequireSyncPassword(context, text);
  target.SetStoredText(SubstitutePlaceholders(context, text, /*with_credentials=*/true));
  // All or nothing: a failure halfway keeps the site's previous dictionary or users.
  context.Changes().ExecuteInTransaction(target, shown);
  return true;
}

}  // namespace

void RefreshDictionary(const DictionaryRefreshParts& context) {
  context.log().AddLogLine("N", kDictionaryStart);
  context.log().AddLogLine("N", Line(kServerLine, context.Dicionario_Remoto.Server()));
  context.log().AddLogLine("N", Line(kDatabaseLine, context.Dicionario_Remoto.Database()));
  context.log().AddLogLine("N", Line(kUserLine, context.Dicionario_Remoto.Username()));
  context.log().AddLogLine("N", Line(kDictionaryNameLine, context.DictionaryDatabase));
  const bool refreshed =
      RunRemoteInstruction(context, kDictionaryInstruction, context.UniQuery2,
                           "dictionary refresh: SYNC_DICIONARIO on the local dictionary");
  // Schema alignment reads the local dictionary, which a run has refreshed by then.
  if (refreshed)
    context.Changes().Note(
        "the schema statements are computed from the local dictionary as it is now; a run "
        "refreshes it first, so they differ where the refresh above changes it");
  context.UniQuery1.Close();
  context.log().AddLogLine("N", kDictionaryDone);
}

// Leaves UniQuery1 open on the users' instruction (see DictionaryRefreshParts).
void RefreshUsers(const DictionaryRefreshParts& context) {
  context.log().AddLogLine("N", kUsersStart);
  RunRemoteInstruction(context, kUsersInstruction, context.MSQuery2,
                       "user refresh: LOOKUP_USUARIOS on the local data database");
  context.log().AddLogLine("N", kUsersDone);
}

}  // namespace ortanvel
