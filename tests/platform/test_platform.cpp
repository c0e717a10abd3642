// The machine the tests stand in for: ANSI code page 936, and the shared text conversions.
#include <gtest/gtest.h>

#include "uText.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace velmora;

#ifdef _WIN32
// The byte expectations in the ANSI tests below hold only under this code page, so a failure here
// explains failures there.
TEST(Platform, AnsiCodePageIs936) {
  EXPECT_EQ(GetACP(), 936u);
}

// Both directions go through the ANSI code page. A character the page lacks is replaced by the
// default character rather than dropped.
TEST(Platform, AnsiRoundTripOfChinese) {
  // U+4E2D in code page 936 is D6 D0.
  EXPECT_EQ(Utf16ToAnsi(u"\u4E2D"), std::string("\xD6\xD0"));
  EXPECT_EQ(AnsiToUtf16("\xD6\xD0"), UString(u"\u4E2D"));
  // A character the code page lacks becomes its default character.
  EXPECT_EQ(Utf16ToAnsi(u"\u0E01"), std::string("?"));
}
#endif

// Each UTF-16 code unit is encoded on its own, surrogates included. A pair therefore comes out as
// two three-byte sequences, not one four-byte sequence.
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

// The decoder returns an empty string for any malformed input, even after good text. It accepts
// only one- to three-byte forms; four-byte sequences, overlong forms and encoded surrogate halves
// all fail. An empty result therefore stands both for failure and for empty input.
TEST(Utf8, StrictDecoder) {
  struct Case {
    const char* label;
    std::string in;
    UString out;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"nul byte", std::string("a\0b", 3), UString(u"a\0b", 3)},
      {"two bytes, lowest", "\xC2\x80", u"\u0080"},
      {"two bytes, highest", "\xDF\xBF", u"\u07FF"},
      {"chinese", "\xE4\xB8\xAD", u"\u4E2D"},
      {"three bytes, lowest", "\xE0\xA0\x80", u"\u0800"},
      {"last before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"first after the surrogates", "\xEE\x80\x80", u"\uE000"},
      {"three bytes, highest", "\xEF\xBF\xBF", u"\uFFFF"},
      {"bad continuation", "\xC3\x28", u""},
      {"cut off", "a\xE4\xB8", u""},
      {"lone lead then letter",
       "\xC4"
       "A",
       u""},
      {"stray continuation", "a\x80", u""},
      {"stray last continuation", "\xBF", u""},
      {"continuation after a whole character", "\xC3\xA9\xA9", u""},
      {"overlong two-byte slash", "\xC0\xAF", u""},
      {"overlong two-byte nul", "\xC0\x80", u""},
      {"overlong two-byte, highest", "\xC1\xBF", u""},
      {"overlong three-byte slash", "\xE0\x80\xAF", u""},
      {"overlong three-byte, highest", "\xE0\x9F\xBF", u""},
      {"high surrogate half", "\xED\xA0\x80", u""},
      {"low surrogate half", "\xED\xBF\xBF", u""},
      {"surrogate pair in three-byte halves", "\xED\xA0\xB4\xED\xB4\x9E", u""},
      {"four bytes", "\xF0\x9D\x84\x9E", u""},
      {"four-byte lead cut off", "\xF0\x9D", u""},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", u""},
      {"byte FE", "\xFE", u""},
      {"byte FF", "a\xFF", u""},
      {"malformed after good text", "\xE4\xB8\xAD ok \xC0\xAF", u""},
  };
  // Each label is streamed into the failure message, so a failing row can be told apart from the
  // others.
  for (auto& c : cases) EXPECT_EQ(Utf8ToUtf16Strict(c.in), c.out) << c.label;
}

TEST(Utf8, EveryEncodedCodeUnitOutsideTheSurrogatesDecodesBack) {
  // The decoder takes back all that the encoder writes for a lone code unit, except the
  // surrogate halves, which are not UTF-8 alone.
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    // The counter is char32_t so that it can pass 0xFFFF and end the loop; here it is narrowed to
    // a single UTF-16 code unit.
    const UString unit(1, static_cast<char16_t>(u));
    const UString back = Utf8ToUtf16Strict(Utf16ToUtf8Units(unit));
    // Surrogate halves come back empty because the decoder refuses them. ASSERT stops at the first
    // failing unit instead of reporting thousands.
    if (u >= 0xD800 && u <= 0xDFFF)
      ASSERT_EQ(back, u"") << std::hex << static_cast<unsigned>(u);
    else
      ASSERT_EQ(back, unit) << std::hex << static_cast<unsigned>(u);
  }
}

#ifdef _WIN32
// Conversion to ANSI decodes strictly first, so malformed UTF-8 gives an empty string. A valid
// character the code page lacks still becomes the default character.
TEST(Utf8, ToAnsiGoesThroughTheStrictDecoder) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "Velmora", "Velmora"},
      {"chinese to code page 936", "\xE4\xB8\xAD", "\xD6\xD0"},
      {"missing from the code page", "\xE0\xB8\x81", "?"},
      {"malformed", "\xC0\xAF", ""},
  };
  for (auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.in), c.out) << c.label;
}
#endif

// Only the backslash and the drive colon end a name, so a dot before either yields no extension,
// while a slash is kept inside it. The extension runs from the last dot, dot included, which makes
// a trailing dot give "." and a dot file give its whole name.
TEST(FileNames, ExtensionIsFromTheLastDotOfTheLastName) {
  struct Case {
    const char* label;
    const char* path;
    const char* ext;
  } cases[] = {
      {"plain", "D:\\Tools\\client.exe", ".exe"},
      {"last dot counts", "archive.tar.gz", ".gz"},
      {"dot in a folder name", "C:\\my.dir\\readme", ""},
      {"dot before a drive colon", "a.b:c", ""},
      {"trailing dot", "name.", "."},
      {"dot file", "C:\\.profile", ".profile"},
      {"no dot", "C:\\folder\\file", ""},
      {"empty", "", ""},
      {"slash is no separator", "dir.d/file", ".d/file"},
      {"ansi name", "\xD6\xD0.txt", ".txt"},
  };
  for (auto& c : cases) EXPECT_EQ(ExtractFileExtension(c.path), c.ext) << c.label;
}
