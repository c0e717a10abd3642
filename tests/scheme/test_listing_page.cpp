// The listing page of a real directory in the Wine prefix: template, start line, rows in
// order with their escaping, sizes and dates.
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ceffilescheme.h"
#include "fixture_dir.h"

using namespace velmora;

namespace {

struct TRow {
  std::string name, url;
  int isdir;
  std::string size, date;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t eol; (eol = text.find("\r\n", pos)) != std::string::npos; pos = eol + 2)
    out.push_back(text.substr(pos, eol - pos));
  if (pos < text.size()) out.push_back(text.substr(pos));
  return out;
}

std::string LocalDate(WORD y, WORD mo, WORD d) {
  SYSTEMTIME st{y, mo, 0, d, 0, 0, 0, 0};
  char buf[128];
  int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, sizeof buf);
  return std::string(buf, n > 0 ? n - 1 : 0);
}

std::string LocalTime(WORD h, WORD mi, WORD s) {
  SYSTEMTIME st{2024, 3, 0, 5, h, mi, s, 0};
  char buf[128];
  int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, sizeof buf);
  return std::string(buf, n > 0 ? n - 1 : 0);
}

}  // namespace

TEST(ListingPage, RealDirectory) {
  TFixtureDir dir("listing");
  for (const char* d : {"Beta", "alpha", "_last", "!first"}) dir.Directory(d);
  dir.Directory("hdir", FILE_ATTRIBUTE_HIDDEN);
  dir.File("b.txt", "12345");
  dir.File("A.TXT", "");
  dir.File("a_b.txt", "");
  dir.File("x+y #1%;&.txt", "");
  dir.File("\xD6\xD0.txt", "");  // U+4E2D
  dir.FileW(u"\u0E01.txt");      // a letter code page 936 lacks: sorted as '?', listed whole
  dir.File("midnight.txt", "");
  dir.SetLocalWriteTime("midnight.txt", 2024, 3, 5, 0, 0, 0);
  dir.File("afternoon.txt", "");
  dir.SetLocalWriteTime("afternoon.txt", 2024, 3, 5, 13, 4, 5);
  dir.SparseFile("huge.bin", 5LL << 30);

  struct TFileScheme_ : TFileScheme {
    TFileScheme_() : TFileScheme(false, u"dcef", ICefBrowser(), ICefRequest()) {}
  } h;
  h.Prepare(dir.Url());
  ASSERT_EQ(h.Status(), 200);
  EXPECT_EQ(h.MimeType(), "text/html");
  std::string body(static_cast<size_t>(h.ResponseLength()), '\0');
  ASSERT_EQ(h.Read(body.data(), static_cast<int32_t>(body.size())), static_cast<int32_t>(body.size()));

  // The template, byte for byte, then the script lines.
  const auto page = LoadListingTemplate();
  ASSERT_TRUE(page.has_value());
  ASSERT_GT(page->size(), 0u);
  ASSERT_EQ(body.substr(0, page->size()), std::string(*page));
  const std::vector<std::string> lines = Lines(body.substr(page->size()));
  ASSERT_FALSE(lines.empty());

  std::string escapedPath;
  for (char c : dir.Path()) escapedPath += (c == '\\') ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(lines[0], "<script>start(\"" + escapedPath + "\");</script>");
  EXPECT_EQ(escapedPath.substr(0, 4), "C:\\\\");

  const std::regex rowPattern(
      R"re(<script>addRow\("((?:[^"\\]|\\.)*)","((?:[^"\\]|\\.)*)",([01]),"([^"]*)","([^"]*)"\);</script>)re");
  std::vector<TRow> rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, rowPattern)) << lines[i];
    rows.push_back({m[1], m[2], std::stoi(m[3]), m[4], m[5]});
  }

  struct Expected {
    UString name;     // as the search gives it
    std::string url;  // the link, percent-encoded UTF-8
    int isdir;
  };
  const std::vector<Expected> expected = {
      {u"!first", "%21first", 1},
      {u"..", "..", 1},
      {u"alpha", "alpha", 1},
      {u"Beta", "Beta", 1},
      {u"hdir", "hdir", 1},
      {u"_last", "_last", 1},
      {u"\u0E01.txt", "%E0%B8%81.txt", 0},
      {u"A.TXT", "A.TXT", 0},
      {u"afternoon.txt", "afternoon.txt", 0},
      {u"a_b.txt", "a_b.txt", 0},
      {u"b.txt", "b.txt", 0},
      {u"huge.bin", "huge.bin", 0},
      {u"midnight.txt", "midnight.txt", 0},
      {u"x+y #1%;&.txt", "x%2By%20%231%25%3B%26.txt", 0},
      {u"\u4E2D.txt", "%E4%B8%AD.txt", 0},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(rows[i].name, EscapeScriptText(e.name)) << i;
    EXPECT_EQ(rows[i].url, e.url) << rows[i].name;
    EXPECT_EQ(rows[i].isdir, e.isdir) << rows[i].name;
    if (rows[i].isdir) {
      EXPECT_EQ(rows[i].size, "0 B") << rows[i].name;
    }
    // The link leads back to the entry itself, also for a name the code page cannot hold.
    if (e.name == u"..") continue;
    struct THandler : TFileScheme {
      THandler() : TFileScheme(false, u"dcef", ICefBrowser(), ICefRequest()) {}
    } link;
    link.Prepare(dir.Url() + AsciiToUtf16(e.url));
    EXPECT_EQ(link.Status(), 200) << rows[i].name;
    EXPECT_EQ(link.Path(), dir.PathW() + e.name + (e.isdir ? u"\\" : u"")) << rows[i].name;
  }
  auto row = [&](const std::string& name) {
    for (const auto& r : rows)
      if (r.name == name) return r;
    return TRow{};
  };
  EXPECT_EQ(row("b.txt").size, "5 B");
  EXPECT_EQ(row("huge.bin").size, "5.0 GB");
  EXPECT_EQ(row("midnight.txt").date, LocalDate(2024, 3, 5));
  EXPECT_EQ(row("afternoon.txt").date, LocalDate(2024, 3, 5) + " " + LocalTime(13, 4, 5));
  EXPECT_FALSE(LocalDate(2024, 3, 5).empty());
}

TEST(ListingPage, EmptyOrMissingTemplateAndUnreadableDirectories) {
  // A module without the template: no page is written.
  TMemoryStream stream;
  DWORD error = 0;
  EXPECT_FALSE(LoadListingTemplate(GetModuleHandleW(L"kernel32.dll")).has_value());
  EXPECT_EQ(WriteListing(u"C:\\", stream, error, std::nullopt), TListingStatus::NoTemplate);
  EXPECT_EQ(stream.Size(), 0);

  // Directories that cannot be searched to their end: nothing is written, and the system's
  // reason is given. A cut-short or empty page would hide entries that exist.
  TFixtureDir dir("nolist");
  dir.Directory("locked");
  TFileHandle lock(CreateFileA((dir.Path() + "locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(lock.Valid());
  struct Case {
    const char* label;
    UString path;
    DWORD error;
  } cases[] = {
      {"held without sharing", dir.PathW() + u"locked\\", ERROR_SHARING_VIOLATION},
      {"gone", dir.PathW() + u"missing\\", ERROR_PATH_NOT_FOUND},
      {"not a local path", u"\\\\server\\share\\", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteListing(c.path, stream, error, std::string_view("<T>")), TListingStatus::Unreadable)
        << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(stream.Size(), 0) << c.label;
  }

  // An empty directory: the template, the start line and the ".." row.
  dir.Directory("empty");
  ASSERT_EQ(WriteListing(dir.PathW() + u"empty\\", stream, error, std::string_view("<T>")),
            TListingStatus::Written);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  const std::string start = "<T>" + StartScript(dir.PathW() + u"empty\\");
  EXPECT_EQ(stream.Bytes().substr(0, start.size()), start);
  EXPECT_EQ(stream.Bytes().find("addRow(\"..\",\"..\",1,"), start.size() + 8);
}

// A listing nobody waits for any more (the request was cancelled) gives up instead of
// searching and writing to its end; without a stop, the same folder is listed whole.
TEST(ListingPage, AStopEndsTheListingEarly) {
  TFixtureDir dir("stoplist");
  dir.Directory("many");
  for (int i = 0; i < 600; ++i) dir.File("many\\" + std::to_string(i) + ".txt", "");
  const UString path = dir.PathW() + u"many\\";
  struct {
    const char* label;
    bool stop;
    TListingStatus status;
    DWORD error;
  } cases[] = {
      {"no stop: every row", false, TListingStatus::Written, ERROR_SUCCESS},
      {"stopped: given up", true, TListingStatus::Unreadable, ERROR_OPERATION_ABORTED},
  };
  for (const auto& c : cases) {
    TMemoryStream stream;
    DWORD error = 0;
    const std::atomic<bool> stop{c.stop};
    EXPECT_EQ(WriteListing(path, stream, error, std::string_view("<T>"), &stop), c.status) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    if (c.stop) {
      EXPECT_EQ(stream.Size(), 0) << c.label << ": the search itself gave up";
    } else {
      EXPECT_NE(stream.Bytes().find("addRow(\"599.txt\""), std::string::npos) << c.label;
    }
  }
}

// The date of every entry is the system's own text for its file time, whatever the time format;
// yet for a format that shows the seconds once, or not at all, the locale is asked for a few
// texts per minute rather than one per second. A format that shows them twice is asked each time.
TEST(ListingPage, DateTextsAreTheSystemsOwnForEverySecond) {
  struct {
    const char* format;  // null: the user's own
    bool fewCalls;
  } cases[] = {
      {nullptr, true}, {"HH:mm:ss", true}, {"h:mm:ss tt", true}, {"tt hh'h'mm s's'", true}, {"H.mm", true},
      {"s", true},     {"ss", true},       {"mm:ss:s", false},   {"s'-'ss", false},
  };
  const WORD hours[] = {0, 1, 11, 12, 13, 23};
  const WORD minutes[] = {0, 9, 10, 59};
  const size_t minuteCount = std::size(hours) * std::size(minutes);
  for (const auto& c : cases) {
    const std::string label = c.format ? c.format : "the user's format";
    TFileDateTexts dates(c.format);
    size_t mismatches = 0;
    for (WORD h : hours) {
      for (WORD mi : minutes) {
        for (WORD k = 0; k < 60; ++k) {
          // Every second of the minute, out of order.
          const WORD s = static_cast<WORD>(k * 7 % 60);
          const SYSTEMTIME localTime{2024, 3, 0, 5, h, mi, s, 0};
          FILETIME local, utc;
          ASSERT_TRUE(SystemTimeToFileTime(&localTime, &local));
          ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
          const uint64_t fileTime = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;

          // What the system says for that file time, asked afresh.
          FILETIME back;
          SYSTEMTIME st;
          ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &back));
          ASSERT_TRUE(FileTimeToSystemTime(&back, &st));
          std::string expected = LocalDate(st.wYear, st.wMonth, st.wDay);
          if (st.wHour != 0 || st.wMinute != 0 || st.wSecond != 0) {
            char buf[128];
            const int n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, c.format, buf, sizeof buf);
            if (n > 1) expected += " " + std::string(buf, static_cast<size_t>(n - 1));
          }
          AnsiString text;
          dates.Append(text, fileTime);
          if (text != expected && mismatches++ < 3)
            ADD_FAILURE() << label << " at " << h << ":" << mi << ":" << s << ": " << text << " instead of "
                          << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << label;
    if (c.fewCalls)
      EXPECT_LE(dates.TimeFormatCalls(), 4 * minuteCount) << label;
    else
      EXPECT_GE(dates.TimeFormatCalls(), 59 * minuteCount) << label;
  }
}
