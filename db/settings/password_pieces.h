// Hiding passwords in text that comes from outside the program (server and driver messages,
// stored statement texts): any piece long enough to help guess one is replaced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/settings/settings.h"

namespace ortanvel {

// The shortest run of a password's characters that is hidden; a shorter password is hidden whole.
inline constexpr std::size_t kHiddenPieceLength = 6;

// The shortest quoted value ('...') that is hidden when it is a piece of a password.
inline constexpr std::size_t kQuotedPieceLength = 3;

// The configured passwords (config, site, alternate, sync), the empty ones left out.
std::vector<std::string> ConfiguredPasswords(const Settings& settings);

// `text` with every run of kHiddenPieceLength or more consecutive characters (code points) of one
// of `passwords`, and every occurrence of a shorter password, replaced by "****"; touching or
// overlapping runs become one; letters (ASCII and Latin-1) match in either case. So is the inside
// of every quoted value ('...', a quote inside doubled) of kQuotedPieceLength or more characters
// that is a piece of one of `passwords`.
std::string HidePasswordPieces(std::string_view text, const std::vector<std::string>& passwords);

}  // namespace ortanvel
