// UTF-8 that its UTF-16 gives back byte for byte, and the bytes it does not; UTF-16 to UTF-8 as
// the readers write it: ASCII beside every other kind of unit, every malformed unit replaced
// wherever it falls, in the room the readers set aside for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/text.h"

namespace ortanvel {
namespace {

TEST(TextTest, ValidUtf8IsWhatItsUtf16GivesBack) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "SELECT 1;\r\nGO\r\n", true},
      {"accented", "Sincronização", true},
      {"beyond the BMP", "\xF0\x9F\x98\x80", true},
      {"a U+FFFD written in the text", "a\xEF\xBF\xBDz", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", true},
      {"a byte of a code page", "Sincroniza\xE7\xE3o", false},
      {"a lone continuation byte", "a\x80z", false},
      {"a sequence cut short at the end", "a\xC3", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    EXPECT_EQ(ToUtf8(ToUtf16(c.text)) == c.text, c.valid);
  }
}

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

const std::vector<Utf16Case> kUtf16Cases = {
    {"Empty", u"", ""},
    {"AsciiOnly", u"TAB0001", "TAB0001"},
    {"AsciiAroundLatin1", u"A\u00e7\u00e3oZ", "A\xc3\xa7\xc3\xa3oZ"},
    {"ThreeByteBetweenRuns", u"ab\u20accd",
     "ab\xe2\x82\xac"
     "cd"},
    {"PairAfterRun", u"x\U0001F600", "x\xf0\x9f\x98\x80"},
    {"PairBeforeRun", u"\U0001F600x", "\xf0\x9f\x98\x80x"},
    {"DeleteIsAscii", u"\u007f\u0080", "\x7f\xc2\x80"},
    {"HighSurrogateAtEnd", u"ab\xd83d", "ab\xef\xbf\xbd"},
    {"HighSurrogateBeforeAscii",
     u"\xd83d"
     u"ab",
     "\xef\xbf\xbd"
     "ab"},
    {"LowSurrogateAlone",
     u"a\xde00"
     u"b",
     "a\xef\xbf\xbd"
     "b"},
    {"LongAsciiThenLatin1InsideAFour", u"ABCDEFGHIJ\u00e7KLM", "ABCDEFGHIJ\xc3\xa7KLM"},
    {"PairAcrossAFour", u"abc\U0001F600defgh",
     "abc\xf0\x9f\x98\x80"
     "defgh"},
    {"TwoHighSurrogates", u"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
};

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, AppendsAfterWhatIsThereWithinItsRoom) {
  const Utf16Case& c = GetParam();
  EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
  std::string out = "kept \xc3\xa7";
  AppendUtf8(out, c.utf16);
  EXPECT_EQ(out, "kept \xc3\xa7" + c.utf8);
  // Into a string with room for the text and no more: written there, the string not grown.
  std::string exact = "kept ";
  exact.reserve(exact.size() + c.utf8.size());
  const std::size_t capacity = exact.capacity();
  AppendUtf8(exact, c.utf16);
  EXPECT_EQ(exact, "kept " + c.utf8);
  EXPECT_EQ(exact.capacity(), capacity);
  // Written into exactly the room a reader gives it, with a guard byte past its end.
  std::string room(kMaxUtf8PerUtf16 * c.utf16.size() + 1, '#');
  char* end = Utf8Into(room.data(), c.utf16);
  EXPECT_EQ(std::string(room.data(), end), c.utf8);
  EXPECT_EQ(room.back(), '#');
}

INSTANTIATE_TEST_SUITE_P(Text, Utf16ToUtf8, ::testing::ValuesIn(kUtf16Cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ortanvel
