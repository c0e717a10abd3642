// Checks a downloaded update before it may replace the running executable: a Windows
// executable for this machine, signed, its signed image hash intact, its signature's chain
// accepted by the system, and its signer's public key on the allowed list.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "uSha256.h"
#include "uText.h"

namespace velmora {

enum class TUpdateCheck {
  Ok,
  Unreadable,         // the file cannot be read
  NotExecutable,      // not a PE image
  WrongMachine,       // a PE image for another processor
  Unsigned,           // no Authenticode signature
  BadSignature,       // the signature or its signed digests do not verify
  ImageHashMismatch,  // the image was changed after signing
  Untrusted,          // the system's trust check failed beyond an unknown root
  KeyNotAllowed,      // signed by a key that is not allowed to sign updates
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

// The whole check of a downloaded file. Any thread; it only reads the file.
TUpdateCheck CheckUpdateFile(const AnsiString& file, const std::vector<std::string>& allowedKeys);

}  // namespace velmora

#endif  // _WIN32
