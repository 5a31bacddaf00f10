// The Windows settings file's access check: which access lists let every local user read the
// file, decided on lists read from SDDL text as Windows writes them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "db/settings/dacl.h"

namespace ortanvel::settings_detail {
namespace {

// Feeds access lists written as SDDL text to ParseSddlDacl, passes the result to BroadReadAccess
// and compares the names it returns with the groups expected to be able to read the file. The
// table behind the parameterized test covers the order of denials and grants, inherit-only
// entries, rights masks, and lists that are empty or absent. Two plain tests then check the parser
// alone: the fields of each parsed entry, and std::invalid_argument for malformed text.
struct DaclCase {
  const char* name;
  std::string sddl;
  std::string broad;  // the groups named in the refusal; "" when the file is private enough
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const DaclCase& c, std::ostream* os) { *os << c.name; }

// An absent list restricts nobody, so all four groups are expected, joined in this fixed order.
const std::string kAllBroad = "Everyone, Users, Authenticated Users, Guests";

// Entries count in order: a denial removes only the rights it names, and only from grants after
// it, so FW denied still leaves FR granted. 0x1200a9 and 0x1301bf both hold bit 0x1, reading data;
// 0x100080 does not.
const std::vector<DaclCase> kCases = {
    {"AfterTheReadmeIcacls",
     "O:BAG:SYD:P(A;;FR;;;S-1-5-21-1004336348-1177238915-682003330-1001)(A;;FA;;;BA)(A;;FA;;;SY)",
     ""},
    {"InheritedFromProgramData",
     "O:BAG:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)"
     "(A;OICIIOID;GA;;;CO)",
     "Users"},
    {"EveryoneReads", "D:(A;;FR;;;WD)", "Everyone"},
    {"AuthenticatedUsersModify", "D:(A;;0x1301bf;;;AU)", "Authenticated Users"},
    {"GuestsGenericRead", "D:(A;;GR;;;BG)", "Guests"},
    {"UsersByNumericSid", "D:(A;;FR;;;S-1-5-32-545)", "Users"},
    {"SeveralGroupsAllNamed", "D:(A;;FR;;;WD)(A;;GA;;;BU)(A;;FA;;;BA)", "Everyone, Users"},
    {"InheritOnlyEntryGivesTheFileNothing", "D:(A;OICIIO;GA;;;BU)(A;;FA;;;SY)", ""},
    {"DenialBeforeTheGrant", "D:(D;;FR;;;BU)(A;;FR;;;BU)", ""},
    {"DenialToEveryoneHoldsForEveryGroup", "D:(D;;FA;;;WD)(A;;FA;;;AU)(A;;FR;;;BG)", ""},
    {"GrantBeforeTheDenial", "D:(A;;FR;;;BU)(D;;FR;;;BU)", "Users"},
    {"DenialOfWritingOnly", "D:(D;;FW;;;BU)(A;;FR;;;BU)", "Users"},
    {"WritingIsNoReading", "D:(A;;FW;;;BU)", ""},
    {"AttributesAreNoData", "D:(A;;0x100080;;;WD)", ""},
    {"OtherUsersAndGroups", "D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;S-1-5-21-1-2-3-1105)", ""},
    {"AuditEntriesDecideNothing", "D:(A;;FA;;;SY)S:(AU;SA;FA;;;WD)", ""},
    {"EmptyListGrantsNothing", "D:P", ""},
    {"NullListGrantsEveryone", "O:BAG:SY", kAllBroad},
    {"NoAccessControlGrantsEveryone", "D:NO_ACCESS_CONTROL", kAllBroad},
};

class BroadRead : public ::testing::TestWithParam<DaclCase> {};

TEST_P(BroadRead, NamesEveryGroupThatMayReadTheFile) {
  EXPECT_EQ(BroadReadAccess(ParseSddlDacl(GetParam().sddl)), GetParam().broad);
}

INSTANTIATE_TEST_SUITE_P(Lists, BroadRead, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SddlDacl, ReadsEntriesAsWindowsWritesThem) {
  const AccessList list = ParseSddlDacl("O:BAG:SYD:PAI(A;OICI;0x1200a9;;;BU)(D;IO;GA;;;WD)");
  // The lines below dereference the list and index it, so these two checks must stop the test on
  // failure.
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].allow);
  EXPECT_EQ((*list)[0].sid, "S-1-5-32-545");
  EXPECT_EQ((*list)[0].mask, 0x1200a9u);
  EXPECT_FALSE((*list)[0].inherit_only);
  EXPECT_FALSE((*list)[1].allow);
  EXPECT_EQ((*list)[1].sid, "S-1-1-0");
  // GA stays the generic bit and is not expanded into file rights, so whatever judges the mask
  // must handle both forms.
  EXPECT_EQ((*list)[1].mask, 0x10000000u);
  EXPECT_TRUE((*list)[1].inherit_only);
}

TEST(SddlDacl, RefusesTextItCannotRead) {
  // In turn: an unknown right, five fields where six are needed, an unknown group, an unclosed
  // entry, half a flag, and a bad hex digit.
  for (const char* sddl : {"D:(A;;ZZ;;;BU)", "D:(A;;FR;;BU)", "D:(A;;FR;;;XX)", "D:(A;;FR;;;BU",
                           "D:(A;O;FR;;;BU)", "D:(A;;0xZ1;;;BU)"}) {
    EXPECT_THROW(ParseSddlDacl(sddl), std::invalid_argument) << sddl;
  }
}

}  // namespace
}  // namespace ortanvel::settings_detail
