// The run report: one row in the remote SYNC_QLM_LOCAL with the company code and both panes' text.
#include <string>

#include "app/POrtanvel.h"
#include "db/contract.h"
#include "sync/phases.h"

namespace ortanvel {

// The caller's guard is silent: a site without its remote data side keeps only its local files.
void SendRunReport(TFOrtanvel& form) {
  Query& company = form.MSQuery3;
  company.Close();
  company.SetSQL(std::string(contract::kCompanyRowSql));
  company.Open();

  Query& report = form.UniQuery3;
  report.Close();
  report.SetSQL(std::string(contract::kRunReportSql));
  // An empty company table reads as null, hence 0; a first column that is no number throws.
  report.ParamByName("EMPRESA").SetAsFloat(company.Fields(0).AsFloat());
  // Whole texts, however long: the report must carry every line of the run.
  report.ParamByName("LOG").SetAsLongText(form.Memo1.Text());
  report.ParamByName("ERRO").SetAsLongText(form.Memo2.Text());
  report.Execute();
}

}  // namespace ortanvel
