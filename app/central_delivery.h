// The run record's way to the central server: records that could not be delivered wait in a
// bounded spool beside the log files and go first, oldest first, with the next run's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/run_record.h"
#include "sync/central_record.h"
#include "sync/run_context.h"

namespace ortanvel {

// The record of this run as it stands (the summary document included).
CentralRunRecord CentralRecordOf(RunContext& context, const RunRecord& record);

// The spool's file text of a record and back; FromSpoolText raises on a text it cannot read.
std::string SpoolText(const CentralRunRecord& record);
CentralRunRecord FromSpoolText(const std::string& text);

// How many undelivered records the spool keeps (run_record_spool; 100 when unset).
std::size_t SpoolLimit(const Settings& settings);

// Delivers the spooled records, oldest first, then `record`. When one is not delivered, `record`
// joins the spool (the oldest beyond `keep` are dropped) and the failure is raised; the records
// delivered before it are gone from the spool.
void DeliverCentralRecord(const ReportParts& context, const CentralRunRecord& record,
                          const std::filesystem::path& spool, std::size_t keep);

}  // namespace ortanvel
