// The users of a POSIX machine as the program's messages name them.
#pragma once

#include <sys/types.h>

#include <string>

namespace ortanvel {

// The name of the user `uid`, else "uid N".
std::string UserNameOf(uid_t uid);

// How to start the program as `user`, by hand or as the packaged service: "sudo -u <user>
// ortanvel ..., or systemctl start ortanvel for the packaged service".
std::string RunAsUserHint(const std::string& user);

}  // namespace ortanvel
