// The run record's rows on the central server, and what the run knows of its site for them.
#include "sync/central_record.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "db/contract.h"
#include "db/odbc/error.h"
#include "sync/run_context.h"

namespace ortanvel {
namespace {

// Script rows per request: four parameters each, well inside SQL Server's 2,100 per request and
// its 1,000 rows per VALUES list.
constexpr std::size_t kScriptsPerRequest = 200;

// The VALUES list is left open: SendCentralRecord appends the eleven values in exactly this column
// order and closes it, so a column added or moved here needs the same change there.
constexpr std::string_view kRunInsert =
    "INSERT INTO ORTANVEL_RUN ( EMPRESA , DESCRICAO , HOST , PROGRAM_VERSION , START_UTC , "
    "END_UTC , EXIT_STATUS , ERROR_COUNT , PHASES , REPORT_SENT , SUMMARY ) VALUES ( ";
// The script rows find their run by its host and start, which the unique index keeps one.
constexpr std::string_view kRunLookup =
    "DECLARE @RUN_ID INT; SELECT @RUN_ID = RUN_ID FROM ORTANVEL_RUN WHERE HOST = :RUN_HOST AND "
    "START_UTC = :RUN_START; ";
constexpr std::string_view kScriptInsert =
    "INSERT INTO ORTANVEL_RUN_SCRIPT ( RUN_ID , SEQ , EMPRESA , SCRIPT , RESULT , ERROR_LINE , "
    "RUN_UTC , TEXT_SHA256 ) VALUES ";

// Violation of a primary key or unique constraint, of a unique index.
bool IsDuplicate(const OdbcError& e) {
  return e.native_error() == 2627 || e.native_error() == 2601;
}

// Gives SQL text, not the value. Without a company code the statement holds a literal NULL and no
// :EMPRESA parameter, which is why the code that binds sets EMPRESA only under the same condition.
std::string Empresa(const CentralRunRecord& record) { return record.empresa ? ":EMPRESA" : "NULL"; }

// The script rows from `first` on, at most kScriptsPerRequest of them, as one INSERT.
std::string ScriptRows(const CentralRunRecord& record, std::size_t first) {
  std::string sql(kScriptInsert);
  const std::size_t last = std::min(record.scripts.size(), first + kScriptsPerRequest);
  for (std::size_t i = first; i < last; ++i) {
    // Numbered from 1 over the whole record, not per request: a request with `first` = 200 starts
    // at SEQ 201 and :S201_SCRIPT, so SEQ runs on without repeating across requests.
    const std::string n = std::to_string(i + 1);
    if (i > first) sql += " , ";
    sql += "( @RUN_ID , " + n + " , " + Empresa(record) + " , :S" + n + "_SCRIPT , " +
           (record.scripts[i].ran ? "'ran' , NULL" : "'failed' , :S" + n + "_ERROR") + " , :S" + n +
           "_UTC , :S" + n + "_SHA )";
  }
  return sql;
}

// Must cover the same range and build the same parameter names as ScriptRows does for the same
// `first`. A row that ran has a literal NULL for its error line, so its _ERROR parameter does not
// exist and is not set.
void BindScripts(Query& query, const CentralRunRecord& record, std::size_t first) {
  const std::size_t last = std::min(record.scripts.size(), first + kScriptsPerRequest);
  for (std::size_t i = first; i < last; ++i) {
    const ScriptOutcome& script = record.scripts[i];
    const std::string n = "S" + std::to_string(i + 1);
    query.ParamByName(n + "_SCRIPT").SetAsString(script.name);
    if (!script.ran) query.ParamByName(n + "_ERROR").SetAsLongText(script.error_line);
    query.ParamByName(n + "_UTC").SetAsString(DatetimeText(script.when));
    query.ParamByName(n + "_SHA").SetAsString(script.text_sha256);
  }
}

// Sets what kRunLookup and the script rows need. Later requests have no run row, so EMPRESA has to
// be bound here as well; in the first request this repeats the same value.
void BindRunKey(Query& query, const CentralRunRecord& record) {
  query.ParamByName("RUN_HOST").SetAsString(record.host);
  query.ParamByName("RUN_START").SetAsString(DatetimeText(record.start));
  if (record.empresa) query.ParamByName("EMPRESA").SetAsFloat(*record.empresa);
}

}  // namespace

// The ISO 8601 form with "T" reads the same under any language or date-order setting of the
// server. Flooring, unlike truncation, also holds before the epoch: 1 ms before it gives
// 1969-12-31T23:59:59.999, not a negative time of day.
std::string DatetimeText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(when);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss time{millis - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return buffer;
}

// Any failure gives no value, which the run record then stores as NULL. Whatever MSQuery3 had open
// is closed first.
std::optional<double> ReadCompanyCode(const ReportParts& context) noexcept {
  try {
    Query& company = context.MSQuery3;
    company.Close();
    company.SetSQL(std::string(contract::kCompanyRowSql));
    company.Open();
    return company.Fields(0).AsFloat();
  } catch (...) {
    return std::nullopt;
  }
}

std::string SiteDescription(const ReportParts& context) noexcept {
  try {
    return context.QLM_Config.FieldByName("DESCRICAO").AsString();
  } catch (...) {
    return {};
  }
}

void SendCentralRecord(const ReportParts& context, const CentralRunRecord& record) {
  Query& query = context.UniQuery3;
  query.Close();
  // With XACT_ABORT a run-time error rolls back the whole transaction, so the run row is not kept
  // without the script rows sent beside it. Numbers and the flag are written into the text;
  // strings and times go as parameters.
  std::string sql = "SET XACT_ABORT ON; BEGIN TRANSACTION; " + std::string(kRunInsert) +
                    Empresa(record) + " , :DESCRICAO , :HOST , :PROGRAM_VERSION , :START_UTC , " +
                    ":END_UTC , " + std::to_string(record.exit_status) + " , " +
                    std::to_string(record.error_count) + " , :PHASES , " +
                    (record.report_sent ? "1" : "0") + " , :SUMMARY ); ";
  // A run without scripts leaves out the lookup and its :RUN_HOST and :RUN_START, so the binding
  // below is skipped on the same condition.
  if (!record.scripts.empty()) sql += std::string(kRunLookup) + ScriptRows(record, 0) + "; ";
  sql += "COMMIT TRANSACTION";
  query.SetSQL(sql);
  if (record.empresa) query.ParamByName("EMPRESA").SetAsFloat(*record.empresa);
  query.ParamByName("DESCRICAO").SetAsString(record.descricao);
  query.ParamByName("HOST").SetAsString(record.host);
  query.ParamByName("PROGRAM_VERSION").SetAsString(record.version);
  query.ParamByName("START_UTC").SetAsString(DatetimeText(record.start));
  query.ParamByName("END_UTC").SetAsString(DatetimeText(record.end));
  query.ParamByName("PHASES").SetAsString(record.phases);
  query.ParamByName("SUMMARY").SetAsLongText(record.summary);
  if (!record.scripts.empty()) {
    BindRunKey(query, record);
    BindScripts(query, record, 0);
  }
  try {
    context.Changes().Execute(query, "run record");
  } catch (const OdbcError& e) {
    // Sent before, when its answer was lost: the central holds it already.
    if (IsDuplicate(e)) return;
    throw;
  }
  // The first request carried rows 1 to 200; 450 scripts need two more, starting at 200 and 400,
  // the last with 50 rows. A T-SQL variable ends with its batch, so each request looks up @RUN_ID
  // again.
  for (std::size_t first = kScriptsPerRequest; first < record.scripts.size();
       first += kScriptsPerRequest) {
    query.Close();
    query.SetSQL(std::string(kRunLookup) + ScriptRows(record, first));
    BindRunKey(query, record);
    BindScripts(query, record, first);
    context.Changes().Execute(query, "run record: script rows");
  }
}

}  // namespace ortanvel
