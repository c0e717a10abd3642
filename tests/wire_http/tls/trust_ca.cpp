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

const char* const kRootCertificates = "Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";

// The prefix keeps the machine's stores apart for 32-bit and 64-bit programs (two registry
// views): the certificate's key is copied into both, so that either kind of program trusts it.
bool MirrorIntoBothViews(const std::string& thumbprint) {
  const std::string key = kRootCertificates + thumbprint;
  HKEY own = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &own) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  std::vector<BYTE> blob;
  bool ok = RegQueryValueExA(own, "Blob", nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    blob.resize(size);
    ok = RegQueryValueExA(own, "Blob", nullptr, &type, blob.data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(own);
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY other = nullptr;
    ok = ok &&
         RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &other,
                         nullptr) == ERROR_SUCCESS &&
         RegSetValueExA(other, "Blob", 0, type, blob.data(), size) == ERROR_SUCCESS;
    if (other) RegCloseKey(other);
  }
  return ok;
}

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
  CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  if (size != 20) return 2;
  std::string thumbprint;
  char digits[3];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", hash[i]);
    thumbprint += digits;
  }
  std::printf("%s\n", thumbprint.c_str());
  if (!MirrorIntoBothViews(thumbprint)) {
    std::fprintf(stderr, "trust_ca: cannot copy the certificate into both registry views\n");
    return 2;
  }
  return 0;
}

int Remove(const char* thumbprint) {
  if (std::strlen(thumbprint) != 40 || std::strspn(thumbprint, "0123456789ABCDEF") != 40) {
    std::fprintf(stderr, "trust_ca: not a thumbprint: %s\n", thumbprint);
    return 2;
  }
  const std::string key = kRootCertificates + std::string(thumbprint);
  int status = 0;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    const LONG rc = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), view, 0);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "trust_ca: cannot delete %s (%ld)\n", key.c_str(), rc);
      status = 2;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "add") == 0) return Add(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "remove") == 0) return Remove(argv[2]);
  std::fprintf(stderr, "usage: trust_ca add CA.der | trust_ca remove THUMBPRINT\n");
  return 2;
}
