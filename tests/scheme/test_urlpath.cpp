// URL-to-path mapping of dcef:// URLs: the URL walk, percent/plus decoding and UTF-8.
#include <gtest/gtest.h>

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
      {"letter the code page lacks becomes ?", u"dcef://c/d/\u0E01x", u"c:\\d\\?x"},
      {"host of several letters", u"dcef://ab/x", u"ab:\\x"},
      {"empty host", u"dcef:///x", u":\\x"},
      {"non-hex escape", u"dcef://c/%G1", u""},
      {"half-hex escape", u"dcef://c/%4G", u""},
      {"escaped slash decodes after the walk", u"dcef://c/a%2Fb", u"c:\\a/b"},
      {"single slash after scheme", u"dcef:/c/x", u""},
      {"no colon at all", u"dcef", u""},
      {"empty url", u"", u""},
      {"anything before the colon is the scheme", u"x-y://d/e", u"d:\\e"},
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
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.label;
}
