// Local paths for the wide file-system calls, and the thread's quiet error mode.
#include "uLocalPath.h"

namespace velmora {

namespace {
constexpr char16_t kLongPrefix[] = u"\\\\?\\";

// "x:\" at the start: a drive letter, its colon and the root's separator.
bool StartsWithDriveRoot(const UString& path) {
  if (path.size() < 3) return false;
  const char16_t d = path[0];
  return ((d >= u'a' && d <= u'z') || (d >= u'A' && d <= u'Z')) && path[1] == u':' && path[2] == u'\\';
}

UString FullPathName(const UString& path) {
  // The wide call has no MAX_PATH limit; the size it asks for includes the NUL. Only paths
  // from a drive's root come here, so the process's current directory, which another thread
  // may change meanwhile, plays no part.
  UString full(MAX_PATH, u'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = GetFullPathNameW(WStr(path), static_cast<DWORD>(full.size()),
                                     reinterpret_cast<wchar_t*>(full.data()), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.assign(n, u'\0');
  }
  return {};
}
}  // namespace

std::optional<UString> FileSystemPath(const UString& path) {
  // Checked before folding too: a server share or a device given as the host must not even
  // be folded against the current directory, whose drive would then be served.
  if (!StartsWithDriveRoot(path)) return std::nullopt;
  const UString full = FullPathName(path);
  // After folding a drive path stays on its drive; a legacy device name (CON, NUL) can turn
  // it into "\\.\CON", which is not a file.
  if (!StartsWithDriveRoot(full)) return std::nullopt;
  if (full.find_first_of(u"*?<>\"") != UString::npos) return std::nullopt;
  return kLongPrefix + full;
}

UString WithoutTrailingSeparator(const UString& systemPath) {
  const size_t root = (sizeof kLongPrefix / sizeof kLongPrefix[0] - 1) + 3;  // "\\?\c:\"
  if (systemPath.size() > root && systemPath.back() == u'\\')
    return systemPath.substr(0, systemPath.size() - 1);
  return systemPath;
}

TQuietDriveErrors::TQuietDriveErrors() {
  FSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | GetThreadErrorMode(), &FPrevious) != FALSE;
}

TQuietDriveErrors::~TQuietDriveErrors() {
  if (FSet) SetThreadErrorMode(FPrevious, nullptr);
}

}  // namespace velmora
