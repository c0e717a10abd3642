// System libraries deferred to their first use: the program's own import table names none of
// them, the first call through an import slot binds it to the library, and the libraries come
// from the system folder only.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "uDeferredLibs.h"

using namespace velmora;

namespace {

// The names of the libraries in a PE file's import directory (lower case), read from the file.
std::set<std::string> ImportedLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(IMAGE_DOS_HEADER)) return names;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  const size_t ntAt = static_cast<size_t>(dos->e_lfanew);
  if (ntAt + sizeof(IMAGE_NT_HEADERS32) > image.size()) return names;
  const auto* file = reinterpret_cast<const IMAGE_FILE_HEADER*>(image.data() + ntAt + 4);
  const char* optional = image.data() + ntAt + 4 + sizeof(IMAGE_FILE_HEADER);
  const WORD magic = *reinterpret_cast<const WORD*>(optional);
  const IMAGE_DATA_DIRECTORY dir = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC
                                       ? reinterpret_cast<const IMAGE_OPTIONAL_HEADER64*>(optional)
                                             ->DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT]
                                       : reinterpret_cast<const IMAGE_OPTIONAL_HEADER32*>(optional)
                                             ->DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(optional + file->SizeOfOptionalHeader);
  auto offsetOf = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < file->NumberOfSections; ++i) {
      const auto& s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return image.size();
  };
  for (size_t at = offsetOf(dir.VirtualAddress); at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image.size();
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + at);
    if (d->Name == 0) break;
    const size_t nameAt = offsetOf(d->Name);
    if (nameAt >= image.size()) break;
    std::string name(image.c_str() + nameAt);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

bool InModule(const void* address, const char* moduleName) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<const char*>(address), &module))
    return false;
  return module == GetModuleHandleA(moduleName);
}

}  // namespace

TEST(DeferredLibraries, TheProgramLoadsNoneOfThemAtStart) {
  const std::set<std::string> imports = ImportedLibraries("Z:" VELMORA_PROGRAM_PATH);
  // The socket library is loaded at start on purpose: it shows that the table was read.
  ASSERT_TRUE(imports.count("ws2_32.dll")) << "the import table of Velmora.exe was not read";
  for (const char* deferred : {"secur32.dll", "crypt32.dll", "wintrust.dll", "wininet.dll", "winhttp.dll"})
    EXPECT_FALSE(imports.count(deferred)) << deferred << " is loaded when the program starts";
}

TEST(DeferredLibraries, TheFirstCallBindsTheSlotToTheLibrary) {
  // Nothing in this test program has called into CryptoAPI yet: the slot leads to the stub.
  ASSERT_EQ(GetModuleHandleA("crypt32.dll"), nullptr) << "crypt32.dll was loaded before its first call";
  const void* before = reinterpret_cast<const void*>(&CertOpenStore);
  EXPECT_TRUE(InModule(before, nullptr)) << "the slot does not lead to the program's own stub";
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_NE(store, nullptr) << "the first call did not reach the library";
  EXPECT_TRUE(CertCloseStore(store, 0));
  const void* after = reinterpret_cast<const void*>(&CertOpenStore);
  EXPECT_TRUE(InModule(after, "crypt32.dll")) << "the slot was not bound to crypt32.dll";
}

TEST(DeferredLibraries, OnlyTheSystemFolderIsSearched) {
  // A copy of a system library beside the program, under a name the system folder lacks: an
  // ordinary load would take it, a deferred one must not.
  char system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string beside(self);
  beside = beside.substr(0, beside.find_last_of('\\') + 1) + "velmora_decoy.dll";
  ASSERT_TRUE(CopyFileA((std::string(system) + "\\version.dll").c_str(), beside.c_str(), FALSE));
  EXPECT_FALSE(LoadDeferredLibrary("velmora_decoy.dll"));
  EXPECT_EQ(GetModuleHandleA("velmora_decoy.dll"), nullptr);
  EXPECT_TRUE(LoadDeferredLibrary("version.dll"));
  EXPECT_FALSE(LoadDeferredLibrary("velmora_no_such_library.dll"));
  DeleteFileA(beside.c_str());
}
