// The dcef:// handler with names the code page cannot carry, long names and paths, and hostile
// paths, against real files and directories in the Wine prefix; and the rules behind the
// cases that Wine cannot show (names too long for the 8-bit search record, the long-path form,
// the quiet error mode for empty drives).
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ceffilescheme.h"
#include "fixture_dir.h"

using namespace velmora;

namespace {

struct THandler : TFileScheme {
  THandler() : TFileScheme(false, u"dcef", ICefBrowser(), ICefRequest()) {}
};

std::string Body(TFileScheme& h) {
  std::string body(static_cast<size_t>(h.ResponseLength()), '\0');
  if (!body.empty() &&
      h.Read(body.data(), static_cast<int32_t>(body.size())) != static_cast<int32_t>(body.size()))
    ADD_FAILURE() << "short body";
  return body;
}

struct TRow {
  std::string name;  // as escaped for the script
  std::string url;
  bool isdir;
};

std::vector<TRow> Rows(const std::string& body) {
  static const std::regex row(R"re(<script>addRow\("((?:[^"\\]|\\.)*)","([^"]*)",([01]),)re");
  std::vector<TRow> out;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it)
    out.push_back({(*it)[1], (*it)[2], (*it)[3] == "1"});
  return out;
}

const TRow* FindRow(const std::vector<TRow>& rows, const UString& name) {
  for (const TRow& r : rows)
    if (r.name == EscapeScriptText(name)) return &r;
  return nullptr;
}

UString Link(const UString& name) {
  return AsciiToUtf16(UrlEncode(name));
}

// A file's bytes, opened by its exact name through the long-path form.
std::string ExactFileBytes(const UString& path) {
  TFileHandle f(CreateFileW(WStr(u"\\\\?\\" + path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr));
  if (!f) return "<cannot open>";
  std::string bytes(4096, '\0');
  DWORD read = 0;
  if (!ReadFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
    return "<cannot read>";
  bytes.resize(read);
  return bytes;
}

// Locks a directory as another program can: opened with no sharing, so nobody can list it.
TFileHandle LockDirectory(const UString& path) {
  return TFileHandle(CreateFileW(WStr(u"\\\\?\\" + path), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A drive letter with nothing behind it, as an empty removable drive answers.
char16_t UnusedDriveLetter() {
  const DWORD drives = GetLogicalDrives();
  for (int i = 25; i >= 3; --i)
    if (!(drives & (1u << i))) return static_cast<char16_t>(u'a' + i);
  return 0;
}

}  // namespace

TEST(FileSchemeNames, EachUrlNamesExactlyItsEntry) {
  TFixtureDir dir("names");
  const UString p = dir.PathW();  // ends in '\'
  const UString u = dir.Url();    // ends in '/'

  // 運 ends in the byte of '\' in code page 936; a sibling that its listing must not show.
  const UString yun = u"\u904B";
  dir.DirectoryW(yun);
  dir.FileW(yun + u"\\inside.txt", "inside");
  dir.File("sibling.txt", "sibling");
  // â has a look-alike in the code page: a.
  const UString aCircumflex = u"\u00E2.txt";
  dir.FileW(aCircumflex, "a with a circumflex");
  dir.File("a.txt", "plain a");
  // Letters code page 936 lacks, and a character beyond U+FFFF; each file holds its name's UTF-8.
  const UString thai = u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22.txt";
  const UString arabic = u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629.txt";
  const UString emoji = u"\U0001F600\U0001F4C1 x.txt";
  for (const UString& name : {thai, arabic, emoji}) dir.FileW(name, Utf16ToUtf8Path(name));
  dir.File("five.txt", "hello");
  // Names that end in a dot or a space, beside the names without it: each opens itself.
  dir.FileW(u"t.txt", "t plain");
  dir.FileW(u"t.txt.", "t with a dot");
  dir.DirectoryW(u"s");
  dir.FileW(u"s\\in-s.txt", "in s");
  dir.DirectoryW(u"s ");
  dir.FileW(u"s \\in-s-space.txt", "in s space");

  // A long CJK name among later entries. The file system below Wine holds at most 255 bytes of
  // UTF-8 per name, so 83 letters (249 bytes); the 255-letter case is ListingEntry's below.
  dir.DirectoryW(u"long");
  UString longName;
  for (int i = 0; i < 83; ++i) longName += static_cast<char16_t>(0x4E00 + i * 7);
  longName += u".txt";
  dir.FileW(u"long\\" + longName, "long name");
  const std::vector<UString> later = {u"later-1.txt", u"\u9F8D-later-2.txt", u"\u9F98\u9F98-later-3",
                                      u"zz-later-4.txt"};
  for (const UString& name : later) dir.FileW(u"long\\" + name, "later");

  // A path of more than 300 characters.
  UString deep, deepUrl;
  for (char16_t c = u'a'; c < u'a' + 5; ++c) {
    deep += UString(58, c) + u"\\";
    deepUrl += UString(58, c) + u"/";
    dir.DirectoryW(deep.substr(0, deep.size() - 1));
  }
  dir.FileW(deep + u"deep.txt", "deep");
  ASSERT_GE((p + deep + u"deep.txt").size(), 300u);

  // A directory that another program holds without sharing: it cannot be listed.
  dir.DirectoryW(u"locked");
  const TFileHandle lock = LockDirectory(p + u"locked");
  ASSERT_TRUE(lock.Valid()) << GetLastError();

  const char16_t drive = UnusedDriveLetter();
  ASSERT_NE(drive, 0);

  struct Case {
    const char* label;
    UString url;
    int status;
    UString path;                      // Path() after the request
    std::string body = {};             // a file's exact bytes
    std::vector<UString> rows = {};    // a listing: names that each have their row, and lead back to it
    std::vector<UString> absent = {};  // a listing: names it must not show
  } cases[] = {
      {"directory \u904B without a trailing slash",
       u + u"%E9%81%8B",
       200,
       p + yun + u"\\",
       "",
       {u"inside.txt"},
       {u"sibling.txt", yun}},
      {"\u00E2.txt opens itself", u + u"%C3%A2.txt", 200, p + aCircumflex, "a with a circumflex"},
      {"a.txt beside it opens itself", u + u"a.txt", 200, p + u"a.txt", "plain a"},
      {"Thai name", u + Link(thai), 200, p + thai, Utf16ToUtf8Path(thai)},
      {"Arabic name", u + Link(arabic), 200, p + arabic, Utf16ToUtf8Path(arabic)},
      {"emoji name", u + Link(emoji), 200, p + emoji, Utf16ToUtf8Path(emoji)},
      {"every name listed whole",
       u,
       200,
       p,
       "",
       {yun, aCircumflex, u"a.txt", thai, arabic, emoji, u"long", u"t.txt", u"t.txt.", u"s", u"s "}},
      {"t.txt. opens itself", u + u"t.txt.", 200, p + u"t.txt.", "t with a dot"},
      {"t.txt beside it opens itself", u + u"t.txt", 200, p + u"t.txt", "t plain"},
      {"t.txt with a space names nothing", u + u"t.txt%20", 404, p + u"t.txt "},
      {"folder with a trailing space lists itself",
       u + u"s%20/",
       200,
       p + u"s \\",
       "",
       {u"in-s-space.txt"},
       {u"in-s.txt"}},
      {"folder with a trailing space, no trailing slash",
       u + u"s+",
       200,
       p + u"s \\",
       "",
       {u"in-s-space.txt"},
       {u"in-s.txt"}},
      {"folder beside it lists itself", u + u"s/", 200, p + u"s\\", "", {u"in-s.txt"}, {u"in-s-space.txt"}},
      {"file inside the folder with a trailing space", u + u"s%20/in-s-space.txt", 200,
       p + u"s \\in-s-space.txt", "in s space"},
      {"long CJK name", u + u"long/" + Link(longName), 200, p + u"long\\" + longName, "long name"},
      {"long CJK name and the entries after it",
       u + u"long/",
       200,
       p + u"long\\",
       "",
       {longName, later[0], later[1], later[2], later[3]}},
      {"300-character path", u + deepUrl + u"deep.txt", 200, p + deep + u"deep.txt", "deep"},
      {"directory at the end of a long path", u + deepUrl, 200, p + deep, "", {u"deep.txt"}},
      {"escaped server share as host", u"dcef://%5C%5Cserver%5Cshare/x.txt", 404,
       u"\\\\server\\share:\\x.txt"},
      {"escaped device namespace as host", u"dcef://%5C%5C.%5Cc/x.txt", 404, u"\\\\.\\c:\\x.txt"},
      {"host of several letters", u"dcef://ab/x.txt", 404, u"ab:\\x.txt"},
      {"empty host", u"dcef:///x.txt", 404, u":\\x.txt"},
      {"wildcard *", u + u"fiv*.txt", 404, p + u"fiv*.txt"},
      {"wildcard <", u + u"fiv%3C.txt", 404, p + u"fiv<.txt"},
      {"wildcard >", u + u"fiv%3E.txt", 404, p + u"fiv>.txt"},
      {"wildcard \"", u + u"five%22txt", 404, p + u"five\"txt"},
      {"wildcard ? ends the path", u + u"fiv%3F.txt", 404, p + u"fiv"},
      {"wildcard in a directory", u + u"%2A/", 404, p + u"*\\"},
      {"wildcard in a part that folds away", u + u"x%2A%5C..%5Cfive.txt", 200, p + u"x*\\..\\five.txt",
       "hello"},
      {"unreadable directory", u + u"locked/", 403, p + u"locked\\"},
      {"drive with nothing in it", u"dcef://" + UString(1, drive) + u"/", 404, UString(1, drive) + u":\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    THandler h;
    h.Prepare(c.url);
    EXPECT_EQ(h.Status(), c.status);
    EXPECT_EQ(h.Path(), c.path);
    const std::string body = Body(h);
    if (c.status == 404) {
      EXPECT_EQ(h.StatusText(), "Not found");
      EXPECT_NE(body.find("<h1>" + Utf16ToUtf8Path(HtmlEscape(c.path)) + "</h1><h2>not found</h2>"),
                std::string::npos)
          << body;
    }
    if (c.status == 403) {
      EXPECT_EQ(h.StatusText(), "Forbidden");
      const UString message = AnsiToUtf16(SystemErrorText(ERROR_SHARING_VIOLATION));
      EXPECT_NE(body.find("<h2>" + Utf16ToUtf8Path(HtmlEscape(message)) + "</h2>"), std::string::npos)
          << body;
    }
    if (c.status != 200) continue;
    if (c.path.back() != u'\\') {
      EXPECT_EQ(body, c.body);
      continue;
    }
    EXPECT_NE(body.find("<script>start(\"" + EscapeScriptText(c.path) + "\");</script>"), std::string::npos);
    const std::vector<TRow> rows = Rows(body);
    for (const UString& name : c.absent) EXPECT_EQ(FindRow(rows, name), nullptr) << Utf16ToUtf8Path(name);
    for (const UString& name : c.rows) {
      const TRow* row = FindRow(rows, name);
      ASSERT_NE(row, nullptr) << Utf16ToUtf8Path(name);
      EXPECT_EQ(row->url, UrlEncode(name));
      // The link, fed back to the handler as the page makes it, opens exactly its entry.
      UString listingUrl = c.url;
      if (listingUrl.back() != u'/') listingUrl += u'/';
      THandler link;
      link.Prepare(listingUrl + AsciiToUtf16(row->url));
      EXPECT_EQ(link.Status(), 200) << Utf16ToUtf8Path(name);
      EXPECT_EQ(link.Path(), c.path + name + (row->isdir ? u"\\" : u"")) << Utf16ToUtf8Path(name);
      // What it serves is that entry itself, read here by its exact name.
      if (!row->isdir) {
        EXPECT_EQ(Body(link), ExactFileBytes(c.path + name)) << Utf16ToUtf8Path(name);
      }
    }
    if (c.label == std::string("long CJK name and the entries after it")) {
      EXPECT_EQ(rows.size(), 2 + later.size());  // "..", the long name and the later ones
    }
  }
}

TEST(FileSchemeNames, LongNamesFitTheWideSearchRecord) {
  // The file system's longest name: 255 CJK letters. In code page 936 that is 510 bytes, which
  // the 8-bit search record (cFileName of 260 bytes) cannot hold, so the 8-bit search fails on
  // it and ends. The wide record holds it whole.
  UString name;
  for (int i = 0; i < 255; ++i) name += static_cast<char16_t>(0x4E00 + i);
  EXPECT_GT(
      WideCharToMultiByte(936, 0, WStr(name), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr),
      MAX_PATH);
  WIN32_FIND_DATAW fd{};
  fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  fd.nFileSizeHigh = 1;
  fd.nFileSizeLow = 5;
  fd.ftLastWriteTime = {7, 9};
  std::copy(name.begin(), name.end(), fd.cFileName);
  const TFileInfo entry = ListingEntry(fd);
  EXPECT_EQ(entry.FName, name);
  EXPECT_EQ(entry.FSize, (1LL << 32) + 5);
  EXPECT_EQ(entry.FLastWriteTime, (9ULL << 32) + 7);
  EXPECT_FALSE(entry.IsDir());
  EXPECT_NE(
      entry.RowScript("5 B", "d").find("\"" + EscapeScriptText(name) + "\",\"" + UrlEncode(name) + "\""),
      std::string::npos);
  // A record filled to its last unit without a NUL still gives at most its 260 units.
  std::fill(std::begin(fd.cFileName), std::end(fd.cFileName), L'x');
  EXPECT_EQ(ListingEntry(fd).FName.size(), static_cast<size_t>(MAX_PATH));
}

TEST(FileSchemeNames, WhatReachesTheFileSystem) {
  const UString deep = u"c:\\" + UString(300, u'd') + u"\\f.txt";
  struct Case {
    const char* label;
    UString path;
    std::optional<UString> system;
  } cases[] = {
      {"file", u"c:\\x\\a.txt", u"\\\\?\\c:\\x\\a.txt"},
      {"root", u"c:\\", u"\\\\?\\c:\\"},
      {"trailing separator kept", u"c:\\x\\sub\\", u"\\\\?\\c:\\x\\sub\\"},
      {"dot-dot folded", u"c:\\x\\..\\y", u"\\\\?\\c:\\y"},
      {"no climbing above the root", u"c:\\..\\..\\y", u"\\\\?\\c:\\y"},
      {"slash read as separator", u"c:\\x/y", u"\\\\?\\c:\\x\\y"},
      {"beyond MAX_PATH in the long form", deep, u"\\\\?\\" + deep},
      {"wildcard folded away", u"c:\\x*\\..\\y", u"\\\\?\\c:\\y"},
      {"trailing dot kept", u"c:\\x\\a.txt.", u"\\\\?\\c:\\x\\a.txt."},
      {"trailing space kept", u"c:\\x\\a.txt ", u"\\\\?\\c:\\x\\a.txt "},
      {"folder ending in a space kept", u"c:\\s \\t", u"\\\\?\\c:\\s \\t"},
      {"folder ending in dots kept", u"c:\\s..\\t", u"\\\\?\\c:\\s..\\t"},
      {"three dots are a name", u"c:\\x\\...", u"\\\\?\\c:\\x\\..."},
      {"dot folded", u"c:\\x\\.\\y", u"\\\\?\\c:\\x\\y"},
      {"dot at the end folded", u"c:\\x\\.", u"\\\\?\\c:\\x"},
      {"dot-dot at the end folded", u"c:\\x\\y\\..", u"\\\\?\\c:\\x"},
      {"repeated separators merged", u"c:\\x\\\\/y\\\\", u"\\\\?\\c:\\x\\y\\"},
      {"device name is a name", u"c:\\x\\CON", u"\\\\?\\c:\\x\\CON"},
      {"server share", u"\\\\server\\share:\\x", std::nullopt},
      {"server share, forward slashes", u"//server/share:\\x", std::nullopt},
      {"device namespace", u"\\\\.\\c:\\x", std::nullopt},
      {"long-path form given", u"\\\\?\\c:\\x", std::nullopt},
      {"host of several letters", u"ab:\\x", std::nullopt},
      {"empty host", u":\\x", std::nullopt},
      {"drive-relative", u"c:x", std::nullopt},
      {"drive without root", u"c:", std::nullopt},
      {"empty", u"", std::nullopt},
      {"*", u"c:\\x\\*.txt", std::nullopt},
      {"?", u"c:\\x\\?.txt", std::nullopt},
      {"<", u"c:\\x\\<.txt", std::nullopt},
      {">", u"c:\\x\\>.txt", std::nullopt},
      {"\"", u"c:\\x\\\".txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSystemPath(c.path), c.system) << c.label;

  EXPECT_EQ(WithoutTrailingSeparator(u"\\\\?\\c:\\"), u"\\\\?\\c:\\");
  EXPECT_EQ(WithoutTrailingSeparator(u"\\\\?\\c:\\x\\"), u"\\\\?\\c:\\x");
  EXPECT_EQ(WithoutTrailingSeparator(u"\\\\?\\c:\\x"), u"\\\\?\\c:\\x");
}

TEST(FileSchemeNames, QuietDriveErrorsAreTheThreadsOwnAndRestored) {
  // Wine never asks for a disk; Windows does unless the thread's error mode has
  // SEM_FAILCRITICALERRORS. The mode is the thread's own, set for the work and restored after.
  DWORD before = 0;
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOOPENFILEERRORBOX, &before));
  const UINT process = GetErrorMode();
  {
    const TQuietDriveErrors quiet;
    EXPECT_EQ(GetThreadErrorMode(), static_cast<DWORD>(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS));
    EXPECT_EQ(GetErrorMode(), process);
    {
      const TQuietDriveErrors nested;
      EXPECT_EQ(GetThreadErrorMode() & SEM_FAILCRITICALERRORS, static_cast<DWORD>(SEM_FAILCRITICALERRORS));
    }
    EXPECT_EQ(GetThreadErrorMode() & SEM_FAILCRITICALERRORS, static_cast<DWORD>(SEM_FAILCRITICALERRORS));
  }
  EXPECT_EQ(GetThreadErrorMode(), static_cast<DWORD>(SEM_NOOPENFILEERRORBOX));
  SetThreadErrorMode(before, nullptr);
}
