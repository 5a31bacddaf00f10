// The check that the sync login's password is configured where a text needs it.
#include "sync/sync_password.h"

#include <stdexcept>

#include "sync/run_context.h"

namespace ortanvel {

void RequireSyncPassword(const RunServices& context, std::string_view text) {
  if (text.find("QLM_LOCAL_SENHA") == std::string_view::npos) return;
  const auto& password = context.settings().sync_password;
  if (!password)
    throw std::runtime_error(
        "the setting sync_password is not set, and the statement needs the sync login's "
        "password");
  // The statements put it inside a string literal, where a quote would end the literal early.
  if (password->find('\'') != std::string::npos)
    throw std::runtime_error(
        "the setting sync_password holds a single quote ('), which cannot stand inside the "
        "statement's string literals; choose a sync login password without one");
}

}  // namespace ortanvel
