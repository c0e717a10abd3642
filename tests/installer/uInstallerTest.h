// Installer test helpers: the releases made at test time, the per-user installation (its
// folder, shortcut and Apps-and-features entry), and running the installer as a user would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace installer {

// A release made by make_releases.sh: "old" (1.0.0.0) or "new" (1.1.0.0).
struct TRelease {
  std::string Dir;  // the release's dist folder
  std::string Version;
  std::string Msi() const { return Dir + "\\Velmora-" + Version + ".msi"; }
  std::string Program() const { return Dir + "\\Velmora\\Velmora.exe"; }
  std::string Engine() const { return Dir + "\\Velmora\\libcef.dll"; }
};
TRelease OldRelease();
TRelease NewRelease();

std::string InstallDir();                // %LOCALAPPDATA%\Programs\Velmora
std::string ShortcutPath();              // the Start-menu shortcut
extern const char* const KUninstallKey;  // under HKCU

// Runs a command line and waits for it; returns its exit code, or -1 when it did not start or
// did not end in time (it is then ended).
int Run(const std::string& commandLine, DWORD timeoutMs = 180000);
// msiexec /i FILE /qn
int InstallSilently(const TRelease& release);
// Runs the entry's QuietUninstallString, as deployment tools do.
int UninstallSilently();
// Leaves no installation behind from an earlier test: uninstalls what is registered and
// removes the folder.
void RemoveAnyInstallation();

// The entry's value, or "" when it is missing; for DWORD values their decimal text.
std::string UninstallValue(const std::string& name);
bool UninstallEntryExists();
// The names of the HKCU uninstall entries whose DisplayName is Velmora.
std::vector<std::string> VelmoraEntries();

struct TShortcut {
  bool Found = false;
  std::string Target, WorkingDir;
};
TShortcut ReadShortcut(const std::string& path);

// The file version in the version resource (a.b.c.d), or "" without one.
std::string FileVersionOf(const std::string& path);
// Every file under dir, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& dir);
bool DirectoryExists(const std::string& path);

}  // namespace installer
