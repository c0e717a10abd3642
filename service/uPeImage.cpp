// PE images: the DOS header points at the NT headers (signature, file header, optional
// header with its data directories), then the section table; the certificate table is
// addressed by file offset, everything else by image address (RVA).
#include "uPeImage.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

constexpr uint16_t kMagicPe32 = 0x10B, kMagicPe32Plus = 0x20B;
constexpr uint16_t kCertTypePkcsSignedData = 0x0002;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kResourceTypeVersion = 16;
constexpr size_t kMaxResourceEntries = 4096;  // in one resource directory

// Little-endian fields, whatever the host.
uint32_t U32(const std::string& d, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(d.data() + at);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t U16(const std::string& d, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(d.data() + at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// count bytes at an image address, from the raw data of the section that holds them. The
// address is 64-bit: a directory offset added to the resource root's address that runs past
// 4 GiB has not wrapped round to another section, it names no address at all.
bool ReadRva(TByteSource& f, const TPeLayout& pe, uint64_t rva, std::string& into, size_t count) {
  for (const TPeSection& s : pe.Sections) {
    if (rva < s.VirtualAddress) continue;
    const uint64_t within = rva - s.VirtualAddress;
    if (within >= std::max(s.VirtualSize, s.RawSize)) continue;
    if (within + count > s.RawSize) return false;
    return f.ReadInto(uint64_t{s.RawAt} + within, into, count);
  }
  return false;
}

// The entry of a resource directory (at offset `dir` from the resource root) with the given
// id, or its first entry when id is 0; its OffsetToData word.
bool ResourceEntry(TByteSource& f, const TPeLayout& pe, uint32_t dir, uint16_t id, uint32_t& target) {
  std::string header, entries;
  const uint64_t at = uint64_t{pe.ResourceRva} + dir;
  if (!ReadRva(f, pe, at, header, 16)) return false;
  const size_t named = U16(header, 12), ids = U16(header, 14);
  if (named + ids == 0 || named + ids > kMaxResourceEntries) return false;
  if (!ReadRva(f, pe, at + 16, entries, (named + ids) * 8)) return false;
  for (size_t i = 0; i < named + ids; ++i) {
    const uint32_t name = U32(entries, i * 8);
    if (id != 0 && (i < named || name != id)) continue;
    target = U32(entries, i * 8 + 4);
    return true;
  }
  return false;
}

}  // namespace

bool TByteSource::ReadInto(uint64_t offset, std::string& into, size_t count) {
  into.assign(count, '\0');
  return ReadAt(offset, into.data(), count);
}

bool TMemorySource::ReadAt(uint64_t offset, void* into, size_t count) {
  if (offset > FBytes.size() || count > FBytes.size() - offset) return false;
  if (count > 0) std::memcpy(into, FBytes.data() + offset, count);
  return true;
}

bool ReadPeLayout(TByteSource& f, TPeLayout& pe) {
  std::string dos;
  if (!f.ReadInto(0, dos, 0x40) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t nt = U32(dos, 0x3C);
  std::string head;
  if (!f.ReadInto(nt, head, 24) || std::memcmp(head.data(), "PE\0\0", 4) != 0) return false;
  pe.Machine = U16(head, 4);
  pe.Characteristics = U16(head, 22);
  const size_t sectionCount = U16(head, 6);
  const size_t optSize = U16(head, 20);
  const uint64_t opt = nt + 24;
  std::string o;
  if (sectionCount > kMaxSections || !f.ReadInto(opt, o, optSize) || optSize < 2) return false;
  const uint16_t magic = U16(o, 0);
  size_t countAt, dirs;
  if (magic == kMagicPe32) {
    countAt = 92, dirs = 96;
  } else if (magic == kMagicPe32Plus) {
    countAt = 108, dirs = 112;
  } else {
    return false;
  }
  if (optSize < dirs) return false;
  pe.ChecksumAt = opt + 64;
  pe.Subsystem = U16(o, 68);  // the same place in both forms
  pe.ImageEnd = U32(o, 60);   // SizeOfHeaders
  const size_t count = U32(o, countAt);
  if (count > 2 && dirs + 3 * 8 <= optSize) {
    pe.ResourceRva = U32(o, dirs + 2 * 8);
    pe.ResourceSize = U32(o, dirs + 2 * 8 + 4);
  }
  if (count > 4 && dirs + 5 * 8 <= optSize) {
    pe.SecurityDirAt = opt + dirs + 4 * 8;
    pe.CertAt = U32(o, dirs + 4 * 8);
    pe.CertSize = U32(o, dirs + 4 * 8 + 4);
  }
  std::string table;
  if (!f.ReadInto(opt + optSize, table, sectionCount * kSectionHeaderSize)) return false;
  pe.Sections.clear();
  for (size_t i = 0; i < sectionCount; ++i) {
    const size_t at = i * kSectionHeaderSize;
    TPeSection s;
    s.VirtualSize = U32(table, at + 8);
    s.VirtualAddress = U32(table, at + 12);
    s.RawSize = U32(table, at + 16);
    s.RawAt = U32(table, at + 20);
    if (s.RawSize > 0) pe.ImageEnd = std::max<uint64_t>(pe.ImageEnd, uint64_t{s.RawAt} + s.RawSize);
    pe.Sections.push_back(s);
  }
  return true;
}

// The image hash leaves the table out, so a table anywhere but the tail would let bytes that
// the loader maps, or that follow the table, escape the signature.
bool CertificateTablePlaced(uint64_t fileSize, const TPeLayout& pe) {
  if (pe.CertSize == 0) return pe.CertAt == 0;
  return pe.CertAt % 8 == 0 && pe.CertAt >= pe.ImageEnd && pe.CertAt + pe.CertSize == fileSize &&
         pe.CertAt >= pe.SecurityDirAt + 8;
}

bool ImageHashRanges(uint64_t fileSize, const TPeLayout& pe, TImageHashRanges& ranges) {
  const uint64_t hashedEnd = pe.CertSize != 0 ? pe.CertAt : fileSize;
  if (pe.SecurityDirAt == 0 || pe.SecurityDirAt < pe.ChecksumAt + 4 || hashedEnd < pe.SecurityDirAt + 8)
    return false;
  ranges = {TByteRange{0, pe.ChecksumAt}, TByteRange{pe.ChecksumAt + 4, pe.SecurityDirAt},
            TByteRange{pe.SecurityDirAt + 8, hashedEnd}};
  return true;
}

bool SignatureBlob(TByteSource& f, const TPeLayout& pe, std::string& blob) {
  if (pe.SecurityDirAt == 0 || pe.CertSize < 8) return false;
  // WIN_CERTIFICATE: length (header included), revision, type, then the blob.
  std::string entry;
  if (!f.ReadInto(pe.CertAt, entry, 8)) return false;
  const uint32_t length = U32(entry, 0);
  const uint16_t type = U16(entry, 6);
  if (length < 8 || length > pe.CertSize || length > kMaxSignatureBytes || type != kCertTypePkcsSignedData)
    return false;
  return f.ReadInto(pe.CertAt + 8, blob, length - 8);
}

namespace {

// The bytes of the version resource (VS_VERSIONINFO of its first name and language), checked
// to start with its key and a fixed part (VS_FIXEDFILEINFO) at kFixedAt.
constexpr size_t kFixedAt = 40, kFixedSize = 52;
bool ReadVersionResource(TByteSource& f, const TPeLayout& pe, std::string& data) {
  if (pe.ResourceRva == 0 || pe.ResourceSize == 0) return false;
  constexpr uint32_t kSubdirectory = 0x80000000u;
  uint32_t type = 0, name = 0, language = 0;
  // Type RT_VERSION, then its first name, then its first language.
  if (!ResourceEntry(f, pe, 0, kResourceTypeVersion, type) || !(type & kSubdirectory)) return false;
  if (!ResourceEntry(f, pe, type & ~kSubdirectory, 0, name) || !(name & kSubdirectory)) return false;
  if (!ResourceEntry(f, pe, name & ~kSubdirectory, 0, language) || (language & kSubdirectory)) return false;
  std::string entry;
  if (!ReadRva(f, pe, uint64_t{pe.ResourceRva} + language, entry, 16)) return false;
  const uint32_t dataRva = U32(entry, 0), dataSize = U32(entry, 4);
  // VS_VERSIONINFO: length, value length, type, L"VS_VERSION_INFO", padding to 4 bytes,
  // then VS_FIXEDFILEINFO.
  if (dataSize < kFixedAt + kFixedSize || dataSize > kMaxVersionBytes) return false;
  if (!ReadRva(f, pe, dataRva, data, dataSize)) return false;
  static const char16_t kKey[] = u"VS_VERSION_INFO";  // with its terminating zero
  if (U16(data, 2) < kFixedSize) return false;
  for (size_t i = 0; i < sizeof(kKey) / sizeof(kKey[0]); ++i)
    if (U16(data, 6 + 2 * i) != kKey[i]) return false;
  return U32(data, kFixedAt) == 0xFEEF04BDu;
}

// One block of the version resource: its length, the length of its value, its type (1: text),
// its key, the value, then the blocks it holds, each part starting on a 4-byte boundary of
// the resource. Offsets are into the resource's bytes.
struct TVersionBlock {
  size_t End = 0;
  std::u16string Key;
  size_t ValueAt = 0;
  size_t ChildrenAt = 0;
};

size_t Align4(size_t at) {
  return (at + 3) & ~size_t{3};
}

// The block at `at`, which must end by `limit`.
bool ReadVersionBlock(const std::string& d, size_t at, size_t limit, TVersionBlock& b) {
  if (at + 6 > limit) return false;
  const size_t length = U16(d, at);
  if (length < 6 || length > limit - at) return false;
  b.End = at + length;
  const size_t valueLength = U16(d, at + 2);
  const bool text = U16(d, at + 4) == 1;
  b.Key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > b.End) return false;
    const char16_t c = U16(d, p);
    if (c == 0) break;
    b.Key += c;
  }
  b.ValueAt = std::min(Align4(p + 2), b.End);
  // Writers differ on whether a text value's length counts characters or bytes; the children
  // of a block with text are not looked at, so the larger reading does no harm.
  const size_t valueBytes = text ? valueLength * 2 : valueLength;
  b.ChildrenAt = std::min(Align4(b.ValueAt + valueBytes), b.End);
  return true;
}

// The child of [from, end) whose key is `key`.
bool FindVersionChild(const std::string& d, size_t from, size_t end, std::u16string_view key,
                      TVersionBlock& found) {
  for (size_t at = from; at < end;) {
    if (!ReadVersionBlock(d, at, end, found)) return false;
    if (key.empty() || found.Key == key) return true;
    at = Align4(found.End);
  }
  return false;
}

}  // namespace

bool ReadFileVersion(TByteSource& f, const TPeLayout& pe, uint64_t& version) {
  std::string data;
  if (!ReadVersionResource(f, pe, data)) return false;
  version = (uint64_t{U32(data, kFixedAt + 8)} << 32) | U32(data, kFixedAt + 12);
  return true;
}

bool IsProgramImage(const TPeLayout& pe) {
  constexpr uint16_t kExecutableImage = 0x0002, kDll = 0x2000;
  return (pe.Characteristics & kExecutableImage) != 0 && (pe.Characteristics & kDll) == 0;
}

std::u16string ReadVersionString(TByteSource& f, const TPeLayout& pe, std::u16string_view key) {
  std::string data;
  if (!ReadVersionResource(f, pe, data)) return {};
  TVersionBlock root, strings, table, value;
  // VS_VERSIONINFO > StringFileInfo > the first string table > the key.
  if (!ReadVersionBlock(data, 0, data.size(), root) ||
      !FindVersionChild(data, root.ChildrenAt, root.End, u"StringFileInfo", strings) ||
      !FindVersionChild(data, strings.ChildrenAt, strings.End, u"", table) ||
      !FindVersionChild(data, table.ChildrenAt, table.End, key, value))
    return {};
  std::u16string text;
  for (size_t p = value.ValueAt; p + 2 <= value.End; p += 2) {
    const char16_t c = U16(data, p);
    if (c == 0) break;
    text += c;
  }
  return text;
}

}  // namespace velmora
