// Dictionary refresh and user refresh: a stored instruction of the remote dictionary, its
// placeholders filled, executed on the local dictionary and on the local data database.
#include <string>
#include <string_view>

#include "app/POrtanvel.h"
#include "db/contract.h"
#include "sync/dictionary_name.h"
#include "sync/phases.h"
#include "sync/placeholders.h"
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

// Opens UniQuery1 on the named instruction; when a row came back, runs its text through `target`.
void RunRemoteInstruction(TFOrtanvel& form, std::string_view name, Query& target) {
  CheckDictionaryDatabaseName(form.DictionaryDatabase);
  Query& list = form.UniQuery1;
  list.Close();
  list.SetSQL(contract::RemoteInstructionSql(form.DictionaryDatabase, name));
  list.Open();
  if (list.RecordCount() == 0) return;
  target.Close();
  list.First();
  const std::string text = list.FieldByName("INSTRUCOES").AsString();
  RequireSyncPassword(form, text);
  target.SetStoredText(SubstitutePlaceholders(form, text, /*with_credentials=*/true));
  target.Execute();
}

}  // namespace

void RefreshDictionary(TFOrtanvel& form) {
  form.AddLogLine("N", kDictionaryStart);
  form.AddLogLine("N", Line(kServerLine, form.Dicionario_Remoto.Server()));
  form.AddLogLine("N", Line(kDatabaseLine, form.Dicionario_Remoto.Database()));
  form.AddLogLine("N", Line(kUserLine, form.Dicionario_Remoto.Username()));
  form.AddLogLine("N", Line(kDictionaryNameLine, form.DictionaryDatabase));
  RunRemoteInstruction(form, kDictionaryInstruction, form.UniQuery2);
  form.UniQuery1.Close();
  form.AddLogLine("N", kDictionaryDone);
}

// UniQuery1 stays open here; its next use closes it.
void RefreshUsers(TFOrtanvel& form) {
  form.AddLogLine("N", kUsersStart);
  RunRemoteInstruction(form, kUsersInstruction, form.MSQuery2);
  form.AddLogLine("N", kUsersDone);
}

}  // namespace ortanvel
