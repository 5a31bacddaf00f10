// The message text of the driver's diagnostics: the driver's prefixes dropped, the records joined.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "db/odbc/diagnostics.h"
#include "db/odbc/error.h"

namespace ortanvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- the message text of a diagnostic -----------------------------------------------------------

struct MessageCase {
  // Ends up as the test name's suffix through the generator below, so it has to be unique in the
  // table and hold only letters, digits or underscores.
  const char* name;
  std::string message;  // as the driver manager hands it over
  std::string text;     // what the log line carries
};

// The rows fix where stripping stops. Known bracketed groups come off the front one after another:
// a message starting [unixODBC][FreeTDS][SQL Server] loses all three. After [SQL Server] the text
// is the server's own, so [ok] and [dbo] survive although they stand in brackets too. A first
// group that is not known, as in [Other][Driver]text, leaves everything in place. A space after
// the last prefix goes with it. A message that is nothing but prefixes stays whole instead of
// becoming empty, and an unclosed bracket is ordinary text.
const std::vector<MessageCase> kMessageCases = {
    {"FreeTdsServer", "[FreeTDS][SQL Server]Login failed for user 'CALDRIM'.",
     "Login failed for user 'CALDRIM'."},
    {"FreeTdsDriver", "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable",
     "Unable to connect: Adaptive Server is unavailable"},
    {"MicrosoftServer",
     "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Cannot open database \"X\" requested "
     "by the login.",
     "Cannot open database \"X\" requested by the login."},
    {"MicrosoftDriver", "[Microsoft][ODBC Driver 17 for SQL Server]Login timeout expired",
     "Login timeout expired"},
    {"MicrosoftNetwork",
     "[Microsoft][ODBC Driver 18 for SQL Server]TCP Provider: Error code 0x2749",
     "TCP Provider: Error code 0x2749"},
    {"MicrosoftDriverManager",
     "[Microsoft][ODBC Driver Manager] Data source name not found and no default driver specified",
     "Data source name not found and no default driver specified"},
    {"NativeClient",
     "[Microsoft][SQL Server Native Client 11.0][SQL Server]Invalid object name 'T'.",
     "Invalid object name 'T'."},
    {"OldWindowsDriverNetwork",
     "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SQL Server does not exist or access denied.",
     "SQL Server does not exist or access denied."},
    {"UnixOdbcDriverManager",
     "[unixODBC][Driver Manager]Data source name not found and no default driver specified",
     "Data source name not found and no default driver specified"},
    {"UnixOdbcBeforeFreeTds", "[unixODBC][FreeTDS][SQL Server]Invalid column name 'X'.",
     "Invalid column name 'X'."},
    {"UnixOdbcBeforeMicrosoft",
     "[unixODBC][Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Incorrect syntax near 'X'.",
     "Incorrect syntax near 'X'."},
    // Brackets of the message itself stay.
    {"FreeTdsServerTextInBrackets", "[FreeTDS][SQL Server][dbo].[T] is locked",
     "[dbo].[T] is locked"},
    {"MicrosoftServerTextInBrackets",
     "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server][ok] done", "[ok] done"},
    {"NoPrefix", "Login failed for user 'CALDRIM'.", "Login failed for user 'CALDRIM'."},
    {"UnknownVendorStays", "[Other][Driver]text", "[Other][Driver]text"},
    {"OnlyPrefixesStayWhole", "[FreeTDS][SQL Server]", "[FreeTDS][SQL Server]"},
    {"Unclosed", "[FreeTDS", "[FreeTDS"},
};

// Shares its name with the plain test at the end; the table's tests carry the Cases/ prefix in
// front of it, so a filter of MessageTexts.* selects the plain one alone.
class MessageTexts : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTexts, LoseTheDriversPrefixesOnly) {
  EXPECT_EQ(MessageText(GetParam().message), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageTexts, ::testing::ValuesIn(kMessageCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(MessageTexts, ErrorJoinsTheTextsAndKeepsEveryRecordWhole) {
  const std::vector<DiagnosticRecord> records = {
      {"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'T'."},
      {"42000", 8180, "[FreeTDS][SQL Server]Statement(s) could not be prepared."},
  };
  // The second argument is the fallback text; with two records present it must not show up in the
  // result.
  const OdbcError error = ErrorFromRecords(records, "unused");
  EXPECT_STREQ(error.what(), "Invalid object name 'T'.\r\nStatement(s) could not be prepared.");
  // State and native number come from the first record, 42S02 and 208, not from the later 42000
  // and 8180.
  EXPECT_EQ(error.sqlstate(), "42S02");
  EXPECT_EQ(error.native_error(), 208);
  // An assertion that ends the test, because the next lines index the second record.
  ASSERT_EQ(error.records().size(), 2u);
  // The stored record keeps its prefixes; they are dropped only in the joined text.
  EXPECT_EQ(error.records()[1].message, records[1].message);
  EXPECT_EQ(error.records()[1].native_error, 8180);
  // Without records there is nothing to join, so the fallback becomes the whole text.
  EXPECT_STREQ(ErrorFromRecords({}, "The statement failed.").what(), "The statement failed.");
}

}  // namespace
}  // namespace ortanvel
