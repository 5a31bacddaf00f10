// The run context: its components and their fixed settings.
#include "sync/run_context.h"

#include <string>

#include "sync/error_text.h"
#include "db/settings/password_pieces.h"
#include "sync/connection_set.h"

namespace ortanvel {

RunContext::RunContext(RunLog& log, Settings settings, std::vector<std::string> arguments)
    : counted_log_(log, Outcome),
      settings_(std::move(settings)),
      arguments_(std::move(arguments)),
      passwords_(ConfiguredPasswords(settings_)),
      changes_(MakeSendingSink()) {
  ConfigureConnections(*this);
}

std::string RunContext::ParamStr(int index) const {
  // With two arguments, 2 gives the second; 0 and 3 give "". The test for less than 1 keeps 0 from
  // wrapping in the subtraction below.
  if (index < 1 || static_cast<std::size_t>(index) > arguments_.size()) return {};
  return arguments_[static_cast<std::size_t>(index) - 1];
}

ForeignText RunContext::Foreign(std::string_view text) const {
  return ForeignText(HidePasswordPieces(text, passwords_));
}

ForeignText RunContext::ForeignExceptionMessage() const {
  return Foreign(CurrentExceptionMessage());
}

}  // namespace ortanvel
