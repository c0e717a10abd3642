// Reading a Windows executable (PE image) that arrived as an update: its layout and processor,
// where its certificate table lies and whether that is the one place a signature may take,
// the byte ranges that its signed image hash covers, its signature and its file version.
// Parsing only, over a byte source that the caller supplies (a file, or bytes in memory);
// every size and count is bounded, since the file comes from the network. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Random access to the bytes of the file under examination.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly count bytes at offset; false when the source ends earlier or the read fails.
  virtual bool ReadAt(uint64_t offset, void* into, size_t count) = 0;
  // The same into a string, resized to count.
  bool ReadInto(uint64_t offset, std::string& into, size_t count);
};

// Bytes in memory, which must outlive the source.
class TMemorySource final : public TByteSource {
 public:
  explicit TMemorySource(std::string_view bytes) : FBytes(bytes) {}
  uint64_t Size() const override { return FBytes.size(); }
  bool ReadAt(uint64_t offset, void* into, size_t count) override;

 private:
  std::string_view FBytes;
};

// The largest pieces of a candidate file that are ever held in memory at once, and the
// loader's own limit on sections.
constexpr uint32_t kMaxSignatureBytes = 1024 * 1024;  // the signature entry (certificates included)
constexpr uint32_t kMaxVersionBytes = 64 * 1024;      // the version resource
constexpr uint32_t kMaxSections = 96;

struct TPeSection {
  uint32_t VirtualAddress = 0, VirtualSize = 0, RawAt = 0, RawSize = 0;
};

// File offsets are 64-bit so that sums of the file's 32-bit fields cannot wrap.
struct TPeLayout {
  uint16_t Machine = 0;
  uint16_t Characteristics = 0;                // the file header's flags (executable image, DLL)
  uint16_t Subsystem = 0;                      // the optional header's subsystem (GUI, console ...)
  uint64_t ChecksumAt = 0;                     // the optional header's CheckSum field
  uint64_t SecurityDirAt = 0;                  // data directory entry 4 (0: the image has no such entry)
  uint64_t CertAt = 0, CertSize = 0;           // the certificate table (file offset, size)
  uint64_t ImageEnd = 0;                       // end of the headers and of every section's raw data
  uint32_t ResourceRva = 0, ResourceSize = 0;  // data directory entry 2
  std::vector<TPeSection> Sections;
};

// The headers and the section table; false when the file is no PE image (or they are cut
// short, or claim more sections than a loader would take).
bool ReadPeLayout(TByteSource& file, TPeLayout& pe);

// Whether the certificate table is the file's tail: it starts where the headers and the raw
// data of every section have ended, on an 8-byte boundary, after the security directory entry,
// and ends exactly at the end of the file. An image without a table passes.
bool CertificateTablePlaced(uint64_t fileSize, const TPeLayout& pe);

// [From, To) of the file.
struct TByteRange {
  uint64_t From = 0, To = 0;
};
// The bytes that the image hash covers, in order: every byte but the checksum, the security
// directory entry and the certificate table (which CertificateTablePlaced has put at the end).
// False when the image has no security directory entry or the fields overlap.
using TImageHashRanges = std::array<TByteRange, 3>;
bool ImageHashRanges(uint64_t fileSize, const TPeLayout& pe, TImageHashRanges& ranges);

// The PKCS#7 SignedData blob of the first certificate table entry; false when there is none,
// or it is not of that type, or larger than kMaxSignatureBytes.
bool SignatureBlob(TByteSource& file, const TPeLayout& pe, std::string& blob);

// The FILEVERSION of the version resource (its first name and language) as one number, most
// significant part first; false when there is no well-formed one.
bool ReadFileVersion(TByteSource& file, const TPeLayout& pe, uint64_t& version);

// Whether the image is a program that can be started: marked as an executable image and not
// as a DLL.
bool IsProgramImage(const TPeLayout& pe);

// Texts of the version resource's first string table, by key ("OriginalFilename",
// "ProductName"), each up to its first NUL; empty when the resource, the table or the key is
// missing or malformed.
std::u16string ReadVersionString(TByteSource& file, const TPeLayout& pe, std::u16string_view key);

}  // namespace velmora
