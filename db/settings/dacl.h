// Whether a Windows file's access list lets every local user read it: the decision over a list of
// access entries, which the Windows build fills from the file's security descriptor and tests
// fill from SDDL text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ortanvel::settings_detail {

struct AccessEntry {
  bool allow = true;          // an access-allowed entry; false: access-denied
  std::string sid;            // "S-1-1-0"
  std::uint32_t mask = 0;     // the access rights it allows or denies
  bool inherit_only = false;  // applies to children only, not to the file itself
};

// The file's access list: nullopt for a NULL DACL (no list: everyone has full access); an empty
// list grants nothing.
using AccessList = std::optional<std::vector<AccessEntry>>;

// The DACL part ("D:...") of an SDDL text: SID aliases (WD, BU, AU, BG, BA, SY, ...) become SID
// strings, rights letters and hex masks become masks. Entries of other types than A and D are
// left out. Throws std::invalid_argument on text it cannot read.
AccessList ParseSddlDacl(std::string_view sddl);

// The broad groups (Everyone, Users, Authenticated Users, Guests) that may read the file's data,
// joined by ", "; empty when none may.
std::string BroadReadAccess(const AccessList& dacl);

}  // namespace ortanvel::settings_detail
