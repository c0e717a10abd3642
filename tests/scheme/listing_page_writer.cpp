// Writes dcef:// listing pages for the browser test (listing_in_browser.py), then resolves the
// links the browser made from them through the handler's own URL mapping.
//
// Standard output, binary, in this order:
//   "NAME <key> <hex>\n"      texts the script checks against (hex of their UTF-8)
//   "PAGE <key> <length>\n" followed by exactly <length> bytes of a page
//   "READY\n"
// Then every line read from standard input is a link relative to the fixture directory; for
// each the answer is "RESOLVED <status> <hex of the path, UTF-8> <hex of the body's first
// 64 bytes>\n". The fixture directory is removed when standard input ends.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ceffilescheme.h"
#include "fixture_dir.h"

using namespace velmora;

namespace {
struct THandler : TFileScheme {
  THandler() : TFileScheme(false, u"dcef", ICefBrowser(), ICefRequest()) {}
};

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out.empty() ? "-" : out;
}

void Put(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
}

void PutPage(const std::string& key, const std::string& page) {
  Put("PAGE " + key + " " + std::to_string(page.size()) + "\n");
  Put(page);
}

void PutName(const std::string& key, const UString& text) {
  Put("NAME " + key + " " + Hex(Utf16ToUtf8Path(text)) + "\n");
}

std::string Body(THandler& h) {
  std::string body(static_cast<size_t>(h.ResponseLength()), '\0');
  if (h.Read(body.data(), static_cast<int32_t>(body.size())) != static_cast<int32_t>(body.size()))
    throw std::runtime_error("short body");
  return body;
}

// The fixture's dcef:// URL, each path segment percent-encoded, ending in '/'.
UString EncodedUrl(const std::string& path) {
  std::string url = "dcef://" + path.substr(0, 1) + "/";
  size_t start = 3;
  for (size_t sep; (sep = path.find('\\', start)) != std::string::npos; start = sep + 1)
    url += UrlEncode(AnsiToUtf16(path.substr(start, sep - start))) + "/";
  return AsciiToUtf16(url);
}
}  // namespace

int main() {
  try {
    _setmode(_fileno(stdout), _O_BINARY);
    // The fixture's own name holds characters that a careless page or link would trip over:
    // "$&" is a replacement pattern, ' & ; # % + end strings, links and escapes.
    TFixtureDir dir("page$&';#%+");
    dir.Directory("sub dir");
    dir.Directory("Zed");
    dir.Directory("q'-x-'&amp;;");
    dir.File("b.txt", "12345");
    dir.File("a.txt", std::string(1536, 'x'));
    dir.File("noon.txt", "");
    dir.SetLocalWriteTime("noon.txt", 2024, 3, 5, 12, 0, 0);
    // Names whose links a raw name would break; each file holds its own name.
    for (const char* name :
         {"a+b.txt", "c#d.txt", "100%.txt", "e&f;g.txt", "sp ace.txt", "\xD6\xD0\xCE\xC4.txt"})
      dir.File(name, std::string("file:") + name);
    // Names the code page cannot carry, or carries wrongly: each must be listed whole and its
    // link must open exactly it. These hold "file:" and their name's UTF-8.
    std::vector<UString> wideNames = {
        u"\u00E2.txt",                                      // beside a.txt, its look-alike
        u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22.txt",  // Thai
        u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629.txt",  // Arabic
        u"\U0001F600\U0001F4C1 x.txt",                      // beyond U+FFFF
    };
    // A long CJK name: 83 letters, the most whose UTF-8 the file system below Wine holds.
    UString longName;
    for (int i = 0; i < 83; ++i) longName += static_cast<char16_t>(0x4E00 + i * 7);
    wideNames.push_back(longName + u".txt");
    for (size_t i = 0; i < wideNames.size(); ++i) {
      dir.FileW(wideNames[i], "file:" + Utf16ToUtf8Path(wideNames[i]));
      PutName("wide" + std::to_string(i), wideNames[i]);
    }
    // A directory whose name ends in the byte of '\' in code page 936.
    dir.DirectoryW(u"\u904B");
    dir.FileW(u"\u904B\\inside.txt", "inside");
    const UString base = EncodedUrl(dir.Path());

    // The real directory.
    THandler listing;
    listing.Prepare(base);
    if (listing.Status() != 200) return 2;
    PutName("location", listing.Path());
    PutPage("listing", Body(listing));

    // A location that ends the script if it is not escaped; the system folds the ".." parts,
    // so it still names the fixture directory.
    THandler hostile;
    hostile.Prepare(base +
                    u"x%3C%2Fscript%3E%3Cscript%3Edocument.title%3D%27PWNED%27%3B"
                    u"document.documentElement.setAttribute(%27data-pwned%27%2C1)%3C%2Fscript%3E"
                    u"%5C..%5C..%5C..");
    if (hostile.Status() != 200) return 3;
    PutName("hostile", hostile.Path());
    PutPage("hostile", Body(hostile));

    // The not-found page for a path that carries markup.
    THandler missing;
    missing.Prepare(
        base +
        u"none%3Cscript%3Edocument.documentElement.setAttribute(%27data-pwned%27%2C1)%3C%2Fscript%3E"
        u"%3Cimg%20src%3Dx%20onerror%3D%27document.title%3D1%27%3E%26amp%3B");
    if (missing.Status() != 404) return 5;
    PutName("missing", missing.Path());
    PutPage("missing", Body(missing));

    // Names no Windows directory can hold, which other file systems can: the page the
    // program writes for them, from the same template and script lines.
    const auto pageTemplate = LoadListingTemplate();
    if (!pageTemplate) return 4;
    const UString location = u"c:\\<\\/script>\"'\u2028\r\n\\";
    const std::vector<UString> names = {
        u"</script><script>document.title='PWNED';document.documentElement.setAttribute('data-pwned',1)</"
        u"script>",
        u"q\"uote\\back",
        u"line\u2028para\u2029end\nnl",
        UString(u"ctl\x01\x1F\x7F", 6),
        u"<!--<script>",
        u"&lt;&#x3C;",
        u"what?.txt",
        u"\u00E9\u4E2D",
        u"\U0001F600\u0E01\u0639",
    };
    TMemoryStream synthetic;
    synthetic.Write(*pageTemplate);
    synthetic.Write(StartScript(location));
    for (size_t i = 0; i < names.size(); ++i) {
      PutName("row" + std::to_string(i), names[i]);
      synthetic.Write(TFileInfo(names[i], 1, 0, 0).RowScript("1 B", "d"));
    }
    PutName("synthetic", location);
    PutPage("synthetic", synthetic.Bytes());
    Put("READY\n");
    fflush(stdout);

    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
      std::string link = line;
      while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
      THandler h;
      h.Prepare(base + AsciiToUtf16(link));
      std::string body = Body(h);
      if (body.size() > 64) body.resize(64);
      Put("RESOLVED " + std::to_string(h.Status()) + " " + Hex(Utf16ToUtf8Path(h.Path())) + " " + Hex(body) +
          "\n");
      fflush(stdout);
    }
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
