// Checks a downloaded update before it may replace the running executable: a Windows
// executable for this machine, signed, its certificate table where only a signature can be
// (after every section, up to the end of the file), its signed image hash intact, its
// signature's chain accepted by the system, its signer's public key on the allowed list, and
// a file version newer than the running program's. Files are read in pieces, never whole.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uSha256.h"
#include "uText.h"

namespace velmora {

enum class TUpdateCheck {
  Ok,
  Unreadable,           // the file cannot be read
  NotExecutable,        // not a PE image
  WrongMachine,         // a PE image for another processor
  Unsigned,             // no Authenticode signature
  BadSignature,         // the signature or its signed digests do not verify
  ImageHashMismatch,    // the image was changed after signing
  Untrusted,            // the system's trust check failed beyond an unknown root
  KeyNotAllowed,        // signed by a key that is not allowed to sign updates
  BadCertificateTable,  // the certificate table is not alone at the end of the file
  NoVersion,            // no readable file version in its version resource
  NotNewer,             // its file version is not greater than the running program's
};
const char* UpdateCheckName(TUpdateCheck check);

// The machine field an update must carry: the one this program was built for.
WORD RunningMachine();

// Fingerprint list "ab12..;cd34.." to lower-case entries (blanks trimmed, empty parts dropped).
std::vector<std::string> ParseKeyList(std::string_view text);

// Lower-case hex SHA-256 of the DER SubjectPublicKeyInfo of the certificate that signed the
// file's Authenticode signature; false when the file carries none. (Whether the signature
// verifies is CheckUpdateFile's business.)
bool SignerKeyFingerprint(const AnsiString& file, std::string& fingerprint);

// The keys allowed to sign updates: the build setting, or, when it is empty, the key that
// signed exePath (none when that file is unsigned, so then no update is accepted).
std::vector<std::string> DefaultAllowedKeys(const AnsiString& exePath);

// The FILEVERSION of an executable's version resource as one number, most significant part
// first (1.2.3.4 -> 0x0001000200030004), so versions compare as numbers. False when the file
// has no well-formed one. The handle form reads through the caller's handle (any position
// afterwards).
bool ExecutableFileVersion(HANDLE file, uint64_t& version);
bool ExecutableFileVersion(const AnsiString& path, uint64_t& version);
// "1.2.3.4" of a version number.
std::string VersionText(uint64_t version);

// The whole check of a downloaded file, which must carry a file version greater than
// runningVersion. Any thread (it reads the file only, through the handle when one is given:
// open it for reading and keep writers out until the file has been used). The name is what
// the system's trust check is told.
TUpdateCheck CheckUpdateFile(HANDLE file, const AnsiString& fileName,
                             const std::vector<std::string>& allowedKeys, uint64_t runningVersion);
TUpdateCheck CheckUpdateFile(const AnsiString& fileName, const std::vector<std::string>& allowedKeys,
                             uint64_t runningVersion);

}  // namespace velmora

#endif  // _WIN32
