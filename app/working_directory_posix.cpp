// The owner of the working directory's files against the user of this process.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "app/working_directory.h"
#include "db/settings/user_name.h"

namespace ortanvel {
namespace {

std::string Refusal(const std::string& what, uid_t owner) {
  const std::string name = UserNameOf(owner);
  const std::string me = UserNameOf(::geteuid());
  // Root's file in a directory of this user's was left by a run by hand as root: it goes, and
  // runs by hand are made as this user.
  if (owner == 0) {
    return what + " belongs to root, not to " + me +
           " who started this run: a run by hand as root left it; no run. Remove it, and run the "
           "program as " +
           me + " (" + RunAsUserHint(me) + ").";
  }
  return what + " belongs to the user " + name + ", not to " + me +
         " who started this run; no run. Run it as " + name + " (" + RunAsUserHint(name) + ").";
}

}  // namespace

std::optional<std::string> ForeignWorkingDirectory() {
  constexpr std::array<const char*, 4> kFiles = {"Ortanvel.lock", "Ortanvel.LOG", "Ortanvel.ERR",
                                                 "Ortanvel.json"};
  bool any = false;
  for (const char* name : kFiles) {
    struct stat info {};
    if (::lstat(name, &info) != 0) continue;
    any = true;
    if (info.st_uid != ::geteuid()) return Refusal(std::string("The file ") + name, info.st_uid);
  }
  if (any) return std::nullopt;
  struct stat info {};
  if (::stat(".", &info) != 0) return std::nullopt;
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    return Refusal("The working directory", info.st_uid);
  return std::nullopt;
}

}  // namespace ortanvel
