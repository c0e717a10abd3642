// Listing entries and script lines: size texts, script escaping, sort order, row lines and
// the error page.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "uListing.h"

using namespace velmora;

TEST(Listing, SizeText) {
  constexpr int64_t K = 1024;
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 kB"},
      {1536, "1.5 kB"},
      {1280, "1.3 kB"},  // 1.25 rounds up
      {1048575, "1024.0 kB"},
      {K * K, "1.0 MB"},
      {5 * K * K * K, "5.0 GB"},
      {K * K * K * K, "1.0 TB"},
      {K * K * K * K * K, "1.0 PB"},
      {K * K * K * K * K * K - 1, "1024.0 PB"},
      {K * K * K * K * K * K, "big"},
      {INT64_MAX, "big"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.size, "."), c.text) << c.size;
  // The locale's separator is used as it is, one or more bytes.
  EXPECT_EQ(FormatSizeText(1536, ","), "1,5 kB");
  EXPECT_EQ(TFileInfo(u"x", 1536, 0, 0).SizeText("::"), "1::5 kB");
}

TEST(Listing, EscapeScriptText) {
  struct Case {
    const char* label;
    UString in;
    std::string out;
  } cases[] = {
      {"plain", u"a b.txt", "a b.txt"},
      {"double quote", u"a\"b", "a\\\"b"},
      {"backslash", u"c:\\x\\", "c:\\\\x\\\\"},
      {"CJK as upper-case \\u", u"\u4E2D\u6587.txt", "\\u4E2D\\u6587.txt"},
      {"just above U+00FF", u"\u0100", "\\u0100"},
      {"surrogates one unit at a time", u"\xD834\xDD1E", "\\uD834\\uDD1E"},
      {"mixed", u"\"\u00ABx\\\uABCD", "\\\"\xAB" "x\\\\\\uABCD"},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    if (std::string(c.label) == "mixed") continue;  // U+00AB has no single byte in code page 936
#endif
    EXPECT_EQ(EscapeScriptText(c.in), c.out) << c.label;
  }
#ifdef _WIN32
  // Below U+0100 the code page's own bytes are written: U+00E9 is A8 A6 in code page 936.
  EXPECT_EQ(EscapeScriptText(u"caf\u00E9\\\u4E2D"), "caf\xA8\xA6\\\\\\u4E2D");
#endif
}

TEST(Listing, SortDirectoriesFirstThenUpperCaseBytes) {
  const uint32_t dir = kFileAttributeDirectory;
  std::vector<TFileInfo> list = {
      {u"b.txt", 1, 0, 0},   {u"_under", 0, 0, dir}, {u"A.txt", 1, 0, 0},  {u"..", 0, 0, dir},
      {u"zeta", 0, 0, dir},  {u"bb", 1, 0, 0},       {u"!bang", 0, 0, dir}, {u"b", 1, 0, 0},
      {u"Alpha", 0, 0, dir}, {u"-dash", 0, 0, dir},  {u"[x]", 1, 0, 0},    {u"_", 1, 0, 0},
  };
  std::sort(list.begin(), list.end(),
            [](const TFileInfo& a, const TFileInfo& b) { return CompareFileInfo(a, b) < 0; });
  std::vector<UString> names;
  for (const auto& e : list) names.push_back(e.FName);
  const std::vector<UString> expected = {u"!bang", u"-dash", u"..", u"Alpha", u"zeta", u"_under",
                                         u"A.txt", u"b",     u"b.txt", u"bb", u"[x]",  u"_"};
  EXPECT_EQ(names, expected);

  // The result is the difference of the mapped bytes; a directory always wins.
  EXPECT_EQ(CompareFileInfo({u"a", 0, 0, 0}, {u"C", 0, 0, 0}), 'A' - 'C');
  EXPECT_EQ(CompareFileInfo({u"abc", 0, 0, 0}, {u"ABC", 0, 0, 0}), 0);
  EXPECT_LT(CompareFileInfo({u"ab", 0, 0, 0}, {u"abc", 0, 0, 0}), 0);
  EXPECT_GT(CompareFileInfo({u"abc", 0, 0, 0}, {u"ab", 0, 0, 0}), 0);
  EXPECT_EQ(CompareFileInfo({u"z", 0, 0, dir}, {u"a", 0, 0, 0}), -1);
  EXPECT_EQ(CompareFileInfo({u"a", 0, 0, 0}, {u"z", 0, 0, dir}), 1);
}

TEST(Listing, ScriptLines) {
  EXPECT_EQ(TFileInfo(u"a\"b\u4E2D", 7, 0, 0x20).RowScript("7 B", "2026/1/2 3:04:05"),
            "<script>addRow(\"a\\\"b\\u4E2D\",\"a\\\"b\\u4E2D\",0,\"7 B\",\"2026/1/2 3:04:05\");</script>\r\n");
  EXPECT_EQ(TFileInfo(u"sub", 0, 0, 0x10 | 0x02).RowScript("0 B", "d"),
            "<script>addRow(\"sub\",\"sub\",1,\"0 B\",\"d\");</script>\r\n");
  EXPECT_EQ(StartScript(u"c:\\Windows\\"), "<script>start(\"c:\\\\Windows\\\\\");</script>\r\n");
}

TEST(Listing, ErrorPageEscapesItsTexts) {
  EXPECT_EQ(HtmlEscape(u"a&b<c>d\"e'f"), u"a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(ErrorPage(u"c:\\<b>\u4E2D", u"not found"),
            "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/></head>"
            "<body><h1>c:\\&lt;b&gt;\xE4\xB8\xAD</h1><h2>not found</h2></body></html>");
}
