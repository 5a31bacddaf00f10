// UTF-8 that its UTF-16 gives back byte for byte, and the bytes it does not.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace ortanvel
