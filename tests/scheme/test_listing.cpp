// Listing entries and script lines: size texts, script escaping, sort order, row lines and
// the error page.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "uListing.h"

using namespace velmora;

namespace {
// The names of the list in listing order. The page keeps its entries packed, not as TFileInfo
// records; both are sorted here, and each packed entry must still carry its own size, time
// and kind.
std::vector<UString> SortedNames(std::vector<TFileInfo> list) {
  TListingEntries packed;
  for (const auto& e : list) packed.Add(e.FName, e.FSize, e.FLastWriteTime, e.FAttributes);
  packed.Sort();
  std::sort(list.begin(), list.end(),
            [](const TFileInfo& a, const TFileInfo& b) { return CompareFileInfo(a, b) < 0; });
  std::vector<UString> names;
  for (const auto& e : list) names.push_back(e.FName);
  EXPECT_EQ(packed.Count(), list.size());
  for (size_t i = 0; i < packed.Count() && i < list.size(); ++i) {
    const UString name(packed.Name(i));
    const auto original =
        std::find_if(list.begin(), list.end(), [&](const TFileInfo& e) { return e.FName == name; });
    if (original == list.end()) {
      ADD_FAILURE() << "packed entry " << i << " has a name that was never added";
      continue;
    }
    EXPECT_EQ(name, names[i]) << "packed entry " << i;
    EXPECT_EQ(packed.Size(i), original->FSize);
    EXPECT_EQ(packed.LastWriteTime(i), original->FLastWriteTime);
    EXPECT_EQ(packed.IsDir(i), original->IsDir());
  }
  return names;
}
}  // namespace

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

namespace {
// Reads an escaped text back the way a script reads a string literal: \" \\ and \uXXXX.
// Fails the test on anything else after a backslash.
UString UnescapeScript(const std::string& s) {
  UString out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(static_cast<unsigned char>(s[i]));
      continue;
    }
    if (i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
      out.push_back(static_cast<char16_t>(s[++i]));
    } else if (i + 5 < s.size() && s[i + 1] == 'u') {
      out.push_back(static_cast<char16_t>(std::stoul(s.substr(i + 2, 4), nullptr, 16)));
      i += 5;
    } else {
      ADD_FAILURE() << "unknown escape in " << s;
      return {};
    }
  }
  return out;
}
}  // namespace

TEST(Listing, EscapeScriptText) {
  struct Case {
    const char* label;
    UString in;
    std::string out;
  } cases[] = {
      {"plain", u"a b.txt", "a b.txt"},
      {"double quote", u"a\"b", "a\\\"b"},
      {"backslash", u"c:\\x\\", "c:\\\\x\\\\"},
      {"single quote", u"it's", "it\\u0027s"},
      {"end of script", u"x</script><script>alert(1)</script>",
       "x\\u003C/script\\u003E\\u003Cscript\\u003Ealert(1)\\u003C/script\\u003E"},
      {"comment opener", u"<!--", "\\u003C!--"},
      {"ampersand", u"a&amp;", "a\\u0026amp;"},
      {"line feed and return", u"a\nb\rc", "a\\u000Ab\\u000Dc"},
      {"line and paragraph separators", u"\u2028\u2029", "\\u2028\\u2029"},
      {"next line", u"\u0085", "\\u0085"},
      {"controls", UString(u"\0\x1F\x7F\t", 4), "\\u0000\\u001F\\u007F\\u0009"},
      {"Latin-1 as \\u", u"caf\u00E9", "caf\\u00E9"},
      {"CJK as upper-case \\u", u"\u4E2D\u6587.txt", "\\u4E2D\\u6587.txt"},
      {"surrogates one unit at a time", u"\xD834\xDD1E", "\\uD834\\uDD1E"},
      {"printable ASCII kept", u"$&+,;=@[]^`{|}~%#()!*-_.", "$\\u0026+,;=@[]^`{|}~%#()!*-_."},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeScriptText(c.in), c.out) << c.label;

  // Every code unit: the escape is printable ASCII that can end neither the string, nor the
  // script element, nor the line, and reads back as the unit itself.
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const UString in(1, static_cast<char16_t>(u));
    const std::string out = EscapeScriptText(in);
    for (size_t i = 0; i < out.size(); ++i) {
      const char ch = out[i];
      ASSERT_TRUE(ch >= 0x20 && ch <= 0x7E) << u;
      ASSERT_TRUE(ch != '<' && ch != '>' && ch != '&' && ch != '\'') << u;
      if (ch == '"') {
        ASSERT_TRUE(i > 0 && out[i - 1] == '\\') << u;
      }
    }
    ASSERT_EQ(UnescapeScript(out), in) << u;
  }
}

TEST(Listing, EscapeScriptAnsi) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"size", "1,5 kB", "1,5 kB"},
      {"date", "2024/3/5 13:04:05", "2024/3/5 13:04:05"},
      {"quotes and markup in a locale format", "5 \"</script>\" '",
       "5 \\\"\\u003C/script\\u003E\\\" \\u0027"},
      {"line end", "a\r\nb", "a\\u000D\\u000Ab"},
      // A non-ASCII letter goes through the code page: the same \u on every build.
      {"non-ASCII", Utf16ToAnsi(u"x\u00E9"), "x\\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeScriptAnsi(c.in), c.out) << c.label;
#ifdef _WIN32
  EXPECT_EQ(EscapeScriptAnsi("\xD6\xD0"), "\\u4E2D");  // code page 936
#endif
}

TEST(Listing, SortDirectoriesFirstThenUpperCaseBytes) {
  const uint32_t dir = kFileAttributeDirectory;
  const std::vector<UString> names = SortedNames({
      {u"b.txt", 1, 10, 0},
      {u"_under", 0, 11, dir},
      {u"A.txt", 2, 12, 0},
      {u"..", 0, 13, dir},
      {u"zeta", 0, 14, dir},
      {u"bb", 3, 15, 0},
      {u"!bang", 0, 16, dir},
      {u"b", 4, 17, 0},
      {u"Alpha", 0, 18, dir},
      {u"-dash", 0, 19, dir},
      {u"[x]", 5, 20, 0},
      {u"_", 6, 21, 0},
  });
  const std::vector<UString> expected = {u"!bang", u"-dash", u"..",    u"Alpha", u"zeta", u"_under",
                                         u"A.txt", u"b",     u"b.txt", u"bb",    u"[x]",  u"_"};
  EXPECT_EQ(names, expected);

  // The result is the difference of the mapped bytes; a directory always wins.
  EXPECT_EQ(CompareFileInfo({u"a", 0, 0, 0}, {u"C", 0, 0, 0}), 'A' - 'C');
  EXPECT_EQ(CompareFileInfo({u"abc", 0, 0, 0}, {u"ABC", 0, 0, 0}), 0);
  EXPECT_LT(CompareFileInfo({u"ab", 0, 0, 0}, {u"abc", 0, 0, 0}), 0);
  EXPECT_GT(CompareFileInfo({u"abc", 0, 0, 0}, {u"ab", 0, 0, 0}), 0);
  EXPECT_EQ(CompareFileInfo({u"z", 0, 0, dir}, {u"a", 0, 0, 0}), -1);
  EXPECT_EQ(CompareFileInfo({u"a", 0, 0, 0}, {u"z", 0, 0, dir}), 1);
}

// Names beyond ASCII sort by their bytes in the code page and meet names of plain ASCII on the
// same terms: a prefix first, letters mapped to upper case. (Natively, without a code page,
// such a character is one '?', which sorts the same against these neighbours.)
TEST(Listing, SortMixesAsciiNamesWithOthers) {
  const std::vector<UString> names = SortedNames({
      {u"a\u4E2Db", 1, 5, 0},
      {u"A", 2, 6, 0},
      {u"a!", 3, 7, 0},
      {u"a\u4E2D", 4, 8, 0},
      {u"\u00E9t\u00E9", 5, 9, kFileAttributeDirectory},
      {u"!dir", 6, 10, kFileAttributeDirectory},
      {u"B\u4E2D", 7, 11, 0},
  });
  const std::vector<UString> expected = {u"!dir",    u"\u00E9t\u00E9", u"A",      u"a!",
                                         u"a\u4E2D", u"a\u4E2Db",      u"B\u4E2D"};
  EXPECT_EQ(names, expected);
#ifdef _WIN32
  // Code page 936 puts the full-width '!' (A3 A1) before U+4E2D (D6 D0); UTF-16 would not.
  EXPECT_EQ(SortedNames({{u"\u4E2D", 1, 0, 0}, {u"\uFF01", 2, 0, 0}}),
            (std::vector<UString>{u"\uFF01", u"\u4E2D"}));
#endif
  EXPECT_EQ(CompareFileInfo({u"A\u4E2D", 0, 0, 0}, {u"a\u4E2D", 0, 0, 0}), 0);
  EXPECT_LT(CompareFileInfo({u"a", 0, 0, 0}, {u"A\u4E2D", 0, 0, 0}), 0);
  EXPECT_GT(CompareFileInfo({u"A\u4E2D", 0, 0, 0}, {u"a", 0, 0, 0}), 0);
}

TEST(Listing, ScriptLines) {
  struct Case {
    const char* label;
    TFileInfo info;
    std::string size, date, line;
  } cases[] = {
      {"quote and CJK",
       {u"a\"b\u4E2D", 7, 0, 0x20},
       "7 B",
       "2026/1/2 3:04:05",
       "<script>addRow(\"a\\\"b\\u4E2D\",\"a%22b%E4%B8%AD\",0,\"7 B\",\"2026/1/2 3:04:05\");</script>\r\n"},
      {"directory",
       {u"sub", 0, 0, 0x10 | 0x02},
       "0 B",
       "d",
       "<script>addRow(\"sub\",\"sub\",1,\"0 B\",\"d\");</script>\r\n"},
      {"characters that end a link",
       {u"a+b #1%;&?.txt", 1, 0, 0},
       "1 B",
       "d",
       "<script>addRow(\"a+b #1%;\\u0026?.txt\",\"a%2Bb%20%231%25%3B%26%3F.txt\",0,\"1 "
       "B\",\"d\");</script>\r\n"},
      {"markup in every text",
       {u"</script><script>x()</script>", 1, 0, 0},
       "<b>",
       "\"</script>",
       "<script>addRow(\"\\u003C/script\\u003E\\u003Cscript\\u003Ex()\\u003C/script\\u003E\","
       "\"%3C%2Fscript%3E%3Cscript%3Ex%28%29%3C%2Fscript%3E\",0,\"\\u003Cb\\u003E\",\"\\\"\\u003C/"
       "script\\u003E\");"
       "</script>\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.info.RowScript(c.size, c.date), c.line) << c.label;
  EXPECT_EQ(StartScript(u"c:\\Windows\\"), "<script>start(\"c:\\\\Windows\\\\\");</script>\r\n");
  EXPECT_EQ(
      StartScript(u"c:\\x</script><script>y()</script>\\..\\"),
      "<script>start(\"c:\\\\x\\u003C/script\\u003E\\u003Cscript\\u003Ey()\\u003C/script\\u003E\\\\..\\\\\");"
      "</script>\r\n");
}

TEST(Listing, ErrorPageEscapesItsTexts) {
  EXPECT_EQ(HtmlEscape(u"a&b<c>d\"e'f"), u"a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(ErrorPage(u"c:\\<b>\u4E2D", u"not found"),
            "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/></head>"
            "<body><h1>c:\\&lt;b&gt;\xE4\xB8\xAD</h1><h2>not found</h2></body></html>");
}
