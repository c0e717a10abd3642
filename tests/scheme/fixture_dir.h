// Test fixtures for the dcef:// handler: a scratch directory in the Wine prefix's temp folder
// (removed again with everything in it) and file-type keys under HKCU\Software\Classes.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "uText.h"
#include "uWin32.h"

namespace velmora {

// Removes dir (ending in '\') with everything in it. Wide calls, so that names the code page
// cannot hold are removed too.
inline void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = dir + name;
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(full + L"\\");
      else
        DeleteFileW(full.c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}
inline void RemoveTree(const std::string& dir) {
  // The long-path form, so that paths beyond MAX_PATH inside are removed too.
  const UString wide = u"\\\\?\\" + AnsiToUtf16(dir);
  RemoveTree(std::wstring(wide.begin(), wide.end()));
}

class TFixtureDir {
 public:
  explicit TFixtureDir(const std::string& tag) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    FPath = std::string(temp) + "velmora-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "\\";
    RemoveTree(FPath);
    if (!CreateDirectoryA(FPath.c_str(), nullptr)) RaiseLastError("CreateDirectory " + FPath);
  }
  ~TFixtureDir() { RemoveTree(FPath); }
  TFixtureDir(const TFixtureDir&) = delete;
  TFixtureDir& operator=(const TFixtureDir&) = delete;

  // The directory, ending in '\', and its dcef:// URL, ending in '/'.
  const std::string& Path() const { return FPath; }
  UString Url() const {
    std::string url = "dcef://" + FPath.substr(0, 1) + "/" + FPath.substr(3);
    for (char& c : url)
      if (c == '\\') c = '/';
    return AnsiToUtf16(url);
  }

  std::string File(const std::string& name, const std::string& content, DWORD attrs = 0) {
    const std::string full = FPath + name;
    TFileHandle f(CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) RaiseLastError("CreateFile " + full);
    DWORD done = 0;
    if (!content.empty() &&
        !WriteFile(f.Get(), content.data(), static_cast<DWORD>(content.size()), &done, nullptr))
      RaiseLastError("WriteFile " + full);
    f.Reset();
    SetAttrs(full, attrs);
    return full;
  }
  // The directory in UTF-16, ending in '\'.
  UString PathW() const { return AnsiToUtf16(FPath); }
  // A file named in UTF-16 (for names the code page cannot hold, and paths beyond MAX_PATH:
  // it is made through the long-path form).
  void FileW(const UString& name, const std::string& content = "") {
    const UString full = u"\\\\?\\" + AnsiToUtf16(FPath) + name;
    TFileHandle f(CreateFileW(WStr(full), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) RaiseLastError("CreateFileW " + Utf16ToUtf8Units(name));
    DWORD done = 0;
    if (!content.empty() &&
        !WriteFile(f.Get(), content.data(), static_cast<DWORD>(content.size()), &done, nullptr))
      RaiseLastError("WriteFile");
  }
  void DirectoryW(const UString& name) {
    const UString full = u"\\\\?\\" + AnsiToUtf16(FPath) + name;
    if (!CreateDirectoryW(WStr(full), nullptr)) RaiseLastError("CreateDirectoryW " + Utf16ToUtf8Units(name));
  }
  std::string Directory(const std::string& name, DWORD attrs = 0) {
    const std::string full = FPath + name;
    if (!CreateDirectoryA(full.c_str(), nullptr)) RaiseLastError("CreateDirectory " + full);
    SetAttrs(full, attrs);
    return full;
  }
  // A file of the given size that takes (almost) no disk space.
  std::string SparseFile(const std::string& name, int64_t size) {
    const std::string full = FPath + name;
    TFileHandle f(
        CreateFileA(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) RaiseLastError("CreateFile " + full);
    DWORD done = 0;
    // Not every file system below Wine can mark a file sparse; extending it is enough there.
    DeviceIoControl(f.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr);
    LARGE_INTEGER pos;
    pos.QuadPart = size;
    if (!SetFilePointerEx(f.Get(), pos, nullptr, FILE_BEGIN) || !SetEndOfFile(f.Get()))
      RaiseLastError("SetEndOfFile " + full);
    return full;
  }
  // Sets the last-write time from local calendar fields.
  void SetLocalWriteTime(const std::string& name, WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    const std::string full = FPath + name;
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    FILETIME local, utc;
    SystemTimeToFileTime(&st, &local);
    LocalFileTimeToFileTime(&local, &utc);
    const DWORD attrs = GetFileAttributesA(full.c_str());
    const DWORD flags = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? FILE_FLAG_BACKUP_SEMANTICS : 0;
    TFileHandle f(CreateFileA(full.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, flags, nullptr));
    if (!f || !SetFileTime(f.Get(), nullptr, nullptr, &utc)) RaiseLastError("SetFileTime " + full);
  }

 private:
  static void SetAttrs(const std::string& full, DWORD attrs) {
    if (attrs == 0) return;
    if (!SetFileAttributesA(full.c_str(), attrs)) RaiseLastError("SetFileAttributes " + full);
    if ((GetFileAttributesA(full.c_str()) & attrs) != attrs)
      throw std::runtime_error("the file system below Wine cannot keep attributes of " + full);
  }
  std::string FPath;
};

// File-type keys for the test under parent\prefix (prefix empty or ending in '\'); removed
// again at the end, with the prefix key when the test created it.
class TTestClassKeys {
 public:
  TTestClassKeys(HKEY parent, std::string prefix) : FParent(parent), FPrefix(std::move(prefix)) {
    if (FPrefix.empty()) return;
    HKEY raw = nullptr;
    DWORD disposition = 0;
    RegCreateKeyExA(FParent, FPrefix.substr(0, FPrefix.size() - 1).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &raw, &disposition);
    FRoot.Reset(raw);
    FOwnsRoot = disposition == REG_CREATED_NEW_KEY;
  }
  ~TTestClassKeys() {
    for (const auto& k : FKeys) RegDeleteKeyA(FParent, k.c_str());
    FRoot.Reset();
    if (FOwnsRoot) RegDeleteKeyA(FParent, FPrefix.substr(0, FPrefix.size() - 1).c_str());
  }
  HKEY Root() const { return FPrefix.empty() ? FParent : FRoot.Get(); }
  void Add(const std::string& ext, const char* name, const char* value) {
    TRegKey key = Create(ext);
    if (name)
      RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>(strlen(value) + 1));
  }
  void AddDword(const std::string& ext, const char* name, DWORD value) {
    TRegKey key = Create(ext);
    RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }

 private:
  TRegKey Create(const std::string& ext) {
    const std::string path = FPrefix + ext;
    HKEY raw = nullptr;
    if (RegCreateKeyExA(FParent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr) !=
        ERROR_SUCCESS)
      throw std::runtime_error("cannot create " + path);
    FKeys.push_back(path);
    return TRegKey(raw);
  }
  HKEY FParent;
  std::string FPrefix;
  TRegKey FRoot;
  bool FOwnsRoot = false;
  std::vector<std::string> FKeys;
};

}  // namespace velmora
