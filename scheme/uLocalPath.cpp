// Local paths for the wide file-system calls, and the thread's quiet error mode.
#include "uLocalPath.h"

#include <vector>

namespace velmora {

namespace {
constexpr char16_t kLongPrefix[] = u"\\\\?\\";

// "x:\" at the start: a drive letter, its colon and the root's separator.
bool StartsWithDriveRoot(const UString& path) {
  if (path.size() < 3) return false;
  const char16_t d = path[0];
  return ((d >= u'a' && d <= u'z') || (d >= u'A' && d <= u'Z')) && path[1] == u':' && path[2] == u'\\';
}

// The path from a drive's root with "." and ".." folded and separators made single '\',
// every other character of every name kept exactly as written. The system's own folding
// (GetFullPathNameW) also strips dots and spaces from the end of the last name, so "a.txt."
// and "a.txt " would open "a.txt", and an entry whose name really ends that way could not be
// reached at all. ".." stops at the root. The result keeps a trailing '\' when the path had
// one; the root is always "x:\".
UString FoldDrivePath(const UString& path) {
  std::vector<UString> names;
  size_t at = 3;  // after "x:\"
  while (at <= path.size()) {
    size_t end = path.find_first_of(u"\\/", at);
    if (end == UString::npos) end = path.size();
    const UString name = path.substr(at, end - at);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  UString folded = path.substr(0, 2) + u"\\";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) folded += u'\\';
    folded += names[i];
  }
  const char16_t last = path.back();
  if (!names.empty() && (last == u'\\' || last == u'/')) folded += u'\\';
  return folded;
}
}  // namespace

std::optional<UString> FileSystemPath(const UString& path) {
  // Only paths from a drive's root: a server share or a device given as the host is no local
  // disk, and a drive-relative path would depend on the process's current directory.
  if (!StartsWithDriveRoot(path)) return std::nullopt;
  // The long-path form below hands every name to the file system as it is, so a device name
  // (CON, NUL) is just a name there, and the folded path cannot leave its drive.
  const UString full = FoldDrivePath(path);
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
