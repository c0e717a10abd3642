// Writes the update reader's fuzz seeds into a directory: signed and unsigned images of both
// header kinds, a signature on its own and a certificate on its own, all a few KiB at most.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "uPeFixture.h"

using namespace velmora;
using namespace velmora::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  if (error) {
    std::fprintf(stderr, "cannot make %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  const TPeFixture signed256 = MakePe({.Sign = TDigestAlg::Sha256});
  const struct {
    const char* Name;
    std::string Bytes;
  } seeds[] = {
      {"pe32_sha256.exe", signed256.Bytes},
      {"pe32plus_sha1.exe", MakePe({.Plus = true, .Sign = TDigestAlg::Sha1}).Bytes},
      {"pe32_unsigned.exe", MakePe().Bytes},
      {"pe32_names.exe", MakePe({.VersionChildren = MakeStringFileInfo(
                                     {{u"OriginalFilename", u"Velmora.exe"}, {u"ProductName", u"Velmora"}})})
                             .Bytes},
      {"pe32plus_noversion.exe", MakePe({.Plus = true, .Version = 0}).Bytes},
      {"signeddata.der", signed256.Blob},
      {"certificate.der", MakeCertificate(MakeKeyInfo("seed key"))},
  };
  for (const auto& seed : seeds) {
    const std::string path = std::string(argv[1]) + "/" + seed.Name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(seed.Bytes.data(), static_cast<std::streamsize>(seed.Bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
