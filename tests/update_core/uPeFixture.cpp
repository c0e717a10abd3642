// The fixture builder: a PE laid out by hand, field by field, so that the reader is checked
// against offsets that it did not compute.
#include "uPeFixture.h"

#include <stdexcept>

namespace velmora::test {

using namespace std::string_view_literals;

// OID contents without tag and length, public so tests can choose the digest algorithm the
// indirect data names.
const std::string_view kOidSha1 = "\x2B\x0E\x03\x02\x1A"sv;
const std::string_view kOidSha256 = "\x60\x86\x48\x01\x65\x03\x04\x02\x01"sv;
const std::string_view kOidMd5 = "\x2A\x86\x48\x86\xF7\x0D\x02\x05"sv;

namespace {

// OIDs used only by the builders in this file.
const std::string_view kOidSignedData = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"sv;
const std::string_view kOidIndirectData = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04"sv;
const std::string_view kOidPeImageData = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F"sv;
const std::string_view kOidRsa = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"sv;
const std::string_view kOidSha256Rsa = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B"sv;
const std::string_view kOidMessageDigest = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04"sv;
const std::string_view kOidCommonName = "\x55\x04\x03"sv;

std::string Seq(std::string_view body) {
  return Der(0x30, body);
}

// An algorithm identifier: the OID followed by an empty NULL (tag 0x05) as its parameters.
std::string AlgorithmId(std::string_view oid) {
  return Seq(Oid(oid) + Der(0x05, ""));
}

// One SET (0x31) holding one SEQUENCE of the common-name OID and a UTF8String (0x0C).
std::string Name(std::string_view commonName) {
  return Seq(Der(0x31, Seq(Oid(kOidCommonName) + Der(0x0C, commonName))));
}

// One-shot digest of a byte range, returned as the raw digest bytes.
std::string DigestOf(TDigestAlg alg, std::string_view bytes) {
  TDigest digest(alg);
  digest.Add(bytes.data(), bytes.size());
  return digest.Finish();
}

// Rounds up to a multiple of `to`, which must be nonzero: AlignUp(0x201, 0x200) is 0x400, and
// AlignUp(0x200, 0x200) stays 0x200.
size_t AlignUp(size_t value, size_t to) {
  return (value + to - 1) / to * to;
}

}  // namespace

// Little-endian. at() throws out_of_range rather than growing the string, and the high byte is
// written first, so a value that does not fit writes nothing.
void Put16(std::string& bytes, size_t at, uint16_t value) {
  bytes.at(at + 1) = static_cast<char>(value >> 8);
  bytes.at(at) = static_cast<char>(value);
}

// Starts with the highest byte, so the bounds check fails before any byte is written.
void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 3; i >= 0; --i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

// Builds the value from the highest byte down, reading little-endian: bytes 0D F0 AD 0B give
// 0x0BADF00D.
uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

// One tag byte, then the length: a single byte under 0x80, otherwise 0x80 ORed with the count of
// big-endian length bytes. For example, 256 becomes 0x82 0x01 0x00, the header the reader tests
// expect.
std::string Der(uint8_t tag, std::string_view body) {
  std::string item(1, static_cast<char>(tag));
  const size_t size = body.size();
  if (size < 0x80) {
    item += static_cast<char>(size);
  } else {
    std::string length;
    // Prepending the low byte each turn gives big-endian order with no leading zero byte.
    for (size_t rest = size; rest > 0; rest >>= 8)
      length.insert(length.begin(), static_cast<char>(rest & 0xFF));
    item += static_cast<char>(0x80 | length.size());
    item += length;
  }
  item += body;
  return item;
}

std::string Oid(std::string_view contents) {
  return Der(0x06, contents);
}

std::string MakeKeyInfo(std::string_view key) {
  // The leading zero byte of the BIT STRING states that no bits are unused, and the key text
  // follows it as given.
  return Seq(AlgorithmId(kOidRsa) + Der(0x03, std::string(1, '\0') + std::string(key)));
}

// The TBS holds an optional [0] version, then serial, algorithm, issuer, validity (two UTCTime,
// 0x17), subject and the key info unchanged. The outer SEQUENCE adds the signature algorithm and a
// 9-byte filler BIT STRING.
std::string MakeCertificate(std::string_view keyInfo, bool withVersion) {
  std::string tbs;
  if (withVersion) tbs += Der(0xA0, Der(0x02, "\x02"));
  tbs += Der(0x02, "\x01\x23") + AlgorithmId(kOidSha256Rsa) + Name("Fixture Root") +
         Seq(Der(0x17, "260101000000Z") + Der(0x17, "360101000000Z")) + Name("Fixture Signer") +
         std::string(keyInfo);
  return Seq(Seq(tbs) + AlgorithmId(kOidSha256Rsa) + Der(0x03, std::string(9, '\x5A')));
}

std::string MakeIndirectData(std::string_view algOid, std::string_view digest) {
  // The image-data attribute is its OID and a SEQUENCE with an empty BIT STRING. The digest
  // SEQUENCE pairs the algorithm with an OCTET STRING, and the digest length is not checked
  // against the algorithm.
  const std::string imageData = Seq(Oid(kOidPeImageData) + Seq(Der(0x03, std::string(1, '\0'))));
  return Seq(imageData + Seq(AlgorithmId(algOid) + Der(0x04, digest)));
}

std::string MakeSignedData(std::string_view indirectData, std::string_view certificate) {
  // The signer entry is shaped like a real one; the reader never looks inside it.
  const std::string signedAttrs =
      Der(0xA0, Seq(Oid(kOidMessageDigest) + Der(0x31, Der(0x04, std::string(32, '\x11')))));
  const std::string signer =
      Seq(Der(0x02, "\x01") + Seq(Name("Fixture Root") + Der(0x02, "\x01\x23")) + AlgorithmId(kOidSha256) +
          signedAttrs + AlgorithmId(kOidRsa) + Der(0x04, std::string(16, '\x77')));
  // Version, SET of digest algorithms, encapsulated content (OID and [0] with the indirect data
  // unchanged), [0] certificates, SET of signers. The ContentInfo wraps it, giving the ten-item
  // path the malformed-signature test walks.
  const std::string signedData =
      Seq(Der(0x02, "\x01") + Der(0x31, AlgorithmId(kOidSha256)) +
          Seq(Oid(kOidIndirectData) + Der(0xA0, indirectData)) + Der(0xA0, certificate) + Der(0x31, signer));
  return Seq(Oid(kOidSignedData) + Der(0xA0, signedData));
}

std::string MakeVersionBlock(std::u16string_view key, uint16_t type, std::string_view value,
                             uint16_t valueLength, const std::vector<std::string>& children) {
  // Six header bytes (total length, value length, type) are reserved and filled only once the
  // block is complete.
  std::string b(6, '\0');
  for (const char16_t c : key) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  b += std::string(2, '\0');
  // Pads relative to the block's own start, so a block is 4-aligned in a file only if it is placed
  // at a 4-aligned offset.
  auto align = [&] {
    while (b.size() % 4 != 0) b += '\0';
  };
  align();
  b += value;
  for (const std::string& child : children) {
    align();
    b += child;
  }
  // Set last so the total counts the key, value and padding between children, but no padding after
  // the last child. The cast keeps only the low 16 bits.
  Put16(b, 0, static_cast<uint16_t>(b.size()));
  Put16(b, 2, valueLength);
  Put16(b, 4, type);
  return b;
}

std::string MakeStringFileInfo(const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
  std::vector<std::string> values;
  for (const auto& [key, text] : strings) {
    std::string value;
    for (const char16_t c : text + u'\0') {
      value += static_cast<char>(c & 0xFF);
      value += static_cast<char>(c >> 8);
    }
    // The value is UTF-16LE with its terminator, and the length counts 16-bit units including it:
    // "1.0" gives 4.
    values.push_back(MakeVersionBlock(key, 1, value, static_cast<uint16_t>(text.size() + 1)));
  }
  return MakeVersionBlock(u"StringFileInfo", 1, "", 0, {MakeVersionBlock(u"080404b0", 1, "", 0, values)});
}

TPeFixture MakePe(const TPeShape& shape) {
  if (shape.TextSize % 0x200 != 0) throw std::invalid_argument("TextSize must be a multiple of 0x200");
  TPeFixture pe;
  constexpr size_t kHeaders = 0x200;
  // The resource tree, at offsets from its root: root directory, name directory, language
  // directory (16 bytes each, then their 8-byte entries), data entry, VS_VERSIONINFO.
  const size_t nameDir = 16 + (shape.OtherTypes + 1) * 8, languageDir = nameDir + 24,
               dataEntry = languageDir + 24, info = dataEntry + 16,
               infoSize = 92 + shape.VersionChildren.size();
  const size_t resourceRaw = AlignUp(info + infoSize, 0x200);
  // The optional header starts after the 4-byte signature and 20-byte file header. The security
  // directory is entry 4 of the 8-byte directory entries.
  pe.NtAt = 0x80;
  pe.OptAt = pe.NtAt + 24;
  pe.OptSize = shape.Plus ? 240 : 224;
  pe.ChecksumAt = pe.OptAt + 64;
  pe.DirsAt = pe.OptAt + (shape.Plus ? 112 : 96);
  pe.SecurityDirAt = pe.DirsAt + 4 * 8;
  pe.SectionsAt = pe.OptAt + pe.OptSize;
  pe.TextAt = kHeaders;
  pe.ResourceAt = pe.TextAt + shape.TextSize;
  pe.ImageEnd = pe.ResourceAt + resourceRaw;
  const uint32_t textRva = 0x1000;
  // The resource section starts at the next 0x1000 page after .text: TextSize 0x200 gives 0x2000.
  pe.ResourceRva = static_cast<uint32_t>(textRva + AlignUp(shape.TextSize, 0x1000));
  // With no version, these offsets keep their defaults and no resource tree is written.
  if (shape.Version != 0) {
    pe.TypeEntryAt = pe.ResourceAt + 16 + shape.OtherTypes * 8;
    pe.NameDirAt = pe.ResourceAt + nameDir;
    pe.LanguageEntryAt = pe.ResourceAt + languageDir + 16;
    pe.DataEntryAt = pe.ResourceAt + dataEntry;
    pe.VersionInfoAt = pe.ResourceAt + info;
    pe.VersionChildrenAt = pe.VersionInfoAt + 92;
  }

  std::string& b = pe.Bytes;
  // The image is preset to its full size with zeros, so every Put below stays in bounds and
  // unwritten fields read as zero.
  b.assign(pe.ImageEnd, '\0');
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3C, static_cast<uint32_t>(pe.NtAt));
  b.replace(pe.NtAt, 4, "PE\0\0"sv);
  Put16(b, pe.NtAt + 4, shape.Plus ? 0x8664 : 0x014C);  // machine
  Put16(b, pe.NtAt + 6, 2);                             // sections
  Put16(b, pe.NtAt + 20, static_cast<uint16_t>(pe.OptSize));
  Put16(b, pe.NtAt + 22, 0x0102);  // executable, 32-bit words
  Put16(b, pe.OptAt, shape.Plus ? 0x20B : 0x10B);
  Put32(b, pe.OptAt + 32, 0x1000);                                          // section alignment
  Put32(b, pe.OptAt + 36, 0x200);                                           // file alignment
  Put32(b, pe.OptAt + 56, static_cast<uint32_t>(pe.ResourceRva + 0x1000));  // size of image
  Put32(b, pe.OptAt + 60, static_cast<uint32_t>(kHeaders));
  Put32(b, pe.ChecksumAt, 0x0BADF00D);  // left out of the image hash, so any value will do
  Put16(b, pe.OptAt + 68, 3);           // console subsystem
  // The directory count sits in the 4 bytes just before the directory table.
  Put32(b, pe.OptAt + (shape.Plus ? 108 : 92), 16);

  // Resource directory: RT_VERSION -> name 1 -> language 0x409 -> data entry -> VS_VERSIONINFO.
  std::string r(resourceRaw, '\0');
  size_t resourceSize = 0;
  if (shape.Version != 0) {
    constexpr uint32_t kSubdirectory = 0x80000000u;
    Put16(r, 14, static_cast<uint16_t>(shape.OtherTypes + 1));
    for (size_t i = 0; i < shape.OtherTypes; ++i) {
      // Every other type gets its own id but points at the same name directory.
      Put32(r, 16 + i * 8, static_cast<uint32_t>(0x100 + i));  // types of the program's own
      Put32(r, 16 + i * 8 + 4, kSubdirectory | static_cast<uint32_t>(nameDir));
    }
    Put32(r, pe.TypeEntryAt - pe.ResourceAt, 16);
    Put32(r, pe.TypeEntryAt - pe.ResourceAt + 4, kSubdirectory | static_cast<uint32_t>(nameDir));
    Put16(r, nameDir + 14, 1);
    Put32(r, nameDir + 16, 1);
    Put32(r, nameDir + 20, kSubdirectory | static_cast<uint32_t>(languageDir));
    Put16(r, languageDir + 14, 1);
    Put32(r, languageDir + 16, 0x409);
    // No subdirectory bit here, so this entry leads to the data entry itself.
    Put32(r, languageDir + 20, static_cast<uint32_t>(dataEntry));
    // The data entry holds an RVA: the section's RVA plus the info block's offset within it.
    Put32(r, dataEntry, static_cast<uint32_t>(pe.ResourceRva + info));
    Put32(r, dataEntry + 4, static_cast<uint32_t>(infoSize));
    Put16(r, info, static_cast<uint16_t>(infoSize));
    Put16(r, info + 2, 52);
    const std::u16string_view key = u"VS_VERSION_INFO";
    // The key's terminator and the padding up to offset 40 stay zero from r's fill.
    for (size_t i = 0; i < key.size(); ++i) Put16(r, info + 6 + 2 * i, key[i]);
    Put32(r, info + 40, 0xFEEF04BDu);
    Put32(r, info + 44, 0x00010000u);
    // The version's high and low 32 bits, written as two identical pairs.
    Put32(r, info + 48, static_cast<uint32_t>(shape.Version >> 32));
    Put32(r, info + 52, static_cast<uint32_t>(shape.Version));
    Put32(r, info + 56, static_cast<uint32_t>(shape.Version >> 32));
    Put32(r, info + 60, static_cast<uint32_t>(shape.Version));
    r.replace(info + 92, shape.VersionChildren.size(), shape.VersionChildren);
    resourceSize = info + infoSize;
    // Directory entry 2, sized to end at the version block rather than at the padded section.
    Put32(b, pe.DirsAt + 2 * 8, pe.ResourceRva);
    Put32(b, pe.DirsAt + 2 * 8 + 4, static_cast<uint32_t>(resourceSize));
  }
  b.replace(pe.ResourceAt, r.size(), r);
  // A fixed byte pattern, so .text is not all zeros.
  for (size_t i = 0; i < shape.TextSize; ++i) b[pe.TextAt + i] = static_cast<char>(0x90 ^ (i * 7));

  const struct {
    const char* Name;
    uint32_t VirtualSize, Rva, RawSize;
    size_t RawAt;
  } sections[] = {
      {".text", shape.TextSize, textRva, shape.TextSize, pe.TextAt},
      {".rsrc", static_cast<uint32_t>(resourceSize), pe.ResourceRva, static_cast<uint32_t>(resourceRaw),
       pe.ResourceAt},
  };
  // Section headers are 40 bytes each. The name is copied without a terminator because the rest of
  // its field is already zero.
  for (size_t i = 0; i < 2; ++i) {
    const size_t at = pe.SectionsAt + i * 40;
    b.replace(at, std::string_view(sections[i].Name).size(), sections[i].Name);
    Put32(b, at + 8, sections[i].VirtualSize);
    Put32(b, at + 12, sections[i].Rva);
    Put32(b, at + 16, sections[i].RawSize);
    Put32(b, at + 20, static_cast<uint32_t>(sections[i].RawAt));
  }

  if (shape.Sign != TDigestAlg::None) {
    // The image hash: everything up to the table but the checksum and the security entry.
    const std::string hashed = b.substr(0, pe.ChecksumAt) +
                               b.substr(pe.ChecksumAt + 4, pe.SecurityDirAt - pe.ChecksumAt - 4) +
                               b.substr(pe.SecurityDirAt + 8);
    pe.Digest = DigestOf(shape.Sign, hashed);
    pe.KeyInfo = MakeKeyInfo("fixture signer key");
    pe.Blob =
        MakeSignedData(MakeIndirectData(shape.Sign == TDigestAlg::Sha1 ? kOidSha1 : kOidSha256, pe.Digest),
                       MakeCertificate(pe.KeyInfo));
    // WIN_CERTIFICATE: length, revision 2.0, type PKCS#7 SignedData; the table padded to 8.
    std::string entry(8, '\0');
    // The length field counts the 8-byte header plus the blob, before the padding added below.
    Put32(entry, 0, static_cast<uint32_t>(8 + pe.Blob.size()));
    Put16(entry, 4, 0x0200);
    Put16(entry, 6, 0x0002);
    entry += pe.Blob;
    entry.resize(AlignUp(entry.size(), 8), '\0');
    // The security entry holds a file offset, not an RVA, placing the table right after the image.
    Put32(b, pe.SecurityDirAt, static_cast<uint32_t>(pe.ImageEnd));
    Put32(b, pe.SecurityDirAt + 4, static_cast<uint32_t>(entry.size()));
    b += entry;
  }
  return pe;
}

}  // namespace velmora::test
