// Writes the dcef:// listing page of a small fixture directory to standard output, for the
// browser test (listing_in_browser.py). The fixture's path goes to standard error as
// "FIXTURE_PATH=<path>". The fixture is removed again before the program ends.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "ceffilescheme.h"
#include "fixture_dir.h"

using namespace velmora;

namespace {
struct THandler : TFileScheme {
  THandler() : TFileScheme(false, u"dcef", ICefBrowser(), ICefRequest()) {}
};
}  // namespace

int main() {
  try {
    TFixtureDir dir("page$&");  // "$&" would be a replacement pattern in a careless start()
    dir.Directory("sub dir");
    dir.Directory("Zed");
    dir.File("b.txt", "12345");
    dir.File("a.txt", std::string(1536, 'x'));
    dir.File("noon.txt", "");
    dir.SetLocalWriteTime("noon.txt", 2024, 3, 5, 12, 0, 0);

    THandler h;
    h.Prepare(dir.Url());
    if (h.Status() != 200) return 2;
    std::string body(static_cast<size_t>(h.ResponseLength()), '\0');
    if (h.Read(body.data(), static_cast<int32_t>(body.size())) != static_cast<int32_t>(body.size())) return 3;

    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(body.data(), 1, body.size(), stdout);
    fflush(stdout);
    fprintf(stderr, "FIXTURE_PATH=%s\n", dir.Path().c_str());
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
