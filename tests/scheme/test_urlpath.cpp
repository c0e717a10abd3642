// URL-to-path mapping of dcef:// URLs: the URL walk, percent/plus decoding and UTF-8.
#include <gtest/gtest.h>

#include <algorithm>

#include "uUrlPath.h"

using namespace velmora;

TEST(UrlToPath, EveryShapeOfUrl) {
  struct Case {
    const char* label;
    UString url;
    UString path;
  } cases[] = {
      {"root of a drive", u"dcef://c/", u"c:\\"},
      {"no slash after host", u"dcef://c", u""},
      {"file in a folder", u"dcef://c/dir/a.txt", u"c:\\dir\\a.txt"},
      {"folder with trailing slash", u"dcef://c/a/b/", u"c:\\a\\b\\"},
      {"plus is a space", u"dcef://c/a+b.txt", u"c:\\a b.txt"},
      {"%20 is a space", u"dcef://c/a%20b.txt", u"c:\\a b.txt"},
      {"%2B is a plus", u"dcef://c/a%2Bb.txt", u"c:\\a+b.txt"},
      {"query stays (cut later)", u"dcef://c/x.txt?v=1", u"c:\\x.txt?v=1"},
      {"%3F decodes to ?", u"dcef://c/x.txt%3Fv=1", u"c:\\x.txt?v=1"},
      {"%% is one %", u"dcef://c/100%%.txt", u"c:\\100%.txt"},
      {"trailing %4 is too short", u"dcef://c/a%4", u""},
      {"trailing % alone", u"dcef://c/a%", u""},
      {"escaped UTF-8 of a CJK letter", u"dcef://c/%E4%B8%AD.txt", u"c:\\\u4E2D.txt"},
      {"malformed UTF-8", u"dcef://c/%C3%28", u""},
      {"UTF-8 cut off at the end", u"dcef://c/%E4%B8", u""},
      // A URL the engine left unescaped: its letters are taken as they are, never through the
      // code page (which would give '?' for a Thai letter and 'a' for the look-alike of a).
      {"unescaped letter the code page lacks", u"dcef://c/d/\u0E01x", u"c:\\d\\\u0E01x"},
      {"unescaped letter with a look-alike", u"dcef://c/d/\u00E2.txt", u"c:\\d\\\u00E2.txt"},
      {"unescaped emoji", u"dcef://c/\U0001F600", u"c:\\\U0001F600"},
      {"unescaped lone surrogate",
       u"dcef://c/a\xD83D"
       u"b",
       u""},
      {"host of several letters", u"dcef://ab/x", u"ab:\\x"},
      {"empty host", u"dcef:///x", u":\\x"},
      {"non-hex escape", u"dcef://c/%G1", u""},
      {"half-hex escape", u"dcef://c/%4G", u""},
      {"escaped slash decodes after the walk", u"dcef://c/a%2Fb", u"c:\\a/b"},
      {"single slash after scheme", u"dcef:/c/x", u""},
      {"no colon at all", u"dcef", u""},
      {"empty url", u"", u""},
      {"anything before the colon is the scheme", u"x-y://d/e", u"d:\\e"},
      {"two-byte UTF-8", u"dcef://c/%C3%A9", u"c:\\\u00E9"},
      {"smallest two-byte", u"dcef://c/%C2%80", u"c:\\\u0080"},
      {"smallest three-byte", u"dcef://c/%E0%A0%80", u"c:\\\u0800"},
      {"largest three-byte", u"dcef://c/%EF%BF%BF", u"c:\\\uFFFF"},
      {"overlong slash", u"dcef://c/a%C0%AF..%C0%AFb", u""},
      {"overlong NUL", u"dcef://c/a%C0%80", u""},
      {"overlong dot", u"dcef://c/%C0%AE%C0%AE", u""},
      {"three-byte overlong slash", u"dcef://c/%E0%80%AF", u""},
      {"three-byte overlong of a two-byte letter", u"dcef://c/%E0%83%A9", u""},
      {"encoded surrogate", u"dcef://c/%ED%A0%80", u""},
      {"four-byte emoji", u"dcef://c/%F0%9F%98%80.txt", u"c:\\\U0001F600.txt"},
      {"smallest four-byte", u"dcef://c/%F0%90%80%80", u"c:\\\U00010000"},
      {"largest four-byte", u"dcef://c/%F4%8F%BF%BF", u"c:\\\U0010FFFF"},
      {"four-byte overlong of a three-byte letter", u"dcef://c/%F0%8F%BF%BF", u""},
      {"four-byte overlong slash", u"dcef://c/%F0%80%80%AF", u""},
      {"beyond U+10FFFF", u"dcef://c/%F4%90%80%80", u""},
      {"lead byte F5", u"dcef://c/%F5%80%80%80", u""},
      {"four-byte cut off", u"dcef://c/%F0%9F%98", u""},
      {"four-byte with ASCII inside", u"dcef://c/%F0%9FA%80", u""},
      {"encoded high surrogate then low", u"dcef://c/%ED%A0%BD%ED%B8%80", u""},
      {"encoded low surrogate", u"dcef://c/%ED%B8%80", u""},
      {"stray continuation byte", u"dcef://c/a%80b", u""},
      {"continuation after a whole letter", u"dcef://c/%C3%A9%A9", u""},
      {"lead byte then ASCII", u"dcef://c/%C3A", u""},
      {"byte FF", u"dcef://c/%FF", u""},
      {"byte F8", u"dcef://c/%F8%88%80%80%80", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlToPath(c.url), c.path) << c.label;
}

TEST(UrlDecode, Bytes) {
  struct Case {
    const char* label;
    UString in;
    std::string out;
  } cases[] = {
      {"plain", u"abc", "abc"},
      {"plus", u"a+b", "a b"},
      {"hex both cases", u"%4a%4A", "JJ"},
      {"high byte", u"%E4", "\xE4"},
      {"double percent", u"%%%%", "%%"},
      {"percent then escape", u"%%%41", "%A"},
      {"too short", u"ab%4", ""},
      {"lone percent", u"%", ""},
      {"non-hex pair", u"%zz", ""},
      {"embedded NUL ends the text", UString(u"a\0%zz", 5), "a"},
      {"unescaped letters as UTF-8", u"\u00E2\u904B", "\xC3\xA2\xE9\x81\x8B"},
      {"unescaped pair as four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.label;
}

TEST(UrlEncode, EveryNameComesBackExactly) {
  struct Case {
    const char* label;
    UString name;
    std::string encoded;
  } cases[] = {
      {"plus", u"a+b.txt", "a%2Bb.txt"},
      {"hash", u"a#b", "a%23b"},
      {"percent", u"100%.dat", "100%25.dat"},
      {"question mark", u"a?b", "a%3Fb"},
      {"ampersand and semicolon", u"a&b;c", "a%26b%3Bc"},
      {"space", u"a b", "a%20b"},
      {"CJK", u"\u4E2D\u6587.txt", "%E4%B8%AD%E6%96%87.txt"},
      {"unreserved kept", u"AZaz09-._~", "AZaz09-._~"},
      {"slash and backslash", u"a/b\\c", "a%2Fb%5Cc"},
      {"markup", u"<'\">", "%3C%27%22%3E"},
      {"emoji as one four-byte character", u"\U0001F600.txt", "%F0%9F%98%80.txt"},
      {"Thai", u"\u0E01\u0E02", "%E0%B8%81%E0%B8%82"},
      {"Arabic", u"\u0639\u0631\u0628\u064A", "%D8%B9%D8%B1%D8%A8%D9%8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlEncode(c.name), c.encoded) << c.label;
    EXPECT_EQ(UrlToPath(u"dcef://c/d/" + AsciiToUtf16(UrlEncode(c.name))), u"c:\\d\\" + c.name) << c.label;
  }
  // Every code unit but the halves of surrogate pairs, between two letters.
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const UString name = u"a" + UString(1, static_cast<char16_t>(u)) + u"b";
    const std::string link = UrlEncode(name);
    ASSERT_EQ(link.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos)
        << u;
    ASSERT_EQ(UrlToPath(u"dcef://c/" + AsciiToUtf16(link)), u"c:\\" + name) << u;
  }
  // Characters beyond U+FFFF, as their surrogate pairs: a stride through all 16 planes that
  // meets every high half, and the last character.
  for (char32_t cp = 0x10000; cp <= 0x10FFFF;
       cp = cp == 0x10FFFF ? cp + 1 : std::min<char32_t>(cp + 257, 0x10FFFF)) {
    const char32_t v = cp - 0x10000;
    const UString name = {u'a', static_cast<char16_t>(0xD800 + (v >> 10)),
                          static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
    const std::string link = UrlEncode(name);
    ASSERT_EQ(link.size(), 1u + 12u) << static_cast<unsigned>(cp);
    ASSERT_EQ(UrlToPath(u"dcef://c/" + AsciiToUtf16(link)), u"c:\\" + name) << static_cast<unsigned>(cp);
  }
  // A lone half has no UTF-8: its link leads to no path at all, never to another name.
  for (const UString& lone : {UString(u"a\xD83D"),
                              UString(u"\xDE00"
                                      u"b"),
                              UString(u"\xDE00\xD83D")})
    EXPECT_EQ(UrlToPath(u"dcef://c/" + AsciiToUtf16(UrlEncode(lone))), u"");
}

TEST(Utf8PathToUtf16, OnlyTheShortestFormOfEachCharacter) {
  // Every two- and three-byte sequence: accepted exactly when it is the one encoding of a
  // character that is not half of a surrogate pair.
  int accepted = 0;
  for (unsigned a = 0x80; a <= 0xFF; ++a)
    for (unsigned b = 0x00; b <= 0xFF; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      const UString got = Utf8PathToUtf16(two);
      if (!got.empty()) {
        ++accepted;
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(Utf16ToUtf8Units(got), two) << a << " " << b;
      }
      for (unsigned c : {0x80u, 0xBFu}) {
        const std::string three = two + static_cast<char>(c);
        const UString got3 = Utf8PathToUtf16(three);
        if (got3.empty()) continue;
        ASSERT_EQ(Utf16ToUtf8Units(got3), three) << a << " " << b << " " << c;
        ASSERT_FALSE(got3.size() == 1 && got3[0] >= 0xD800 && got3[0] <= 0xDFFF);
      }
    }
  EXPECT_EQ(accepted, (0xDF - 0xC2 + 1) * 64);  // C2-DF with 80-BF

  // Four bytes: every lead and second byte, with both ends of the range for the others.
  // Accepted exactly for U+10000..U+10FFFF, as one surrogate pair that encodes back the same.
  int accepted4 = 0;
  for (unsigned a = 0xF0; a <= 0xFF; ++a)
    for (unsigned b = 0x00; b <= 0xFF; ++b)
      for (unsigned c : {0x80u, 0xBFu})
        for (unsigned d : {0x80u, 0xBFu}) {
          const std::string four{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                 static_cast<char>(d)};
          const UString got = Utf8PathToUtf16(four);
          if (got.empty()) continue;
          ++accepted4;
          ASSERT_EQ(got.size(), 2u) << a << " " << b;
          ASSERT_TRUE(got[0] >= 0xD800 && got[0] <= 0xDBFF && got[1] >= 0xDC00 && got[1] <= 0xDFFF);
          ASSERT_EQ(Utf16ToUtf8Path(got), four) << a << " " << b;
        }
  // F0 with 90-BF, F1-F3 with 80-BF, F4 with 80-8F; four of the other two bytes each.
  EXPECT_EQ(accepted4, (48 + 3 * 64 + 16) * 4);
}

TEST(Utf16ToUtf8Path, StandardUtf8) {
  struct Case {
    const char* label;
    UString in;
    std::string out;
  } cases[] = {
      {"ASCII", u"a.txt", "a.txt"},
      {"two bytes", u"\u00E2", "\xC3\xA2"},
      {"three bytes", u"\u904B", "\xE9\x81\x8B"},
      {"pair as four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high half keeps its unit", u"\xD83Dx", "\xED\xA0\xBDx"},
      {"low before high is no pair", u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8Path(c.in), c.out) << c.label;
}
