// The local paths that dcef:// URLs name, in the form the wide file-system calls take, and the
// quiet mode those calls run in. Windows only; any thread.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <optional>

#include "uText.h"

namespace velmora {

// The form of a local path that the file-system calls are given: the full path, with "." and
// ".." folded (never above the drive's root), '/' read as '\' and repeated separators merged,
// in the long-path form "\\?\c:\...". Every other character of a name stays as written, dots
// and spaces at its end included, and the long-path form hands it to the file system so:
// it reaches paths beyond MAX_PATH, names no device (CON, NUL) and is not rewritten by the
// system. A trailing '\' is kept.
// No value when the path is not on a drive, before or after folding (a host that is not one
// letter, a server share, a device), or when what reaches the system holds a wildcard
// ('*', '?', '<', '>', '"'), which would let the search match entries of other names.
std::optional<UString> FileSystemPath(const UString& path);

// The same without a trailing '\', except at a drive's root, for calls that name the
// directory itself rather than search in it.
UString WithoutTrailingSeparator(const UString& systemPath);

// While it lives, the calling thread's system error boxes are off (SEM_FAILCRITICALERRORS):
// asking for an empty removable drive fails at once instead of showing "no disk" and waiting
// for the user. Only this thread is touched, so other threads keep their own mode; the
// previous mode comes back at the end.
class TQuietDriveErrors {
 public:
  TQuietDriveErrors();
  ~TQuietDriveErrors();
  TQuietDriveErrors(const TQuietDriveErrors&) = delete;
  TQuietDriveErrors& operator=(const TQuietDriveErrors&) = delete;

 private:
  DWORD FPrevious = 0;
  bool FSet = false;
};

}  // namespace velmora

#endif  // _WIN32
