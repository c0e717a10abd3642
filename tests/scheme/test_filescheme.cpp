// The dcef:// handler against real files, directories and registry keys in the Wine prefix.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "ceffilescheme.h"
#include "fixture_dir.h"

using namespace velmora;

namespace {

// Reads the body until Read returns 0. With the small default chunk, most bodies take several
// calls, so a read that stops mid-file and resumes is exercised.
std::string ReadAll(TFileScheme& h, int32_t chunk = 3) {
  std::string out;
  std::vector<char> buf(static_cast<size_t>(chunk));
  for (;;) {
    int32_t n = h.Read(buf.data(), chunk);
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

// A handler as the factory makes it, without an engine behind it.
struct THandler : TFileScheme {
  THandler() : TFileScheme(false, u"dcef", ICefBrowser(), ICefRequest()) {}
};

// One fixture directory serves the whole suite and is removed, with everything in it, after the
// last test. Every test must therefore use file names the others do not.
class FileSchemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Dir = new TFixtureDir("handler"); }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static TFixtureDir* Dir;
};
TFixtureDir* FileSchemeTest::Dir = nullptr;

}  // namespace

// All files are made before any case runs, because the hidden and system rows need their
// attributes set and the directory rows need sub and hdir to exist.
TEST_F(FileSchemeTest, WhatTheUrlNames) {
  Dir->File("five.txt", "hello");
  Dir->File("a b.txt", "space");
  Dir->File("a+b.txt", "plus");
  Dir->File("100%.dat", "pct");
  Dir->File("\xD6\xD0.txt", "cjk");  // U+4E2D in code page 936
  Dir->File("noext", "");
  Dir->Directory("sub");
  Dir->File("sub\\inner.txt", "in");
  Dir->File("hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
  Dir->File("system.txt", "s", FILE_ATTRIBUTE_SYSTEM);
  Dir->Directory("hdir", FILE_ATTRIBUTE_HIDDEN);
  // Expected paths are the fixture's ANSI path in UTF-16 plus the decoded name; the URL form is
  // what the handler is given.
  const UString p = AnsiToUtf16(Dir->Path());  // ends in '\'
  const UString u = Dir->Url();                // ends in '/'

  struct Case {
    const char* label;
    UString url;
    int status;
    // Empty when the URL itself cannot be decoded (a cut-off escape, malformed UTF-8, no slash
    // after the host), as against a decoded path that names nothing.
    UString path;      // FPath after the request
    std::string body;  // expected body when not empty
  } cases[] = {
      {"plain file", u + u"five.txt", 200, p + u"five.txt", "hello"},
      {"plus is a space", u + u"a+b.txt", 200, p + u"a b.txt", "space"},
      {"%20 is a space", u + u"a%20b.txt", 200, p + u"a b.txt", "space"},
      {"plus reached through %2B", u + u"a%2Bb.txt", 200, p + u"a+b.txt", "plus"},
      {"query cut", u + u"five.txt?v=1", 200, p + u"five.txt", "hello"},
      {"escaped query cut", u + u"five.txt%3Fv=1", 200, p + u"five.txt", "hello"},
      {"double percent", u + u"100%%.dat", 200, p + u"100%.dat", "pct"},
      {"UTF-8 CJK name", u + u"%E4%B8%AD.txt", 200, p + u"\u4E2D.txt", "cjk"},
      {"directory without slash", u + u"sub", 200, p + u"sub\\", ""},
      {"directory with slash", u + u"sub/", 200, p + u"sub\\", ""},
      {"hidden directory is listed", u + u"hdir/", 200, p + u"hdir\\", ""},
      {"hidden file", u + u"hidden.txt", 404, p + u"hidden.txt", ""},
      {"system file", u + u"system.txt", 404, p + u"system.txt", ""},
      {"missing file", u + u"nothing.txt", 404, p + u"nothing.txt", ""},
      {"trailing %4", u + u"five%4", 404, u"", ""},
      {"malformed UTF-8", u + u"%C3%28", 404, u"", ""},
      {"no slash after host", u"dcef://c", 404, u"", ""},
  };
  // A fresh handler for each case, so no state from an earlier request carries into the next.
  for (const auto& c : cases) {
    THandler h;
    h.Prepare(c.url);
    EXPECT_EQ(h.Status(), c.status) << c.label;
    EXPECT_EQ(h.Path(), c.path) << c.label;
    EXPECT_EQ(h.StatusText(), c.status == 200 ? "OK" : "Not found") << c.label;
    const std::string body = ReadAll(h);
    // The advertised length must match what Read actually hands out, for bodies of every status.
    EXPECT_EQ(static_cast<int64_t>(body.size()), h.ResponseLength()) << c.label;
    if (!c.body.empty()) {
      EXPECT_EQ(body, c.body) << c.label;
    }
    // A 404 page carries the requested path as its heading; for the undecodable URLs that heading
    // is empty.
    if (c.status == 404) {
      EXPECT_EQ(h.MimeType(), "text/html") << c.label;
      EXPECT_NE(body.find("<h1>" + Utf16ToUtf8Path(c.path) + "</h1><h2>not found</h2>"), std::string::npos)
          << c.label << ": " << body;
    }
    // A path ending in a backslash marks a directory. Its 200 response is the HTML listing, which
    // starts its script with the escaped location.
    if (c.status == 200 && c.path.back() == '\\') {
      EXPECT_EQ(h.MimeType(), "text/html") << c.label;
      EXPECT_NE(body.find("<script>start(\"" + EscapeScriptText(c.path) + "\");</script>"), std::string::npos)
          << c.label;
    }
    // At the end of the body a read finds nothing and ends the response.
    char b[8];
    int32_t got = -1;
    // ReadResponse returns false and sets got to 0 once the body is used up. got starts at -1, so
    // an untouched value would show.
    EXPECT_FALSE(h.ReadResponse(b, sizeof b, got, ICefSchemeHandlerCallback())) << c.label;
    EXPECT_EQ(got, 0) << c.label;
  }
}

// The URL decodes to a name containing <, >, &, ' and ", none of which may reach the heading
// unescaped.
TEST_F(FileSchemeTest, NotFoundHeadingIsEscaped) {
  THandler h;
  h.Prepare(Dir->Url() + u"%3Cb%3E&'%22.txt");
  EXPECT_EQ(h.Status(), 404);
  const std::string body = ReadAll(h, 4096);
  EXPECT_NE(body.find("&lt;b&gt;&amp;&#39;&quot;.txt</h1>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
}

TEST_F(FileSchemeTest, FileAbove4GiBReportsItsFullLength) {
  // 5 GiB plus 3 bytes is 5368709123, beyond 32 bits; a length kept in 32 bits would come out as
  // 1073741827.
  const int64_t size = (5LL << 30) + 3;
  Dir->SparseFile("huge.bin", size);
  THandler h;
  h.Prepare(Dir->Url() + u"huge.bin");
  ASSERT_EQ(h.Status(), 200);
  EXPECT_EQ(h.ResponseLength(), size);
  // The sparse file reads as zeros. buf starts with a 1, so the check proves the read actually
  // wrote the bytes.
  char buf[16] = {1};
  EXPECT_EQ(h.Read(buf, sizeof buf), 16);
  EXPECT_EQ(std::string(buf, 16), std::string(16, '\0'));
}

TEST_F(FileSchemeTest, LockedFileIsForbiddenWithTheSystemsMessage) {
  const AnsiString path = Dir->File("locked.txt", "secret");
  // Opened with no sharing, the file makes the handler's own open fail with a sharing violation,
  // which must map to 403 rather than 404.
  TFileHandle lock(
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock.Valid());
  THandler h;
  h.Prepare(Dir->Url() + u"locked.txt");
  EXPECT_EQ(h.Status(), 403);
  EXPECT_EQ(h.StatusText(), "Forbidden");
  EXPECT_EQ(h.MimeType(), "text/html");
  const std::string body = ReadAll(h, 4096);
  EXPECT_GT(h.ResponseLength(), 0);
  // The expected text is the system message for that error, HTML-escaped and in UTF-8, as the page
  // puts it in its second heading. The file's content must not appear.
  const UString message = AnsiToUtf16(SystemErrorText(ERROR_SHARING_VIOLATION));
  ASSERT_FALSE(message.empty());
  EXPECT_NE(body.find("<h2>" + Utf16ToUtf8Units(HtmlEscape(message)) + "</h2>"), std::string::npos) << body;
  EXPECT_EQ(body.find("secret"), std::string::npos);
}

TEST_F(FileSchemeTest, CancelEndsTheBodyAndReleasesTheFile) {
  const AnsiString path = Dir->File("cancel.txt", "0123456789");
  THandler h;
  h.Prepare(Dir->Url() + u"cancel.txt");
  ASSERT_EQ(h.Status(), 200);
  char buf[4];
  // After a first read the handler still holds the file open, which the exclusive open below
  // shows.
  ASSERT_EQ(h.Read(buf, 4), 4);
  // While the handler holds the file, it cannot be opened exclusively.
  EXPECT_FALSE(
      TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)).Valid());
  // Cancelling closes the file at once and ends the body. Every later Read returns 0, including
  // the one after the file has been opened again elsewhere.
  h.CancelRequest();
  EXPECT_EQ(h.Read(buf, 4), 0);
  EXPECT_TRUE(
      TFileHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)).Valid());
  EXPECT_EQ(h.Read(buf, 4), 0);
}

TEST(MimeType, FromTheFileTypeRegistry) {
  // The prefix's own classes have a ".pdf" key (without "Content Type"), so the lookup runs
  // against a classes key of the test's own; a key made in HKEY_CLASSES_ROOT then shows the
  // real path.
  TTestClassKeys keys(HKEY_CURRENT_USER, "Software\\VelmoraTestClasses\\");
  // Each extension covers one case of the lookup: a string type, a key without the value, a DWORD
  // value, an empty string, and an extension with a CJK letter.
  keys.Add(".vmtyped", "Content Type", "application/x-velmora-typed");
  keys.Add(".vmbare", nullptr, nullptr);
  keys.AddDword(".vmdword", "Content Type", 7);
  keys.Add(".vmempty", "Content Type", "");
  keys.Add(".vm\xD6\xD0", "Content Type", "application/x-velmora-cjk");  // U+4E2D in code page 936
  // The built-in application/pdf applies only when no .pdf key exists under the given root. Under
  // HKEY_CLASSES_ROOT the prefix's key is found and wins, as the served rows show.
  struct Case {
    const char* label;
    UString path;
    const char* mime;
  } cases[] = {
      {"typed", u"c:\\d\\a.vmtyped", "application/x-velmora-typed"},
      {"upper case", u"c:\\d\\A.VMTYPED", "application/x-velmora-typed"},
      {"two dots", u"c:\\d\\a.b.vmtyped", "application/x-velmora-typed"},
      {"key without Content Type", u"c:\\d\\a.vmbare", "application/octet-stream"},
      {"Content Type not a string", u"c:\\d\\a.vmdword", "application/octet-stream"},
      {"empty Content Type", u"c:\\d\\a.vmempty", "application/octet-stream"},
      {"no key, PDF", u"c:\\d\\a.PDF", "application/pdf"},
      {"no key, pdf", u"c:\\d\\a.pdf", "application/pdf"},
      {"no extension", u"c:\\d\\noext", "application/octet-stream"},
      {"dot before the last separator", u"c:\\d.vmtyped\\noext", "application/octet-stream"},
      {"no key", u"c:\\d\\a.vmnokey", "application/octet-stream"},
      {"CJK extension", u"c:\\d\\a.vm\u4E2D", "application/x-velmora-cjk"},
      // Through the code page this letter would become '?', or a look-alike: another key.
      {"extension with a letter the code page lacks", u"c:\\d\\a.vm\u0E01", "application/octet-stream"},
  };
  // If the Thai letter were squeezed through the code page into '?', the lookup would find this
  // key. The expected octet-stream shows that the lookup keeps the UTF-16 name.
  keys.Add(".vm?", "Content Type", "application/x-velmora-wrong");
  for (const auto& c : cases) EXPECT_EQ(MimeTypeForPath(c.path, keys.Root()), c.mime) << c.label;

  // Through HKEY_CLASSES_ROOT and a real request.
  TTestClassKeys classes(HKEY_CLASSES_ROOT, "");
  classes.Add(".vmserved", "Content Type", "application/x-velmora-served");
  TFixtureDir dir("mime");
  dir.File("t.vmserved", "x");
  dir.File("t.PDF", "x");
  struct Served {
    UString name;
    const char* mime;
  } served[] = {
      {u"t.vmserved", "application/x-velmora-served"},
      {u"t.PDF", "application/octet-stream"},  // the prefix's ".pdf" key opens, without "Content Type"
  };
  // These requests go through Prepare, so the type comes from the handler's normal lookup rather
  // than from a root passed in.
  for (const auto& c : served) {
    THandler h;
    h.Prepare(dir.Url() + c.name);
    EXPECT_EQ(h.Status(), 200);
    EXPECT_EQ(h.MimeType(), c.mime) << c.mime;
  }
}
