// One client connection: login, then requests until the client closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/standin/engine.h"
#include "tools/standin/tds_journal.h"
#include "tools/standin/tds_packet.h"
#include "tools/standin/tds_tokens.h"
#include "tools/standin/tds_values.h"

namespace standin {

struct ServerContext;

class Connection {
 public:
  Connection(ServerContext& context, int fd, int id);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Never throws; returns when the connection is over.
  void Run();

 private:
  struct Prepared {
    std::string statement;
    std::string declarations;
  };
  struct RpcCall {
    std::string name;  // lower-case for the known procedures
    std::vector<WireParameter> params;
  };

  bool Login();
  void Serve();
  // Waits the --latency-ms delay; false when an attention came meanwhile (it is answered then).
  bool Delay();
  // The link's bandwidth: waits the time the bytes since the last reply and `reply_bytes` take
  // on it (--bandwidth-kbit).
  void WaitForTheLink(std::uint64_t reply_bytes);
  // Marks the end of an exchange; with --journal-wire, one "wire" event: the bytes read since the
  // last one and those of the answer.
  void JournalWire(std::uint64_t reply_bytes);
  // The delay of the current request, once, after it has been journaled; false (and cancelled_
  // set) when an attention cancelled the request or the request is not to be answered.
  bool Admit();
  void Batch(const Bytes& data);
  void Rpc(const Bytes& data);
  void Transaction(const Bytes& data);
  void Attention();
  // A statement stopped waiting because the client interrupted: answers the attention, if that
  // is what came, and nothing else of the request.
  void Cancelled();

  void RunCall(const RpcCall& call, TokenWriter& out);
  // Journals and writes an ERROR token.
  void SendError(TokenWriter& out, const Diagnostic& d);
  // INFO tokens of a statement's informational messages.
  void SendInfos(TokenWriter& out, const StatementResult& r);
  Diagnostic Error(int number, int severity, std::string message, int state = 1) const;
  // Results of one statement list as a batch (DONE) or inside a procedure (DONEINPROC); false
  // when a statement failed.
  bool WriteResults(const std::vector<StatementResult>& results, TokenWriter& out,
                    bool in_procedure);
  std::vector<StatementResult> Execute(std::string_view sql, const std::vector<Parameter>& params,
                                       TokenWriter& out, bool& failed);
  bool MatchesFailPattern(std::string_view text) const;
  // The --deadlock-pattern fault: true for the first --deadlock-times matching statements.
  bool ChosenAsDeadlockVictim(std::string_view text);
  // Counts this login among the server's sessions; false (nothing counted) past
  // --max-connections.
  bool TakeSessionSlot();
  // The journal line with its time since the server started, under --journal-times.
  JsonLine Timed(JsonLine line) const;
  void JournalRpc(const std::string& proc, const std::string& text,
                  const std::vector<Parameter>& params);
  // Transaction ENVCHANGEs for a change of state during a batch or TM request.
  void TransactionEnvChanges(bool was_open, TokenWriter& out);
  void Send(TokenWriter& out);
  // Whether this login is one of the first N announcing the application --refuse-logins-from
  // names.
  bool RefusedByCount(const std::string& application);

  ServerContext& context_;
  PacketChannel channel_;
  int id_;
  std::unique_ptr<Session> session_;
  std::uint64_t descriptor_ = 0;
  std::uint32_t transactions_ = 0;
  std::map<std::int32_t, Prepared> prepared_;
  std::int32_t next_handle_ = 1;
  bool delay_pending_ = false;
  std::uint64_t wire_read_ = 0;  // the bytes read at the last "wire" event
  bool cancelled_ = false;
  bool silent_ = false;          // the --silent-after fault: this request gets no answer
  bool counted_ = false;         // among the server's sessions
  bool answer_dropped_ = false;  // the --drop-after-running fault: run, then closed unanswered
};

}  // namespace standin
