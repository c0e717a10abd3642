// Installer test helpers: releases, the per-user installation and the installer's commands.
#include "uInstallerTest.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>

#include "uE2E.h"

namespace installer {

// Helpers that drive and inspect the per-user installation. Run starts a command line and waits
// for its exit code; InstallSilently and UninstallSilently build msiexec commands on it, the
// uninstall taking its command from the Apps-and-features entry that the install wrote under
// KUninstallKey in HKEY_CURRENT_USER. RemoveAnyInstallation combines both with a forced folder
// delete to reset the machine between tests. The other readers return what tests compare: registry
// values, the shortcut's target and folder, a file's version and the sorted file list of a folder.
const char* const KUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora";

TRelease OldRelease() {
  return {std::string(VELMORA_INSTALLER_RELEASES) + "\\old", "1.0.0.0"};
}
TRelease NewRelease() {
  return {std::string(VELMORA_INSTALLER_RELEASES) + "\\new", "1.1.0.0"};
}

// The buffer starts zeroed and the result is not checked, so a failed lookup yields an empty
// string.
static std::string Folder(int csidl) {
  char path[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::string InstallDir() {
  return Folder(CSIDL_LOCAL_APPDATA) + "\\Programs\\Velmora";
}
std::string ShortcutPath() {
  return Folder(CSIDL_PROGRAMS) + "\\Velmora.lnk";
}

// Returns the process's exit code, or -1 when it cannot start; on timeout the process is killed
// and -1 is returned because code keeps its initial value.
int Run(const std::string& commandLine, DWORD timeoutMs) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA may write into the command line buffer, so it gets a modifiable copy.
  std::string cmd = commandLine;
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    // The bounded wait lets the killed process end before its handles are closed.
    WaitForSingleObject(pi.hProcess, 10000);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// The MSI path is quoted so folders with spaces work, and /qn runs with no user interface.
int InstallSilently(const TRelease& release) {
  return Run("msiexec.exe /i \"" + release.Msi() + "\" /qn");
}

int UninstallSilently() {
  // Uses the command the install itself recorded, so it removes whichever product code is
  // registered; with no entry it returns -1 without running anything.
  std::string quiet = UninstallValue("QuietUninstallString");
  if (quiet.empty()) return -1;
  return Run(quiet);
}

// Deletes depth-first, clearing attributes such as read-only before each delete; failures are
// ignored, and the folder itself goes last once it is empty.
static void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string full = dir + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

void RemoveAnyInstallation() {
  // msiexec runs first so Windows Installer forgets the product, then anything it left, such as
  // user files, is deleted.
  if (UninstallEntryExists()) UninstallSilently();
  RemoveTree(InstallDir());
}

std::string UninstallValue(const std::string& name) {
  char buf[2048] = {};
  DWORD size = sizeof buf, type = 0;
  // Accepts a string or a DWORD; a missing value, or one over 2048 bytes, gives an empty string.
  if (RegGetValueA(HKEY_CURRENT_USER, KUninstallKey, name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                   buf, &size) != ERROR_SUCCESS)
    return "";
  // DWORD values such as EstimatedSize come back as decimal text.
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(buf));
  return buf;
}

bool UninstallEntryExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, KUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::vector<std::string> VelmoraEntries() {
  std::vector<std::string> found;
  HKEY root;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ,
                    &root) != ERROR_SUCCESS)
    return found;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExA overwrites len with the name's length, so it is reset for each key; the loop
    // ends at the first failure, normally when no keys are left.
    DWORD len = sizeof name;
    if (RegEnumKeyExA(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    char display[256] = {};
    DWORD size = sizeof display;
    if (RegGetValueA(root, name, "DisplayName", RRF_RT_REG_SZ, nullptr, display, &size) == ERROR_SUCCESS &&
        std::string(display) == "Velmora")
      found.push_back(name);
  }
  RegCloseKey(root);
  return found;
}

TShortcut ReadShortcut(const std::string& path) {
  TShortcut out;
  // Paired with the CoUninitialize at the end, so each call starts and stops COM on its thread.
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // Widens each byte to one wide character, which keeps ASCII paths as they are.
      std::wstring wide(path.begin(), path.end());
      if (SUCCEEDED(file->Load(wide.c_str(), STGM_READ))) {
        char buf[MAX_PATH] = {};
        // Found is set as soon as the file loads, even if reading the target or the folder then
        // fails.
        out.Found = true;
        // SLGP_RAWPATH returns the stored path without expanding environment variables.
        if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) out.Target = buf;
        buf[0] = 0;
        if (SUCCEEDED(link->GetWorkingDirectory(buf, MAX_PATH))) out.WorkingDir = buf;
      }
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return out;
}

std::string FileVersionOf(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (!size) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &len) || !info) return "";
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
         "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

// rel is the path below the top folder; folders add no entry of their own, so empty folders do not
// appear.
static void Collect(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    std::string sub = rel.empty() ? name : rel + "\\" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Collect(dir + "\\" + name, sub, out);
    else
      out.push_back(sub);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  Collect(dir, "", out);
  // Ordinal sort puts uppercase before lowercase, so "Velmora.exe" comes before "libcef.dll", as
  // the tests' expected lists assume.
  std::sort(out.begin(), out.end());
  return out;
}

bool DirectoryExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // A missing path gives INVALID_FILE_ATTRIBUTES and so false.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace installer
