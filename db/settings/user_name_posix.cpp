// User names from the password database.
#include "db/settings/user_name.h"

#include <pwd.h>

#include <vector>

namespace ortanvel {

// Looks a uid up in the password database with the reentrant call and a 16384-byte buffer; an
// error, a longer entry or no entry gives "uid N", such as "uid 1001".
std::string UserNameOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string RunAsUserHint(const std::string& user) {
  return "sudo -u " + user + " ortanvel ..., or systemctl start ortanvel for the packaged service";
}

}  // namespace ortanvel
