// The sync login's password must be set before a text that needs it is sent.
#pragma once

#include <string_view>

namespace ortanvel {

class RunServices;

// Throws std::runtime_error naming the setting `sync_password` (never a value) when `text` holds
// QLM_LOCAL_SENHA and the setting is not set, or holds a single quote, so no statement goes out
// with a hole in it or a literal broken open.
void RequireSyncPassword(const RunServices& context, std::string_view text);

}  // namespace ortanvel
