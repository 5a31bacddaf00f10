// The broad-read decision over a Windows access list, and the SDDL reader that tests feed it with.
#include "db/settings/dacl.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "db/ascii.h"

namespace ortanvel::settings_detail {
namespace {

constexpr std::uint32_t kFileReadData = 0x0001;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kMaximumAllowed = 0x02000000;
constexpr std::uint32_t kReadsData = kFileReadData | kGenericAll | kGenericRead | kMaximumAllowed;

constexpr std::string_view kEveryone = "S-1-1-0";

struct Group {
  std::string_view sid;
  std::string_view name;
};

constexpr std::array<Group, 4> kBroadGroups{{
    {kEveryone, "Everyone"},
    {"S-1-5-32-545", "Users"},
    {"S-1-5-11", "Authenticated Users"},
    {"S-1-5-32-546", "Guests"},
}};

struct Alias {
  std::string_view alias;
  std::string_view sid;
};

constexpr std::array<Alias, 16> kAliases{{
    {"WD", kEveryone},
    {"BU", "S-1-5-32-545"},
    {"AU", "S-1-5-11"},
    {"BG", "S-1-5-32-546"},
    {"BA", "S-1-5-32-544"},
    {"SY", "S-1-5-18"},
    {"LS", "S-1-5-19"},
    {"NS", "S-1-5-20"},
    {"CO", "S-1-3-0"},
    {"CG", "S-1-3-1"},
    {"OW", "S-1-3-4"},
    {"IU", "S-1-5-4"},
    {"SU", "S-1-5-6"},
    {"NU", "S-1-5-2"},
    {"PU", "S-1-5-32-547"},
    {"BO", "S-1-5-32-551"},
}};

struct Right {
  std::string_view letters;
  std::uint32_t mask;
};

constexpr std::array<Right, 22> kRights{{
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116}, {"FX", 0x001200A0},
    {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006}, {"KX", 0x00020019},
    {"RC", 0x00020000}, {"SD", 0x00010000}, {"WD", 0x00040000}, {"WO", 0x00080000},
    {"CC", 0x00000001}, {"DC", 0x00000002}, {"LC", 0x00000004}, {"SW", 0x00000008},
    {"RP", 0x00000010}, {"WP", 0x00000020},
}};

[[noreturn]] void Unreadable(std::string_view why) {
  throw std::invalid_argument("unreadable SDDL: " + std::string(why));
}

std::uint32_t ParseRights(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint32_t mask = 0;
    for (const char c : text.substr(2)) {
      const int digit = ascii::IsDigit(c)        ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      if (digit < 0 || mask > 0x0FFFFFFF) Unreadable("rights");
      mask = mask << 4 | static_cast<std::uint32_t>(digit);
    }
    return mask;
  }
  if (text.size() % 2 != 0) Unreadable("rights");
  std::uint32_t mask = 0;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    const auto letters = text.substr(at, 2);
    const auto right = std::find_if(kRights.begin(), kRights.end(),
                                    [&](const Right& r) { return r.letters == letters; });
    if (right == kRights.end()) Unreadable("rights");
    mask |= right->mask;
  }
  return mask;
}

std::string ParseSid(std::string_view text) {
  if (text.substr(0, 2) == "S-") return std::string(text);
  const auto alias = std::find_if(kAliases.begin(), kAliases.end(),
                                  [&](const Alias& a) { return a.alias == text; });
  if (alias == kAliases.end()) Unreadable("trustee");
  return std::string(alias->sid);
}

// "A;OICI;FR;;;BU" and the like: type; flags; rights; object; inherited object; trustee.
std::optional<AccessEntry> ParseEntry(std::string_view text) {
  std::array<std::string_view, 6> fields;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t semicolon = text.find(';', start);
    if (count == fields.size()) Unreadable("entry");
    fields[count++] = text.substr(start, semicolon - start);
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  if (count != fields.size()) Unreadable("entry");
  AccessEntry entry;
  if (fields[0] == "A") {
    entry.allow = true;
  } else if (fields[0] == "D") {
    entry.allow = false;
  } else {
    return std::nullopt;  // audit, object and callback entries decide no plain file access
  }
  if (fields[1].size() % 2 != 0) Unreadable("flags");
  for (std::size_t at = 0; at < fields[1].size(); at += 2) {
    if (fields[1].substr(at, 2) == "IO") entry.inherit_only = true;
  }
  entry.mask = ParseRights(fields[2]);
  entry.sid = ParseSid(fields[5]);
  return entry;
}

}  // namespace

AccessList ParseSddlDacl(std::string_view sddl) {
  const std::size_t start = sddl.find("D:");
  if (start == std::string_view::npos) return std::nullopt;  // no DACL given: a NULL DACL
  std::string_view rest = sddl.substr(start + 2);
  // The list flags (P, AI, AR, NO_ACCESS_CONTROL) stand before the first entry.
  const std::size_t first = rest.find('(');
  const std::string_view flags = rest.substr(0, std::min(first, rest.find(':')));
  if (flags.find("NO_ACCESS_CONTROL") != std::string_view::npos) return std::nullopt;
  std::vector<AccessEntry> entries;
  for (std::size_t at = first;
       at != std::string_view::npos && at < rest.size() && rest[at] == '(';) {
    const std::size_t close = rest.find(')', at);
    if (close == std::string_view::npos) Unreadable("entry");
    if (auto entry = ParseEntry(rest.substr(at + 1, close - at - 1))) entries.push_back(*entry);
    at = close + 1;
  }
  return entries;
}

std::string BroadReadAccess(const AccessList& dacl) {
  std::string groups;
  const auto add = [&](std::string_view name) {
    if (!groups.empty()) groups += ", ";
    groups += name;
  };
  if (!dacl) {
    for (const Group& group : kBroadGroups) add(group.name);
    return groups;
  }
  // Windows reads the list in order: the first entry that decides the read right for a member of
  // the group decides it. A denial aimed at Everyone holds for every group.
  for (const Group& group : kBroadGroups) {
    for (const AccessEntry& entry : *dacl) {
      if (entry.inherit_only || (entry.mask & kReadsData) == 0) continue;
      if (!entry.allow && (entry.sid == group.sid || entry.sid == kEveryone)) break;
      if (entry.allow && entry.sid == group.sid) {
        add(group.name);
        break;
      }
    }
  }
  return groups;
}

}  // namespace ortanvel::settings_detail
