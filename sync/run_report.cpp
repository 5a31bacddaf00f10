// The run report: one row in the remote SYNC_QLM_LOCAL with the company code and both panes' text.
#include <string>

#include "db/contract.h"
#include "sync/connection_set.h"
#include "sync/phases.h"
#include "sync/run_context.h"

namespace ortanvel {

// The caller's guard is silent: a site without its remote data side keeps only its local files.
void SendRunReport(const ReportParts& context) {
  Query& company = context.MSQuery3;
  company.Close();
  company.SetSQL(std::string(contract::kCompanyRowSql));
  company.Open();

  Query& report = context.UniQuery3;
  report.Close();
  report.SetSQL(std::string(contract::kRunReportSql));
  // An empty company table reads as null, hence 0; a first column that is no number throws.
  report.ParamByName("EMPRESA").SetAsFloat(company.Fields(0).AsFloat());
  // Whole texts, however long: the report must carry every line of the run.
  report.ParamByName("LOG").SetAsLongText(context.log().LogText());
  report.ParamByName("ERRO").SetAsLongText(context.log().ErrorText());
  // The connection was released after the connection step; a central that is full for now is
  // waited for as at the start of the run.
  context.Changes().WhenSending({}, [&] {
    ConnectRetrying(context, context.Dados_Remoto, context.settings().site_password);
  });
  context.Changes().Execute(report, "report: the run's row in SYNC_QLM_LOCAL");
}

}  // namespace ortanvel
