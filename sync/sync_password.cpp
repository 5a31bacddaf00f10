// The check that the sync login's password is configured where a text needs it.
#include "sync/sync_password.h"

#include <stdexcept>

#include "sync/run_context.h"

namespace ortanvel {

void RequireSyncPassword(const RunContext& context, std::string_view text) {
  if (context.settings().sync_password) return;
  if (text.find("QLM_LOCAL_SENHA") == std::string_view::npos) return;
  throw std::runtime_error(
      "the setting sync_password is not set, and the statement needs the sync login's password");
}

}  // namespace ortanvel
