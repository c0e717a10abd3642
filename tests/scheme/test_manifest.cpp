// The program's manifest, as Windows reads it from Velmora.exe: long paths are declared, so
// that on a system that allows them the plain file calls take paths beyond MAX_PATH too.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

namespace {
std::string ProgramPath() {
  // The build's own path, seen from Wine through drive Z:.
  std::string path = "Z:" VELMORA_PROGRAM_PATH;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}
}  // namespace

TEST(ProgramManifest, DeclaresLongPathAwareness) {
  const std::string exe = ProgramPath();
  HMODULE module =
      LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << exe << ": " << GetLastError();
  // The loader reads the process's manifest from resource 1 of type RT_MANIFEST (24).
  HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(res, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, res)));
  ASSERT_NE(bytes, nullptr);
  const std::string manifest(bytes, SizeofResource(module, res));
  FreeLibrary(module);
  // Windows honours the element only in its own namespace, inside the application's
  // windowsSettings, with the value true.
  static const std::regex declared(
      R"re(<asmv3:application>\s*<asmv3:windowsSettings[^>]*>(?:(?!</asmv3:windowsSettings>)[\s\S])*)re"
      R"re(<longPathAware xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings">\s*true\s*</longPathAware>)re");
  EXPECT_TRUE(std::regex_search(manifest, declared)) << manifest;
}
