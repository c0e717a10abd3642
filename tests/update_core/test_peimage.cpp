// The PE reader over images built in memory: the layout of both header kinds, the certificate
// table's one allowed place, the image hash ranges, the signature entry and the version
// resource, each against the faults that a hostile update file could carry.
#include <gtest/gtest.h>

#include <functional>

#include "uPeFixture.h"
#include "uPeImage.h"

namespace velmora::test {
namespace {

bool Layout(const std::string& bytes, TPeLayout& pe) {
  TMemorySource source(bytes);
  return ReadPeLayout(source, pe);
}

bool Placed(const std::string& bytes) {
  TPeLayout pe;
  return Layout(bytes, pe) && CertificateTablePlaced(bytes.size(), pe);
}

bool Version(const std::string& bytes, uint64_t& version) {
  TMemorySource source(bytes);
  TPeLayout pe;
  return ReadPeLayout(source, pe) && ReadFileVersion(source, pe, version);
}

bool Blob(const std::string& bytes, std::string& blob) {
  TMemorySource source(bytes);
  TPeLayout pe;
  return ReadPeLayout(source, pe) && SignatureBlob(source, pe, blob);
}

TEST(PeImage, LayoutOfBothHeaderKinds) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const TPeFixture f = MakePe({.Plus = plus, .TextSize = 0x400, .Sign = TDigestAlg::Sha256});
    TPeLayout pe;
    ASSERT_TRUE(Layout(f.Bytes, pe));
    EXPECT_EQ(pe.Machine, plus ? 0x8664 : 0x014C);
    EXPECT_EQ(pe.ChecksumAt, f.ChecksumAt);
    EXPECT_EQ(pe.SecurityDirAt, f.SecurityDirAt);
    EXPECT_EQ(pe.CertAt, f.ImageEnd);
    EXPECT_EQ(pe.CertAt + pe.CertSize, f.Bytes.size());
    EXPECT_EQ(pe.ImageEnd, f.ImageEnd);
    EXPECT_EQ(pe.ResourceRva, f.ResourceRva);
    ASSERT_EQ(pe.Sections.size(), 2u);
    EXPECT_EQ(pe.Sections[0].RawAt, f.TextAt);
    EXPECT_EQ(pe.Sections[0].RawSize, 0x400u);
    EXPECT_EQ(pe.Sections[1].RawAt, f.ResourceAt);
    EXPECT_EQ(pe.Sections[1].VirtualAddress, f.ResourceRva);
    EXPECT_TRUE(CertificateTablePlaced(f.Bytes.size(), pe));
    std::string blob;
    ASSERT_TRUE(Blob(f.Bytes, blob));
    EXPECT_EQ(blob, f.Blob);
    uint64_t version = 0;
    ASSERT_TRUE(Version(f.Bytes, version));
    EXPECT_EQ(version, 0x0001000200030004ull);
  }
}

// Headers that are cut short, wrong or absurd: no layout at all.
TEST(PeImage, MalformedHeaders) {
  // Code enough that the largest section table a loader takes fits inside the file.
  const TPeFixture f = MakePe({.TextSize = 0x1000});
  const struct {
    const char* Label;
    std::function<void(std::string&)> Damage;
  } cases[] = {
      {"empty file", [](std::string& b) { b.clear(); }},
      {"DOS header cut short", [](std::string& b) { b.resize(0x3F); }},
      {"no MZ", [](std::string& b) { b[1] = 'X'; }},
      {"NT headers beyond the file", [](std::string& b) { Put32(b, 0x3C, 0xFFFFFFF0u); }},
      {"NT headers cut short", [&](std::string& b) { b.resize(f.NtAt + 20); }},
      {"no PE signature", [&](std::string& b) { b[f.NtAt + 2] = 'X'; }},
      {"unknown optional header magic", [&](std::string& b) { Put16(b, f.OptAt, 0x107); }},
      {"optional header shorter than its directories", [&](std::string& b) { Put16(b, f.NtAt + 20, 95); }},
      {"optional header of one byte", [&](std::string& b) { Put16(b, f.NtAt + 20, 1); }},
      {"optional header beyond the file", [&](std::string& b) { Put16(b, f.NtAt + 20, 0xFFFF); }},
      {"more sections than a loader takes", [&](std::string& b) { Put16(b, f.NtAt + 6, kMaxSections + 1); }},
      {"section count at its maximum", [&](std::string& b) { Put16(b, f.NtAt + 6, 0xFFFF); }},
      {"section table cut short", [&](std::string& b) { b.resize(f.SectionsAt + 40 + 39); }},
  };
  for (const auto& c : cases) {
    std::string bytes = f.Bytes;
    c.Damage(bytes);
    TPeLayout pe;
    EXPECT_FALSE(Layout(bytes, pe)) << c.Label;
  }
  // The largest count a loader takes is read (the table then runs into the sections' data).
  std::string most = f.Bytes;
  Put16(most, f.NtAt + 6, kMaxSections);
  TPeLayout pe;
  ASSERT_TRUE(Layout(most, pe));
  EXPECT_EQ(pe.Sections.size(), kMaxSections);
}

// The certificate table must be the file's tail, after every section's raw data, on an 8-byte
// boundary; anything else would leave mapped or trailing bytes outside the signature.
TEST(PeImage, CertificateTablePlacement) {
  const TPeFixture f = MakePe({.Sign = TDigestAlg::Sha256});
  const uint32_t certAt = Get32(f.Bytes, f.SecurityDirAt), certSize = Get32(f.Bytes, f.SecurityDirAt + 4);
  const size_t rsrcHeader = f.SectionsAt + 40;
  const struct {
    const char* Label;
    std::function<void(std::string&)> Change;
    bool Placed;
  } cases[] = {
      {"as signed", [](std::string&) {}, true},
      {"bytes after the table", [](std::string& b) { b += std::string(8, '\0'); }, false},
      {"misaligned",
       [&](std::string& b) {
         b.insert(certAt, 4, '\0');
         Put32(b, f.SecurityDirAt, certAt + 4);
       },
       false},
      {"overlapping a section's raw data",
       [&](std::string& b) {
         Put32(b, f.SecurityDirAt, certAt - 0x100);
         Put32(b, f.SecurityDirAt + 4, certSize + 0x100);
       },
       false},
      {"a section's raw data beyond the file", [&](std::string& b) { Put32(b, rsrcHeader + 16, 0x10000); },
       false},
      {"a section's raw data past the table, wrapping in 32 bits",
       [&](std::string& b) {
         Put32(b, rsrcHeader + 20, 0xFFFFFE00u);
         Put32(b, rsrcHeader + 16, 0x400);
       },
       false},
      {"headers claimed to run past the table", [&](std::string& b) { Put32(b, f.OptAt + 60, certAt + 8); },
       false},
      {"absurd size", [&](std::string& b) { Put32(b, f.SecurityDirAt + 4, 0xFFFFFFF8u); }, false},
      {"size but no place", [&](std::string& b) { Put32(b, f.SecurityDirAt, 0); }, false},
      {"place but no size", [&](std::string& b) { Put32(b, f.SecurityDirAt + 4, 0); }, false},
      {"no table at all",
       [&](std::string& b) {
         b.resize(certAt);
         Put32(b, f.SecurityDirAt, 0);
         Put32(b, f.SecurityDirAt + 4, 0);
       },
       true},
  };
  for (const auto& c : cases) {
    std::string bytes = f.Bytes;
    c.Change(bytes);
    EXPECT_EQ(Placed(bytes), c.Placed) << c.Label;
  }
}

// The ranges skip exactly the checksum, the security entry and the table, whichever header
// kind; an image whose directories stop before the security entry has none.
TEST(PeImage, ImageHashRanges) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const TPeFixture f = MakePe({.Plus = plus, .Sign = TDigestAlg::Sha256});
    TPeLayout pe;
    ASSERT_TRUE(Layout(f.Bytes, pe));
    TImageHashRanges ranges;
    ASSERT_TRUE(ImageHashRanges(f.Bytes.size(), pe, ranges));
    EXPECT_EQ(ranges[0].From, 0u);
    EXPECT_EQ(ranges[0].To, f.ChecksumAt);
    EXPECT_EQ(ranges[1].From, f.ChecksumAt + 4);
    EXPECT_EQ(ranges[1].To, f.SecurityDirAt);
    EXPECT_EQ(ranges[2].From, f.SecurityDirAt + 8);
    EXPECT_EQ(ranges[2].To, f.ImageEnd);
  }
  const TPeFixture f = MakePe();
  {
    // Unsigned: up to the end of the file.
    TPeLayout pe;
    ASSERT_TRUE(Layout(f.Bytes, pe));
    TImageHashRanges ranges;
    ASSERT_TRUE(ImageHashRanges(f.Bytes.size(), pe, ranges));
    EXPECT_EQ(ranges[2].To, f.Bytes.size());
  }
  for (const uint32_t dirs : {4u, 0u}) {
    std::string bytes = f.Bytes;
    Put32(bytes, f.OptAt + 92, dirs);
    TPeLayout pe;
    ASSERT_TRUE(Layout(bytes, pe)) << dirs;
    TImageHashRanges ranges;
    EXPECT_EQ(pe.SecurityDirAt, 0u) << dirs;
    EXPECT_FALSE(ImageHashRanges(bytes.size(), pe, ranges)) << dirs;
  }
}

// The first table entry must be a SignedData of a sane length inside the table.
TEST(PeImage, SignatureEntry) {
  const TPeFixture f = MakePe({.Sign = TDigestAlg::Sha256});
  const size_t entry = f.ImageEnd;
  const uint32_t certSize = Get32(f.Bytes, f.SecurityDirAt + 4);
  const struct {
    const char* Label;
    std::function<void(std::string&)> Change;
    bool Read;
  } cases[] = {
      {"as signed", [](std::string&) {}, true},
      {"length beyond the table", [&](std::string& b) { Put32(b, entry, certSize + 8); }, false},
      {"length shorter than its header", [&](std::string& b) { Put32(b, entry, 7); }, false},
      {"absurd length", [&](std::string& b) { Put32(b, entry, 0xFFFFFFFFu); }, false},
      {"an X.509 entry, not SignedData", [&](std::string& b) { Put16(b, entry + 6, 0x0001); }, false},
      {"table smaller than an entry header", [&](std::string& b) { Put32(b, f.SecurityDirAt + 4, 4); },
       false},
      {"table beyond the file", [&](std::string& b) { Put32(b, f.SecurityDirAt, 0x7FFFFFF8u); }, false},
      {"no security entry", [&](std::string& b) { Put32(b, f.OptAt + 92, 4); }, false},
  };
  for (const auto& c : cases) {
    std::string bytes = f.Bytes;
    c.Change(bytes);
    std::string blob;
    EXPECT_EQ(Blob(bytes, blob), c.Read) << c.Label;
    if (c.Read) {
      EXPECT_EQ(blob, f.Blob) << c.Label;
    }
  }
  // A signature larger than any update would carry is not read, even where the table holds it.
  std::string big = f.Bytes.substr(0, entry);
  std::string table(kMaxSignatureBytes + 8, '\0');
  Put32(table, 0, kMaxSignatureBytes + 8);
  Put16(table, 4, 0x0200);
  Put16(table, 6, 0x0002);
  big += table;
  Put32(big, f.SecurityDirAt + 4, static_cast<uint32_t>(table.size()));
  std::string blob;
  EXPECT_TRUE(Placed(big));
  EXPECT_FALSE(Blob(big, blob));
  Put32(big, entry, kMaxSignatureBytes);
  EXPECT_TRUE(Blob(big, blob));
  EXPECT_EQ(blob.size(), kMaxSignatureBytes - 8);
}

// The version resource: found through its three directory levels, and refused when any level,
// the data entry or the fixed information is out of place, absurd or not what it claims.
TEST(PeImage, FileVersion) {
  const TPeFixture f = MakePe({.Version = 0x0007000600050004ull});
  const size_t rsrcHeader = f.SectionsAt + 40;
  const size_t nameEntry = f.NameDirAt + 16;
  // The resource section moved to the last page below 4 GiB, its addresses with it.
  const auto AtTop = [&](std::string& b) {
    Put32(b, rsrcHeader + 12, 0xFFFFF000u);
    Put32(b, f.DirsAt + 2 * 8, 0xFFFFF000u);
    Put32(b, f.DataEntryAt, static_cast<uint32_t>(0xFFFFF000u + (f.VersionInfoAt - f.ResourceAt)));
  };
  const struct {
    const char* Label;
    std::function<void(std::string&)> Change;
    bool Has;
  } cases[] = {
      {"as built", [](std::string&) {}, true},
      {"no resource directory", [&](std::string& b) { Put32(b, f.DirsAt + 2 * 8, 0); }, false},
      {"resource directory of size 0", [&](std::string& b) { Put32(b, f.DirsAt + 2 * 8 + 4, 0); }, false},
      {"no RT_VERSION entry", [&](std::string& b) { Put32(b, f.TypeEntryAt, 3); }, false},
      {"RT_VERSION only among the named entries",
       [&](std::string& b) {
         Put16(b, f.ResourceAt + 12, 1);
         Put16(b, f.ResourceAt + 14, 0);
       },
       false},
      {"absurd entry count", [&](std::string& b) { Put16(b, f.ResourceAt + 14, 0xFFFF); }, false},
      {"empty directory", [&](std::string& b) { Put16(b, f.NameDirAt + 14, 0); }, false},
      {"type entry that is no directory",
       [&](std::string& b) {
         Put32(b, f.TypeEntryAt + 4, static_cast<uint32_t>(f.NameDirAt - f.ResourceAt));
       },
       false},
      {"name entry that is no directory",
       [&](std::string& b) { Put32(b, nameEntry + 4, Get32(b, nameEntry + 4) & 0xFFFF); }, false},
      {"language entry that is a directory",
       [&](std::string& b) {
         Put32(b, f.LanguageEntryAt + 4, 0x80000000u | Get32(b, f.LanguageEntryAt + 4));
       },
       false},
      {"data outside every section", [&](std::string& b) { Put32(b, f.DataEntryAt, 0x00900000u); }, false},
      {"data running past its section's raw data into the bytes that follow",
       [&](std::string& b) {
         // The whole VS_VERSIONINFO is in the file, but only its first 40 bytes in the section.
         const std::string info = b.substr(f.VersionInfoAt, 92);
         const size_t rawEnd = f.ResourceAt + Get32(b, rsrcHeader + 16);
         b.replace(rawEnd - 40, 40, info.substr(0, 40));
         b.insert(rawEnd, info.substr(40));
         Put32(b, f.DataEntryAt, f.ResourceRva + static_cast<uint32_t>(rawEnd - 40 - f.ResourceAt));
       },
       false},
      {"data too short for the fixed information", [&](std::string& b) { Put32(b, f.DataEntryAt + 4, 91); },
       false},
      {"absurd data size", [&](std::string& b) { Put32(b, f.DataEntryAt + 4, 0x7FFFFFFFu); }, false},
      {"value length too short", [&](std::string& b) { Put16(b, f.VersionInfoAt + 2, 51); }, false},
      {"wrong key", [&](std::string& b) { b[f.VersionInfoAt + 6] = 'W'; }, false},
      {"wrong signature of the fixed information",
       [&](std::string& b) { Put32(b, f.VersionInfoAt + 40, 0xFEEF04BC); }, false},
      {"resource section at the top of the address space", AtTop, true},
      {"directory offset that wraps round to another section",
       [&](std::string& b) {
         AtTop(b);
         // A copy of the name directory at the start of the code section, whose address the
         // root's offset reaches only by wrapping: 0xFFFFF000 + 0x2000 = 0x1000 in 32 bits.
         b.replace(f.TextAt, 24, b.substr(f.NameDirAt, 24));
         Put32(b, f.TypeEntryAt + 4, 0x80000000u | 0x2000);
       },
       false},
      {"resource section's raw data beyond the file",
       [&](std::string& b) { Put32(b, rsrcHeader + 20, 0x100000); }, false},
  };
  for (const auto& c : cases) {
    std::string bytes = f.Bytes;
    c.Change(bytes);
    uint64_t version = 0;
    EXPECT_EQ(Version(bytes, version), c.Has) << c.Label;
    if (c.Has) {
      EXPECT_EQ(version, 0x0007000600050004ull) << c.Label;
    }
  }
  uint64_t version = 0;
  EXPECT_FALSE(Version(MakePe({.Version = 0}).Bytes, version)) << "built without a version resource";
  // A directory of up to 4096 entries is searched; more is no directory a program would carry.
  EXPECT_TRUE(Version(MakePe({.OtherTypes = 4095}).Bytes, version)) << "RT_VERSION as entry 4096";
  EXPECT_FALSE(Version(MakePe({.OtherTypes = 4096}).Bytes, version)) << "RT_VERSION as entry 4097";
}

// What kind of image it is: a program or a DLL, and for which subsystem.
TEST(PeImage, ProgramOrLibraryAndSubsystem) {
  const TPeFixture f = MakePe();
  const struct {
    const char* Label;
    uint16_t Characteristics;
    bool Program;
  } cases[] = {
      {"executable image", 0x0102, true},
      {"DLL", 0x2102, false},
      {"not marked executable", 0x0100, false},
  };
  for (const auto& c : cases) {
    std::string bytes = f.Bytes;
    Put16(bytes, f.NtAt + 22, c.Characteristics);
    TPeLayout pe;
    ASSERT_TRUE(Layout(bytes, pe)) << c.Label;
    EXPECT_EQ(IsProgramImage(pe), c.Program) << c.Label;
  }
  for (const bool plus : {false, true}) {
    std::string bytes = MakePe({.Plus = plus}).Bytes;
    TPeLayout pe;
    ASSERT_TRUE(Layout(bytes, pe));
    EXPECT_EQ(pe.Subsystem, 3) << plus;
    Put16(bytes, MakePe({.Plus = plus}).OptAt + 68, 2);
    ASSERT_TRUE(Layout(bytes, pe));
    EXPECT_EQ(pe.Subsystem, 2) << plus;
  }
}

std::u16string VersionString(const std::string& bytes, std::u16string_view key) {
  TMemorySource source(bytes);
  TPeLayout pe;
  if (!ReadPeLayout(source, pe)) return u"<no layout>";
  return ReadVersionString(source, pe, key);
}

// The names of the version resource's string table, and the blocks a hostile file can bend.
TEST(PeImage, VersionStrings) {
  const std::string table = MakeStringFileInfo(
      {{u"CompanyName", u"Velmora"}, {u"OriginalFilename", u"Velmora.exe"}, {u"ProductName", u"Velmora"}});
  const std::string var = MakeVersionBlock(u"VarFileInfo", 1, "", 0,
                                           {MakeVersionBlock(u"Translation", 0, "\x04\x08\xb0\x04", 4)});
  const TPeFixture f = MakePe({.VersionChildren = table});
  // Offsets in the built file: StringFileInfo, its string table, the first string.
  const size_t strings = f.VersionChildrenAt;
  const size_t stringTable = strings + 36;  // after its 6-byte head and its key of 14 letters and a NUL
  const size_t company = stringTable + 24;  // after its head and "080404b0"
  const struct {
    const char* Label;
    std::string Children;
    std::function<void(std::string&)> Change;
    std::u16string Name, Product;
  } cases[] = {
      {"as built", table, [](std::string&) {}, u"Velmora.exe", u"Velmora"},
      {"after the VarFileInfo block", var + table, [](std::string&) {}, u"Velmora.exe", u"Velmora"},
      {"no string table", var, [](std::string&) {}, u"", u""},
      {"no strings at all", "", [](std::string&) {}, u"", u""},
      {"one key missing", MakeStringFileInfo({{u"ProductName", u"Velmora"}}), [](std::string&) {}, u"",
       u"Velmora"},
      {"empty text", MakeStringFileInfo({{u"OriginalFilename", u""}, {u"ProductName", u"Velmora"}}),
       [](std::string&) {}, u"", u"Velmora"},
      {"string table longer than its parent", table, [&](std::string& b) { Put16(b, stringTable, 0x7FF0); },
       u"", u""},
      {"string block shorter than its head", table, [&](std::string& b) { Put16(b, company, 4); }, u"", u""},
      {"StringFileInfo longer than the resource", table, [&](std::string& b) { Put16(b, strings, 0xFFF0); },
       u"", u""},
      {"key of a value running to the end of the resource", table,
       [&](std::string& b) {
         // Every unit from the first string's key to the end made non-zero.
         const size_t end = f.VersionInfoAt + Get32(b, f.DataEntryAt + 4);
         for (size_t at = company + 6; at + 1 < end; at += 2) Put16(b, at, 'x');
       },
       u"", u""},
  };
  for (const auto& c : cases) {
    TPeFixture built = MakePe({.VersionChildren = c.Children});
    c.Change(built.Bytes);
    EXPECT_TRUE(VersionString(built.Bytes, u"OriginalFilename") == c.Name) << c.Label;
    EXPECT_TRUE(VersionString(built.Bytes, u"ProductName") == c.Product) << c.Label;
    uint64_t version = 0;
    EXPECT_TRUE(Version(built.Bytes, version)) << c.Label << ": the fixed part reads as before";
  }
  // A text without its NUL ends with its block, never beyond it.
  std::string unterminated = MakeStringFileInfo({{u"ProductName", u"Velmora"}});
  const TPeFixture g = MakePe({.VersionChildren = unterminated});
  std::string bytes = g.Bytes;
  const size_t product = g.VersionChildrenAt + 36 + 24;
  const size_t productEnd = product + Get32(bytes, product) % 0x10000;
  Put16(bytes, productEnd - 2, 'X');  // the NUL
  EXPECT_TRUE(VersionString(bytes, u"ProductName") == u"VelmoraX");
  EXPECT_TRUE(VersionString(MakePe({.Version = 0}).Bytes, u"ProductName").empty());
}

// Reads beyond the bytes fail without touching anything outside them.
TEST(PeImage, MemorySourceBounds) {
  const std::string bytes = "0123456789";
  TMemorySource source(bytes);
  char into[4] = {};
  const struct {
    uint64_t Offset;
    size_t Count;
    bool Ok;
  } cases[] = {
      {0, 4, true},   {6, 4, true},      {10, 0, true},          {7, 4, false},
      {11, 0, false}, {~0ull, 2, false}, {2, ~size_t{0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(source.ReadAt(c.Offset, into, c.Count), c.Ok) << c.Offset << "+" << c.Count;
  ASSERT_TRUE(source.ReadAt(6, into, 4));
  EXPECT_EQ(std::string(into, 4), "6789");
}

}  // namespace
}  // namespace velmora::test
