// The structured record of a run on the central server: one ORTANVEL_RUN row and one
// ORTANVEL_RUN_SCRIPT row per one-time script the run executed or that failed in it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ortanvel {

struct ReportParts;

// One one-time script that a run executed (and journaled) or that failed in it.
struct ScriptOutcome {
  std::string name;
  bool ran = false;
  std::string error_line;  // the message of its error line when it failed, passwords hidden
  std::chrono::system_clock::time_point when;
  std::string text_sha256;  // TextSha256 of the text as the dictionary held it
};

struct CentralRunRecord {
  std::optional<double> empresa;  // none when the company code could not be read
  std::string descricao;          // the site row's DESCRICAO
  std::string host;
  std::string version;
  std::chrono::system_clock::time_point start, end;
  int exit_status = 0;
  std::size_t error_count = 0;
  std::string phases;  // "connect=ok dictionary=ok ..."
  bool report_sent = false;
  std::string summary;  // the run summary's JSON
  std::vector<ScriptOutcome> scripts;
};

// What a record needs from the run itself: the company code (read again from EMPRESA_LOCAL; none
// when that fails) and the site row's DESCRICAO ("" when there is none).
std::optional<double> ReadCompanyCode(const ReportParts& context) noexcept;
std::string SiteDescription(const ReportParts& context) noexcept;

// Writes the record on the remote data connection: the run row and its script rows in one request
// (a run of very many scripts takes one more request per few hundred scripts). Raises when the
// server refuses it. A record the server already holds (the same host and start) counts as
// written.
void SendCentralRecord(const ReportParts& context, const CentralRunRecord& record);

// "2026-03-02T09:15:00.120", UTC: what a DATETIME column takes from text.
std::string DatetimeText(std::chrono::system_clock::time_point when);

}  // namespace ortanvel
