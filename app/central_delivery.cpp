// The run record's delivery and its spool.
#include "app/central_delivery.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

#include "app/host_name.h"
#include "app/whole_file.h"

namespace ortanvel {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

// SpoolLimit returns this only when the run_record_spool setting is empty. A setting of 0 is a
// different case: it makes Spool keep nothing.
constexpr std::size_t kDefaultSpoolLimit = 100;

// Digits finer than a millisecond are dropped here, so a record that has been through the spool
// comes back with its times in whole milliseconds.
long long Millis(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}
Clock::time_point FromMillis(long long millis) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(millis)));
}

// Gives "name=status" pairs parted by single blanks, in RunPhase order. The cast relies on the
// phases being numbered from 0 to kRunPhaseCount - 1 without gaps.
std::string PhasesText(const RunOutcome& outcome) {
  std::string text;
  for (std::size_t i = 0; i < kRunPhaseCount; ++i) {
    const auto phase = static_cast<RunPhase>(i);
    if (!text.empty()) text += ' ';
    text += RunPhaseName(phase);
    text += '=';
    text += PhaseStatusName(outcome.Status(phase));
  }
  return text;
}

std::vector<std::filesystem::path> SpooledFiles(const std::filesystem::path& spool) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error_code overload, a spool directory that does not exist yet gives an empty list
  // instead of an exception.
  for (std::filesystem::directory_iterator it(spool, error), end; !error && it != end;
       it.increment(error)) {
    // The extension test also passes over the ".bad" files that DeliverCentralRecord sets aside,
    // so they are neither sent nor counted against the limit.
    if (it->path().extension() == ".json" && it->is_regular_file(error))
      files.push_back(it->path());
  }
  // The names begin with the run's start, so their order is the runs' order.
  std::sort(files.begin(), files.end());
  return files;
}

// A file that cannot be opened reads as empty text, which FromSpoolText then refuses.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void Spool(const CentralRunRecord& record, const std::filesystem::path& spool, std::size_t keep) {
  if (keep == 0) return;
  std::filesystem::create_directories(spool);
  // The colons have to go because Windows does not allow them in file names. Two records whose
  // start gives the same text get the same file name.
  std::string name = IsoUtc(record.start);
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ':' || c == '-'; }),
             name.end());
  WriteWholeFile(spool / (name + ".json"), SpoolText(record), FileReaders::Owner);
  std::vector<std::filesystem::path> files = SpooledFiles(spool);
  // The new file is already in this list and counts towards the limit: with 102 files and a keep
  // of 100, indexes 0 and 1, the oldest, are removed. Adding keep to i, not subtracting it from
  // the unsigned size, avoids a wrap when there are fewer files than keep.
  for (std::size_t i = 0; i + keep < files.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(files[i], ignored);
  }
}

}  // namespace

CentralRunRecord CentralRecordOf(RunContext& context, const RunRecord& record) {
  CentralRunRecord central;
  central.empresa = ReadCompanyCode(context.ForReport());
  central.descricao = SiteDescription(context.ForReport());
  central.host = HostName();
  central.version = record.version;
  central.start = record.start;
  central.end = record.end;
  // Worked out from the outcome whatever the exit_status setting says, so the central record shows
  // a failed run even where the process itself exits with 0.
  central.exit_status = ErrorsExitStatus(record.outcome);
  central.error_count = record.outcome.error_lines;
  central.phases = PhasesText(record.outcome);
  central.report_sent = record.outcome.report_sent;
  central.summary = SummaryJson(record);
  central.scripts = context.ScriptOutcomes;
  return central;
}

// The keys written here are the ones FromSpoolText looks up, so a rename has to be made in both.
std::string SpoolText(const CentralRunRecord& record) {
  json scripts = json::array();
  for (const ScriptOutcome& s : record.scripts) {
    scripts.push_back({{"name", s.name},
                       {"ran", s.ran},
                       {"error_line", s.error_line},
                       {"when_ms", Millis(s.when)},
                       {"text_sha256", s.text_sha256}});
  }
  json text = {{"empresa", record.empresa ? json(*record.empresa) : json(nullptr)},
               {"descricao", record.descricao},
               {"host", record.host},
               {"version", record.version},
               {"start_ms", Millis(record.start)},
               {"end_ms", Millis(record.end)},
               {"exit_status", record.exit_status},
               {"error_count", record.error_count},
               {"phases", record.phases},
               {"report_sent", record.report_sent},
               {"summary", record.summary},
               {"scripts", std::move(scripts)}};
  // Bytes that are not valid UTF-8 are replaced. Without that option dump would raise, and Spool
  // would have no text to write.
  return text.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// A syntax error, a missing key or a wrong type each raises a json::exception, the type
// DeliverCentralRecord catches to set the file aside.
CentralRunRecord FromSpoolText(const std::string& text) {
  const json j = json::parse(text);
  CentralRunRecord record;
  if (!j.at("empresa").is_null()) record.empresa = j.at("empresa").get<double>();
  record.descricao = j.at("descricao").get<std::string>();
  record.host = j.at("host").get<std::string>();
  record.version = j.at("version").get<std::string>();
  record.start = FromMillis(j.at("start_ms").get<long long>());
  record.end = FromMillis(j.at("end_ms").get<long long>());
  record.exit_status = j.at("exit_status").get<int>();
  record.error_count = j.at("error_count").get<std::size_t>();
  record.phases = j.at("phases").get<std::string>();
  record.report_sent = j.at("report_sent").get<bool>();
  record.summary = j.at("summary").get<std::string>();
  for (const json& s : j.at("scripts")) {
    record.scripts.push_back({s.at("name").get<std::string>(), s.at("ran").get<bool>(),
                              s.at("error_line").get<std::string>(),
                              FromMillis(s.at("when_ms").get<long long>()),
                              s.at("text_sha256").get<std::string>()});
  }
  return record;
}

std::size_t SpoolLimit(const Settings& settings) {
  if (settings.run_record_spool.empty()) return kDefaultSpoolLimit;
  return static_cast<std::size_t>(std::stoul(settings.run_record_spool));
}

void DeliverCentralRecord(const ReportParts& context, const CentralRunRecord& record,
                          const std::filesystem::path& spool, std::size_t keep) {
  try {
    for (const std::filesystem::path& file : SpooledFiles(spool)) {
      CentralRunRecord spooled;
      // Only reading and parsing are guarded here. A failed send must reach the outer handler,
      // which leaves the spooled file where it is.
      try {
        spooled = FromSpoolText(ReadWhole(file));
      } catch (const json::exception&) {
        // Not a record of ours any more: kept aside for a look, never sent.
        std::error_code ignored;
        std::filesystem::rename(file, std::filesystem::path(file).replace_extension(".bad"),
                                ignored);
        continue;
      }
      SendCentralRecord(context, spooled);
      std::error_code ignored;
      // Removed only after the send has returned, so an interruption between the two leads to a
      // second sending, not to a lost record.
      std::filesystem::remove(file, ignored);
    }
    SendCentralRecord(context, record);
  } catch (...) {
    // The first failed send ends the delivery: if the second of three spooled records fails, the
    // first is gone, the other two stay, and this run's record joins them.
    try {
      Spool(record, spool, keep);
    } catch (...) {
      // The record is lost, the delivery's failure still gets its line.
    }
    // The inner handler has ended by now, so this raises the delivery's own failure again and not
    // one from Spool.
    throw;
  }
}

}  // namespace ortanvel
