// Checks a downloaded update before it may replace the running executable: a Windows
// program (not a DLL) for this machine and the running program's subsystem, the running
// program's own product under its own original file name (version resource), signed, its certificate table
// where only a signature can be (after every section, up to the end of the file), its signed image hash
// intact, its signature's chain accepted by the system, its signer's public key on the allowed list, and a
// file version newer than the running program's. Files are read in pieces, never whole.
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
  NotAProgram,          // a DLL, or an image not marked as executable
  WrongSubsystem,       // a program of another subsystem (console instead of windows ...)
  OtherFileName,        // its original file name is not the running program's
  OtherProduct,         // its product name is not the running program's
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

// What makes a file this program rather than another one: read from the running executable,
// and what an update has to match (the version it has to exceed).
struct TProgramIdentity {
  uint64_t Version = UINT64_MAX;  // nothing is newer than a version that cannot be read
  uint16_t Subsystem = 0;
  std::u16string OriginalFilename;
  std::u16string ProductName;
};
// The identity of the executable at path. Missing parts stay at their defaults (a version
// that nothing exceeds, empty names that no update matches), so that an executable without
// them accepts no update at all.
TProgramIdentity ExecutableIdentity(const AnsiString& path);

// The whole check of a downloaded file against the program it would replace. Any thread (it
// reads the file only, through the handle when one is given: open it for reading and keep
// writers out until the file has been used). The name is what the system's trust check is
// told.
TUpdateCheck CheckUpdateFile(HANDLE file, const AnsiString& fileName,
                             const std::vector<std::string>& allowedKeys, const TProgramIdentity& running);
TUpdateCheck CheckUpdateFile(const AnsiString& fileName, const std::vector<std::string>& allowedKeys,
                             const TProgramIdentity& running);

}  // namespace velmora

#endif  // _WIN32
