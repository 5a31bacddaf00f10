// The stand-in's wire conversions without a socket: numeric and datetime encodings, CP1252, LOGIN7
// password scrambling, RPC parameter decoding, and the command line and config file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_process.h"
#include "tools/standin/tds_login.h"
#include "tools/standin/tds_options.h"
#include "tools/standin/tds_text.h"
#include "tools/standin/tds_values.h"

namespace standin {
namespace {

struct NumericCase {
  std::string text;
  int scale;
  std::string back;  // decoded again at the same scale
};

TEST(StandinWire, NumericRoundTripsAtItsScale) {
  const std::vector<NumericCase> cases = {
      {"12345.67", 2, "12345.67"},
      {"-0.05", 4, "-0.0500"},
      {"0", 2, "0.00"},
      {"-0.001", 2, "0.00"},  // rounds to zero, which has no sign
      {"1.005", 2, "1.01"},   // half away from zero
      {"7", 0, "7"},
      {"99999999999999999999999999999999999999", 0, "99999999999999999999999999999999999999"},
      {"1234567890123456.123456", 6, "1234567890123456.123456"},
  };
  for (const auto& c : cases) {
    const NumericWire w = EncodeNumeric(Value{c.text}, c.scale);
    EXPECT_EQ(DecodeNumeric(w.positive, w.magnitude, 16, c.scale), c.back) << c.text;
  }
  // 12345.67 at scale 2 is the magnitude 1234567 (0x12D687), as SQL Server sends it.
  const NumericWire w = EncodeNumeric(Value{std::string("12345.67")}, 2);
  EXPECT_EQ(std::vector<int>(w.magnitude, w.magnitude + 4),
            (std::vector<int>{0x87, 0xD6, 0x12, 0}));
  EXPECT_THROW(EncodeNumeric(Value{std::string("12a")}, 2), ValueError);
  EXPECT_EQ(NumericSize(9), 5);
  EXPECT_EQ(NumericSize(15), 9);
  EXPECT_EQ(NumericSize(28), 13);
  EXPECT_EQ(NumericSize(38), 17);
}

TEST(StandinWire, DateTimeDaysAndTicks) {
  struct Case {
    std::string text;
    std::int32_t days;
    std::uint32_t ticks;
    std::string back;
  };
  const std::vector<Case> cases = {
      {"1900-01-01 00:00:00.000", 0, 0, "1900-01-01 00:00:00.000"},
      {"2024-02-29 13:45:01.123", 45349, 14850337, "2024-02-29 13:45:01.123"},
      {"1899-12-31", -1, 0, "1899-12-31 00:00:00.000"},
      {"2023-12-31 23:59:59.999", 45290, 0, "2024-01-01 00:00:00.000"},  // rounds into the next day
      {"2000-01-01T12:00:00", 36524, 12960000, "2000-01-01 12:00:00.000"},
  };
  for (const auto& c : cases) {
    const DateTimeWire w = EncodeDateTime(c.text);
    EXPECT_EQ(w.days, c.days) << c.text;
    EXPECT_EQ(w.ticks, c.ticks) << c.text;
    EXPECT_EQ(DecodeDateTime(w.days, w.ticks), c.back) << c.text;
  }
  EXPECT_THROW(EncodeDateTime("yesterday"), ValueError);
  // DATETIME2(7) as FreeTDS sends it: 100 ns units and days since 0001-01-01.
  EXPECT_EQ(DecodeDateTime2(738944, 495011230000ull, 7), "2024-02-29 13:45:01.123");
}

TEST(StandinWire, Cp1252BothWays) {
  const std::string text = "Mária Ação € “quoted” Œ";
  const Bytes cp = Utf8ToCp1252(text);
  EXPECT_EQ(cp[1], 0xE1);              // á
  EXPECT_EQ(cp[cp.size() - 1], 0x8C);  // Œ
  EXPECT_EQ(Cp1252ToUtf8(cp.data(), cp.size()), text);
  const Bytes outside = Utf8ToCp1252("a\xE4\xB8\x80z");  // a CJK character has no CP1252 byte
  EXPECT_EQ(std::string(outside.begin(), outside.end()), "a?z");
  const Bytes u16 = Utf8ToUtf16Le("ç\xF0\x9F\x98\x80");  // one BMP character, one surrogate pair
  EXPECT_EQ(u16.size(), 6u);
  EXPECT_EQ(Utf16LeToUtf8(u16.data(), u16.size()), "ç\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16Length("ç\xF0\x9F\x98\x80"), 3u);
}

// A LOGIN7 with the fields at the offsets FreeTDS uses, the password scrambled as it does.
Bytes Login7With(const std::string& user, const std::string& password, const std::string& server) {
  Bytes fixed(94, 0);
  Bytes tail;
  auto put = [&](std::size_t at, const std::string& value, bool scramble) {
    Bytes text = Utf8ToUtf16Le(value);
    if (scramble)
      for (auto& b : text) b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
    const std::size_t offset = 94 + tail.size();
    fixed[at] = static_cast<std::uint8_t>(offset);
    fixed[at + 1] = static_cast<std::uint8_t>(offset >> 8);
    fixed[at + 2] = static_cast<std::uint8_t>(text.size() / 2);
    tail.insert(tail.end(), text.begin(), text.end());
  };
  put(40, user, false);
  put(44, password, true);
  put(48, "app", false);
  put(52, server, false);
  put(68, "Sales", false);
  fixed.insert(fixed.end(), tail.begin(), tail.end());
  return fixed;
}

TEST(StandinWire, Login7FieldsAndPassword) {
  const std::string server_with_nul(
      "127.0.0.1\0"
      "1433",
      14);
  const Login7 login = ParseLogin7(Login7With("sa_user", "p;w}=d é", server_with_nul));
  EXPECT_EQ(login.user, "sa_user");
  EXPECT_EQ(login.password, "p;w}=d é");
  EXPECT_EQ(login.app, "app");
  EXPECT_EQ(login.database, "Sales");
  EXPECT_NE(login.server.find('\0'), std::string::npos);
  Bytes truncated = Login7With("u", "p", "s");
  truncated.resize(60);
  EXPECT_THROW(ParseLogin7(truncated), ProtocolError);
}

TEST(StandinWire, RpcParameterValues) {
  struct Case {
    const char* name;
    Bytes wire;  // name length, status, TYPE_INFO, value
    std::string type;
    std::optional<std::string> value;  // as text; nullopt = NULL
  };
  const Bytes collation = {0x09, 0x04, 0xD0, 0x00, 0x34};
  auto with_collation = [&](Bytes head, Bytes value) {
    head.insert(head.end(), collation.begin(), collation.end());
    head.insert(head.end(), value.begin(), value.end());
    return head;
  };
  const std::vector<Case> cases = {
      {"IntN", {0, 0, 0x26, 4, 4, 0x07, 0, 0, 0}, "INT", "7"},
      {"NegativeSmallInt", {0, 0, 0x26, 2, 2, 0xFE, 0xFF}, "SMALLINT", "-2"},
      {"NullInt", {0, 0, 0x26, 4, 0}, "INT", std::nullopt},
      {"Bit", {0, 0, 0x68, 1, 1, 1}, "BIT", "1"},
      {"Float", {0, 0, 0x6D, 8, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x40}, "FLOAT", "2.25"},
      {"Numeric",
       {0, 0, 0x6C, 9, 15, 2, 9, 1, 0x87, 0xD6, 0x12, 0, 0, 0, 0, 0},
       "NUMERIC(15,2)",
       "12345.67"},
      {"DateTime2",
       {0, 0, 0x2A, 7, 8, 0x30, 0xF1, 0xF7, 0x40, 0x73, 0x80, 0x46, 0x0B},
       "DATETIME2",
       "2024-02-29 13:45:01.123"},
      {"VarCharCp1252", with_collation({0, 0, 0xA7, 0x32, 0x00}, {5, 0, 'M', 0xE1, 'r', 'i', 'a'}),
       "VARCHAR(50)", "Mária"},
      {"NullVarChar", with_collation({0, 0, 0xA7, 0x32, 0x00}, {0xFF, 0xFF}), "VARCHAR(50)",
       std::nullopt},
      {"NVarChar", with_collation({0, 0, 0xE7, 0x64, 0x00}, {4, 0, 0xE7, 0, 0xE3, 0}),
       "NVARCHAR(50)", "çã"},
      {"NVarCharMaxInTwoChunks",
       with_collation({0, 0, 0xE7, 0xFF, 0xFF},
                      {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 2, 0, 0, 0, 'b', 0, 0, 0, 0, 0}),
       "NVARCHAR(MAX)", "ab"},
      {"NullNVarCharMax",
       with_collation({0, 0, 0xE7, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       "NVARCHAR(MAX)", std::nullopt},
      {"NText", with_collation({0, 0, 0x63, 0, 0, 0, 0x40}, {2, 0, 0, 0, 'x', 0}), "NTEXT", "x"},
      {"VarBinary", {0, 0, 0xA5, 8, 0, 2, 0, 0xCA, 0xFE}, "VARBINARY(8)", "0xCAFE"},
      {"Named", {2, '@', 0, 'a', 0, 0, 0x26, 1, 1, 200}, "TINYINT", "200"},
  };
  for (const auto& c : cases) {
    ByteReader in(c.wire);
    const WireParameter p = ReadParameter(in);
    EXPECT_TRUE(in.AtEnd()) << c.name;
    EXPECT_EQ(p.type_name, c.type) << c.name;
    if (c.value) {
      EXPECT_EQ(ValueAsText(p.value), *c.value) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(p.value)) << c.name;
    }
  }
  const Bytes unknown = {0, 0, 0xF1, 0};  // XML
  ByteReader in(unknown);
  EXPECT_THROW(ReadParameter(in), ProtocolError);
}

// Malformed parameters a client may send: each one is refused as a protocol fault.
TEST(StandinWire, MalformedRpcParametersAreRefused) {
  struct Case {
    const char* name;
    Bytes wire;  // name length, status, TYPE_INFO, value
  };
  Bytes long_int = {0, 0, 0x26, 4, 34};
  long_int.resize(long_int.size() + 34, 0x01);
  const std::vector<Case> cases = {
      {"IntNLongerThanEightBytes", long_int},
      {"IntNOfThreeBytes", {0, 0, 0x26, 4, 3, 1, 2, 3}},
      {"TruncatedValue", {0, 0, 0x26, 4, 4, 1, 2}},
      {"DateTime2ScaleAboveSeven", {0, 0, 0x2A, 252, 8, 0x01, 0, 0, 0, 0xFF, 0xFF, 0x0D, 0}},
  };
  for (const auto& c : cases) {
    ByteReader in(c.wire);
    EXPECT_THROW(ReadParameter(in), ProtocolError) << c.name;
  }
}

TEST(StandinOptions, CommandLineAndConfigFile) {
  ortanvel::testing::ScratchDir dir;
  {
    std::ofstream conf(dir / "standin.conf");
    conf << "# logins\n"
         << "login sa_user p;w}={x} and blanks \n"
         << "login other pw\r\n"
         << "database QLM_LOCAL_DADOS\n"
         << "  database   Second  \n";
  }
  const ServerOptions o = ParseCommandLine({"--port",
                                            "0",
                                            "--data-dir",
                                            (dir / "data").string(),
                                            "--config",
                                            (dir / "standin.conf").string(),
                                            "--login",
                                            "cli:a:b",
                                            "--database",
                                            "Third",
                                            "--load",
                                            "Third=fixture.sql",
                                            "--latency-ms",
                                            "25",
                                            "--refuse-logins",
                                            "--drop-after",
                                            "3",
                                            "--silent-after",
                                            "5",
                                            "--nocount-default",
                                            "--fail-pattern",
                                            "DELETE",
                                            "--server-name",
                                            "SITE01",
                                            "--bandwidth-kbit",
                                            "10000",
                                            "--journal-wire"});
  EXPECT_EQ(o.logins, (std::vector<std::pair<std::string, std::string>>{
                          {"sa_user", "p;w}={x} and blanks "}, {"other", "pw"}, {"cli", "a:b"}}));
  EXPECT_EQ(o.databases, (std::vector<std::string>{"QLM_LOCAL_DADOS", "Second", "Third"}));
  ASSERT_EQ(o.loads.size(), 1u);
  EXPECT_EQ(o.loads[0].first, "Third");
  EXPECT_EQ(o.latency_ms, 25);
  EXPECT_TRUE(o.refuse_logins);
  EXPECT_EQ(o.drop_after, 3);
  EXPECT_EQ(o.silent_after, 5);
  EXPECT_TRUE(o.nocount_default);
  EXPECT_EQ(o.fail_pattern, "DELETE");
  EXPECT_EQ(o.server_name, "SITE01");
  EXPECT_EQ(o.bandwidth_kbit, 10000);
  EXPECT_TRUE(o.journal_wire);

  const std::vector<std::vector<std::string>> bad = {
      {"--data-dir", "x"},                     // no port
      {"--port", "0"},                         // no data dir
      {"--port", "70000", "--data-dir", "x"},  // port out of range
      {"--port", "0", "--data-dir", "x", "--login", "nocolon"},
      {"--port", "0", "--data-dir", "x", "--load", "nofile"},
      {"--port", "0", "--data-dir", "x", "--latency-ms", "-1"},
      {"--port", "0", "--data-dir", "x", "--bogus"},
      {"--port", "0", "--data-dir", "x", "--silent-after", "soon"},
      {"--port", "0", "--data-dir", "x", "--bandwidth-kbit", "fast"},
      {"--port", "0", "--data-dir", "x", "--config", (dir / "missing.conf").string()},
  };
  for (const auto& args : bad) EXPECT_THROW(ParseCommandLine(args), UsageError) << args.back();
}

}  // namespace
}  // namespace standin
