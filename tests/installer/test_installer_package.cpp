// The per-user installer as an administrator deploys it: silent install (files, Start-menu
// shortcut, Apps-and-features entry), upgrade in place over an older release, a refused
// downgrade, and a silent uninstall that takes what it installed and the cache, and leaves
// the user's own files alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <msi.h>

#include "uE2E.h"
#include "uInstallerTest.h"

namespace {

using namespace installer;
using e2e::FileExists;
using e2e::ReadFileBytes;
using e2e::WriteFileBytes;

// Each test starts with no installation. SetUp checks that the older release's MSI was built,
// uninstalls whatever is present and confirms the Apps-and-features entry is gone, and TearDown
// removes it again so no install carries over to the next test. The tests run msiexec through
// InstallSilently and UninstallSilently, then check the install folder, the Start-menu shortcut
// and the uninstall registry values through the installer helpers. ProductCodeIn pulls the product
// code out of the entry's UninstallString so each product can be queried from Windows Installer by
// its code.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty read means the MSI is missing, and no check below would then mean anything.
    ASSERT_FALSE(ReadFileBytes(OldRelease().Msi()).empty()) << "the release fixture did not run";
    RemoveAnyInstallation();
    ASSERT_FALSE(UninstallEntryExists());
  }
  void TearDown() override { RemoveAnyInstallation(); }
};

// Returns the text from the first '{' through the first '}', braces included, or empty when either
// brace is absent; for "MsiExec.exe /X{...}" that is the braced GUID.
std::string ProductCodeIn(const std::string& uninstallString) {
  size_t open = uninstallString.find('{'), close = uninstallString.find('}');
  if (open == std::string::npos || close == std::string::npos) return "";
  return uninstallString.substr(open, close - open + 1);
}

TEST_F(Package, SilentInstallPlacesFilesShortcutAndEntry) {
  const TRelease release = OldRelease();
  ASSERT_EQ(InstallSilently(release), 0);
  const std::string dir = InstallDir();

  // FilesUnder returns sorted relative paths, so this demands exactly these two files in that
  // order and nothing else.
  EXPECT_EQ(FilesUnder(dir), (std::vector<std::string>{"Velmora.exe", "libcef.dll"}));
  // Whole contents are compared as byte strings, so any differing byte fails.
  EXPECT_TRUE(ReadFileBytes(dir + "\\Velmora.exe") == ReadFileBytes(release.Program()))
      << "Velmora.exe differs";
  EXPECT_TRUE(ReadFileBytes(dir + "\\libcef.dll") == ReadFileBytes(release.Engine())) << "libcef.dll differs";
  EXPECT_EQ(FileVersionOf(dir + "\\Velmora.exe"), "1.0.0.0");

  TShortcut shortcut = ReadShortcut(ShortcutPath());
  ASSERT_TRUE(shortcut.Found) << ShortcutPath();
  // Windows paths ignore case, so the shortcut's target only has to match the folder apart from
  // case.
  EXPECT_EQ(_stricmp(shortcut.Target.c_str(), (dir + "\\Velmora.exe").c_str()), 0) << shortcut.Target;
  // The installer writes folders with a closing backslash.
  std::string workingDir = shortcut.WorkingDir;
  if (!workingDir.empty() && workingDir.back() == '\\') workingDir.pop_back();
  EXPECT_EQ(_stricmp(workingDir.c_str(), dir.c_str()), 0) << shortcut.WorkingDir;

  const std::string code = ProductCodeIn(UninstallValue("UninstallString"));
  // A braced GUID is 38 characters (32 hex digits, four hyphens, two braces); an empty code from a
  // missing brace stops the test here before the values are compared.
  ASSERT_EQ(code.size(), 38u) << UninstallValue("UninstallString");
  struct TValue {
    const char* Name;
    std::string Expected;
  } values[] = {
      {"DisplayName", "Velmora"},
      {"DisplayVersion", "1.0.0.0"},
      {"Publisher", "Velmora"},
      {"DisplayIcon", dir + "\\Velmora.exe,0"},
      {"InstallLocation", dir + "\\"},
      {"UninstallString", "MsiExec.exe /X" + code},
      {"QuietUninstallString", "MsiExec.exe /X" + code + " /qn"},
      {"NoModify", "1"},
  };
  for (const auto& v : values) EXPECT_EQ(UninstallValue(v.Name), v.Expected) << v.Name;
  // The size in KiB of what was installed.
  const double installedKb =
      (ReadFileBytes(release.Program()).size() + ReadFileBytes(release.Engine()).size()) / 1024.0;
  // EstimatedSize is a DWORD, which UninstallValue returns as decimal text; the leading "0" lets
  // stod parse "0" instead of throwing when the value is missing, and leaves "0123" as 123.
  const double shownKb = std::stod("0" + UninstallValue("EstimatedSize"));
  // Files of 1,500,000 and 500,000 bytes make 1953.1 KiB, so a shown size from 1953.1 to 1955.1
  // passes; the two KiB of slack allow for rounding up.
  EXPECT_GE(shownKb, installedKb);
  EXPECT_LE(shownKb, installedKb + 2);
  EXPECT_EQ(MsiQueryProductStateA(code.c_str()), INSTALLSTATE_DEFAULT);
  // VelmoraEntries lists every uninstall key whose DisplayName is Velmora, so a second entry left
  // by any install would fail here.
  EXPECT_EQ(VelmoraEntries(), std::vector<std::string>{"Velmora"}) << "one entry under Apps and features";
}

TEST_F(Package, UpgradeReplacesTheOlderReleaseInPlace) {
  const TRelease older = OldRelease(), newer = NewRelease();
  ASSERT_EQ(InstallSilently(older), 0);
  const std::string olderCode = ProductCodeIn(UninstallValue("UninstallString"));
  const std::string dir = InstallDir();
  // A file the installer did not lay down, to show that the upgrade leaves it in place.
  ASSERT_TRUE(WriteFileBytes(dir + "\\notes.txt", "mine"));

  ASSERT_EQ(InstallSilently(newer), 0);
  EXPECT_TRUE(ReadFileBytes(dir + "\\Velmora.exe") == ReadFileBytes(newer.Program()))
      << "Velmora.exe not replaced";
  EXPECT_EQ(FileVersionOf(dir + "\\Velmora.exe"), "1.1.0.0");
  EXPECT_EQ(FilesUnder(dir), (std::vector<std::string>{"Velmora.exe", "libcef.dll", "notes.txt"}));
  EXPECT_EQ(ReadFileBytes(dir + "\\notes.txt"), "mine");
  EXPECT_EQ(UninstallValue("DisplayVersion"), "1.1.0.0");
  const std::string newerCode = ProductCodeIn(UninstallValue("UninstallString"));
  // The newer release registers under its own product code, and the older code must no longer be
  // installed, which shows the upgrade removed it rather than installing beside it.
  EXPECT_NE(newerCode, olderCode);
  EXPECT_EQ(MsiQueryProductStateA(newerCode.c_str()), INSTALLSTATE_DEFAULT);
  EXPECT_NE(MsiQueryProductStateA(olderCode.c_str()), INSTALLSTATE_DEFAULT)
      << "the older release is still registered";
  EXPECT_EQ(VelmoraEntries(), std::vector<std::string>{"Velmora"});
  EXPECT_TRUE(ReadShortcut(ShortcutPath()).Found);

  // The older release over the newer one is refused and changes nothing.
  EXPECT_NE(InstallSilently(older), 0);
  // The refused downgrade attempted just above must leave the newer program's bytes untouched.
  EXPECT_TRUE(ReadFileBytes(dir + "\\Velmora.exe") == ReadFileBytes(newer.Program())) << "downgraded";
  EXPECT_EQ(UninstallValue("DisplayVersion"), "1.1.0.0");
  EXPECT_EQ(MsiQueryProductStateA(newerCode.c_str()), INSTALLSTATE_DEFAULT);
}

// A file the test writes into the installation, and whether the uninstall must leave it.
struct TLeftover {
  const char* Path;  // relative to the installation folder
  bool Kept;
};

// FolderKept is true only in the case where some user file stays, since the folder cannot go while
// it still holds files.
struct TUninstallCase {
  const char* Label;
  std::vector<TLeftover> Files;  // made after the install, as the program or the user would
  bool FolderKept;
};

TEST_F(Package, SilentUninstallTakesWhatItInstalledAndTheCache) {
  // The cases cover an empty folder, files of the program's own that must all go, and user files
  // mixed with program files where only the user's stay.
  const TUninstallCase cases[] = {
      {"nothing added", {}, false},
      {"the program's cache and the self-update's previous executable",
       {{"cache\\Cookies", false},
        {"cache\\Local Storage\\leveldb\\000003.log", false},
        {"Velmora.old.exe", false}},
       false},
      {"files of the user's own beside the program's",
       {{"notes.txt", true},
        {"exports\\report.csv", true},
        {"cache\\index", false},
        {"Velmora.old.exe", false}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case installs from scratch, since the previous case ended by uninstalling.
    RemoveAnyInstallation();
    ASSERT_EQ(InstallSilently(OldRelease()), 0);
    const std::string dir = InstallDir();
    for (const auto& f : c.Files) {
      std::string path = dir + "\\" + f.Path;
      // Creates each parent folder below the installation folder, searching only past the folder's
      // own path; for "cache\\Local Storage\\leveldb\\000003.log" it makes cache, then
      // cache\\Local Storage, then cache\\Local Storage\\leveldb, ignoring failures for folders
      // that already exist.
      for (size_t at = path.find('\\', dir.size() + 1); at != std::string::npos; at = path.find('\\', at + 1))
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
      // Each file holds its own relative path as content, so a kept file can be checked to be
      // unchanged.
      ASSERT_TRUE(WriteFileBytes(path, f.Path)) << path;
    }

    ASSERT_EQ(UninstallSilently(), 0);
    for (const auto& f : c.Files) EXPECT_EQ(FileExists(dir + "\\" + f.Path), f.Kept) << f.Path;
    for (const auto& f : c.Files)
      if (f.Kept) {
        EXPECT_EQ(ReadFileBytes(dir + "\\" + f.Path), f.Path) << f.Path;
      }
    EXPECT_FALSE(FileExists(dir + "\\Velmora.exe"));
    EXPECT_FALSE(FileExists(dir + "\\libcef.dll"));
    // The whole cache folder must go, not only the files the test put in it.
    EXPECT_FALSE(DirectoryExists(dir + "\\cache"));
    EXPECT_EQ(DirectoryExists(dir), c.FolderKept);
    EXPECT_FALSE(FileExists(ShortcutPath()));
    EXPECT_FALSE(UninstallEntryExists());
    HKEY key;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora", 0, KEY_READ, &key), ERROR_SUCCESS)
        << "the installer's registry key is left";
  }
}

}  // namespace
