// The machine the tests stand in for: ANSI code page 936, and the shared text conversions.
#include <gtest/gtest.h>

#include "uText.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace velmora;

#ifdef _WIN32
TEST(Platform, AnsiCodePageIs936) {
  EXPECT_EQ(GetACP(), 936u);
}

TEST(Platform, AnsiRoundTripOfChinese) {
  // U+4E2D in code page 936 is D6 D0.
  EXPECT_EQ(Utf16ToAnsi(u"\u4E2D"), std::string("\xD6\xD0"));
  EXPECT_EQ(AnsiToUtf16("\xD6\xD0"), UString(u"\u4E2D"));
  // A character the code page lacks becomes its default character.
  EXPECT_EQ(Utf16ToAnsi(u"\u0E01"), std::string("?"));
}
#endif

TEST(Utf8, EncoderPerCodeUnit) {
  struct Case {
    const char* label;
    UString in;
    std::string out;
  } cases[] = {
      {"ascii", u"a/b", "a/b"},
      {"two bytes", u"\u00E9", "\xC3\xA9"},
      {"three bytes", u"\u4E2D", "\xE4\xB8\xAD"},
      {"pair stays two units", u"\xD834\xDD1E", "\xED\xA0\xB4\xED\xB4\x9E"},
  };
  for (auto& c : cases) EXPECT_EQ(Utf16ToUtf8Units(c.in), c.out) << c.label;
}

TEST(Utf8, StrictDecoder) {
  struct Case {
    const char* label;
    std::string in;
    UString out;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"chinese", "\xE4\xB8\xAD", u"\u4E2D"},
      {"bad continuation", "\xC3\x28", u""},
      {"cut off", "a\xE4\xB8", u""},
      {"lone lead then letter",
       "\xC4"
       "A",
       u""},
  };
  for (auto& c : cases) EXPECT_EQ(Utf8ToUtf16Strict(c.in), c.out) << c.label;
}
