// Trusts a test CA inside the Wine prefix it runs in, and takes that trust back:
//   trust_ca add CA.der     adds the certificate to the machine's Root store; prints its
//                           SHA-1 thumbprint (upper-case hex)
//   trust_ca remove THUMB   deletes the certificate's registry key from that store
// Removal goes through the registry because the prefix's server keeps the machine's Root store
// open: a removal through crypt32 would not reach the registry, and the next process would
// still trust the CA.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Add(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fprintf(stderr, "trust_ca: cannot read %s\n", path);
    return 2;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (!store) {
    std::fprintf(stderr, "trust_ca: cannot open the Root store (%lu)\n", GetLastError());
    return 2;
  }
  PCCERT_CONTEXT added = nullptr;
  const BOOL ok =
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                       CERT_STORE_ADD_REPLACE_EXISTING, &added);
  if (!ok || !added) {
    std::fprintf(stderr, "trust_ca: cannot add the certificate (%lu)\n", GetLastError());
    CertCloseStore(store, 0);
    return 2;
  }
  BYTE hash[20];
  DWORD size = sizeof(hash);
  if (!CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &size)) size = 0;
  for (DWORD i = 0; i < size; ++i) std::printf("%02X", hash[i]);
  std::printf("\n");
  CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  return size == 20 ? 0 : 2;
}

int Remove(const char* thumbprint) {
  if (std::strlen(thumbprint) != 40 || std::strspn(thumbprint, "0123456789ABCDEF") != 40) {
    std::fprintf(stderr, "trust_ca: not a thumbprint: %s\n", thumbprint);
    return 2;
  }
  const std::string key =
      std::string("Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\") + thumbprint;
  const LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "trust_ca: cannot delete %s (%ld)\n", key.c_str(), rc);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "add") == 0) return Add(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "remove") == 0) return Remove(argv[2]);
  std::fprintf(stderr, "usage: trust_ca add CA.der | trust_ca remove THUMBPRINT\n");
  return 2;
}
