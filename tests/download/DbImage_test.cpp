/*
 * Tests how DbImage loads a 0x80000-byte database file and checks it: the exact size, the header's
 * own CRC, each block's CRC and each GLOBAL record's CRC, with the failing part named by its event
 * code. DbFile builds such an image in memory with every block at a fixed place and every CRC
 * right. The DbImageLoad fixture writes those bytes to a temporary file and loads a fresh DbImage
 * from it. Cases change bytes first and then reseal the header CRC last, because that CRC also
 * covers the block CRC fields.
 */
#include "download/DbImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "telegram/Checksum.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::TempFolder;

// A database image written in code: every block at a known place, every CRC
// right after Seal().
class DbFile {
 public:
  static constexpr int32_t kGlobalStart = 0x2000;
  static constexpr int32_t kGlobalCount = 4;
  static constexpr int32_t kGlobalSize = 16;
  static constexpr int32_t kConst = 0x3000, kConstEnd = 0x30FF;
  static constexpr int32_t kDescription = 0x4000, kDescriptionEnd = 0x4FFF;
  static constexpr int32_t kMenu = 0x5000, kMenuEnd = 0x57FF;
  static constexpr int32_t kText = 0x8000, kTextEnd = 0x6FFFF;
  // The TEXT end runs past kPrevious's start minus one, so TEXT and PREVIOUS DESCRIPTIONS together
  // fill the image up to 0x7FFFF.
  static constexpr int32_t kPrevious = 0x70000, kPreviousEnd = 0x7FFFF;

  DbFile() : bytes(0x80000) {
    // A filler that changes from byte to byte, so that any flipped byte changes every CRC it lies
    // under.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    std::copy_n("ZR4M", 4, bytes.begin() + 66);
    PutI32(128, kPrevious), PutI32(136, kPreviousEnd);
    PutI32(144, kGlobalStart), PutU16(148, kGlobalCount), PutU16(150, kGlobalSize);
    // The GLOBAL end is derived: 0x2000 + 4 * 16 - 1 = 0x203F.
    PutI32(152, kGlobalStart + kGlobalCount * kGlobalSize - 1);
    PutI32(160, kConst), PutI32(168, kConstEnd), PutI32(176, kDescription), PutI32(184, kDescriptionEnd);
    PutI32(192, kMenu), PutI32(200, kMenuEnd), PutI32(208, kText), PutI32(216, kTextEnd);
    // Offset 246 holds the format number; FileSizes lowers it to 19999 to drop the PREVIOUS
    // DESCRIPTIONS block.
    PutU16(116, 0xBEEF), PutU16(196, 0x1234), PutU16(246, 20000);
    Seal();
  }

  void PutI32(size_t at, int32_t value) {
    // Little-endian: the low byte goes first.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  }
  void PutU16(size_t at, uint32_t value) { bytes[at] = static_cast<uint8_t>(value), bytes[at + 1] = static_cast<uint8_t>(value >> 8); }
  void PutCrc(size_t at, int32_t start, int32_t end) {
    // The range is inclusive, so the CRC covers end - start + 1 bytes.
    PutU16(at, Crc16Xmodem(static_cast<size_t>(end - start + 1), bytes.data() + start));
  }

  // The CRCs of the records and blocks, then that of the header.
  void Seal() {
    for (int32_t i = 0; i < kGlobalCount; ++i) {
      const int32_t record = kGlobalStart + kGlobalSize * i;
      // Each record's CRC goes in bytes 12 and 13 and covers bytes 0 to 11. With 16-byte records,
      // bytes 14 and 15 lie under no CRC.
      PutCrc(static_cast<size_t>(record + kGlobalSize - 4), record, record + kGlobalSize - 5);
    }
    PutCrc(172, kConst, kConstEnd), PutCrc(188, kDescription, kDescriptionEnd);
    PutCrc(204, kMenu, kMenuEnd), PutCrc(220, kText, kTextEnd);
    // This must come last: the header CRC covers bytes 0 to 251, including the block CRCs written
    // just above. Bytes 254 and 255 lie outside it.
    PutCrc(252, 0, 251);
  }

  std::vector<uint8_t> bytes;
};

class DbImageLoad : public ::testing::Test {
 protected:
  EventCode Load(const std::vector<uint8_t>& bytes) {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    // A new DbImage for each load, so no state carries over from an earlier case.
    image_ = std::make_unique<DbImage>(path_);
    return image_->Load();
  }

  TempFolder folder_;
  // This initialiser uses folder_, so folder_ must stay declared before path_.
  std::string path_ = folder_.File("database.bin");
  std::unique_ptr<DbImage> image_;
};

TEST_F(DbImageLoad, ValidFileLoadsWithItsHeader) {
  DbFile file;
  ASSERT_EQ(Load(file.bytes), QVL_OK);
  EXPECT_EQ(image_->Data(), file.bytes);
  const DbHeader& header = image_->Header();
  EXPECT_TRUE(header.valid);
  EXPECT_EQ(header.baseId, "ZR4M");
  EXPECT_EQ(header.formatNumber, 20000);
  EXPECT_TRUE(header.HasPreviousDescriptions());
  const DbBlockTable expected = {DbFile::kPrevious, DbFile::kPreviousEnd, 256, 1279, DbFile::kGlobalStart,
                                 DbFile::kGlobalStart + 63, 0xBEEF, DbFile::kConst, DbFile::kConstEnd,
                                 DbFile::kDescription, DbFile::kDescriptionEnd, 0x1234, DbFile::kMenu, DbFile::kMenuEnd,
                                 DbFile::kText, DbFile::kTextEnd};
  EXPECT_EQ(header.blocks, expected);
  // Block returns a view into Data rather than a copy. MENU spans 0x57FF - 0x5000 + 1 = 0x800
  // bytes.
  const auto menu = image_->Block(kMenuStart, kMenuEnd);
  EXPECT_EQ(menu.data(), image_->Data().data() + DbFile::kMenu);
  EXPECT_EQ(menu.size(), 0x800u);
}

struct Mutation {
  const char* region;
  size_t offset;  // one byte changed, CRCs not renewed
  EventCode expected;
};

TEST_F(DbImageLoad, OneChangedBytePerRegion) {
  const Mutation cases[] = {
      {"header start", 0, kBinHeaderCrc},
      {"header, not interpreted", 100, kBinHeaderCrc},
      {"base ID", 66, kBinHeaderCrc},
      {"header CRC", 252, kBinHeaderCrc},
      {"after the header CRC", 254, QVL_OK},
      {"SCREEN first", 256, QVL_OK},
      {"SCREEN last", 1279, QVL_OK},
      {"CONST first", DbFile::kConst, kBinConstCrc},
      {"CONST last", DbFile::kConstEnd, kBinConstCrc},
      {"DESCRIPTION", DbFile::kDescription + 7, kBinDescriptionCrc},
      {"MENU", DbFile::kMenuEnd, kBinMenuCrc},
      {"TEXT", DbFile::kTextEnd, kBinTextCrc},
      {"first GLOBAL record", DbFile::kGlobalStart, kBinGlobalCrc},
      {"last GLOBAL record, last covered byte", DbFile::kGlobalStart + 63 - 4, kBinGlobalCrc},
      {"GLOBAL record CRC", DbFile::kGlobalStart + 16 + 12, kBinGlobalCrc},
      {"GLOBAL record, last two bytes", DbFile::kGlobalStart + 16 + 15, QVL_OK},
      {"PREVIOUS DESCRIPTIONS", DbFile::kPrevious, QVL_OK},
      {"between blocks", 0x7FFF, QVL_OK},
  };
  for (const Mutation& c : cases) {
    DbFile file;
    // Each case starts from a freshly sealed file and flips one byte without renewing any CRC.
    file.bytes[c.offset] ^= 0x5A;
    EXPECT_EQ(Load(file.bytes), c.expected) << c.region;
    if (c.expected != QVL_OK) {
      // A failed load leaves no data behind.
      EXPECT_TRUE(image_->Data().empty()) << c.region;
    }
  }
}

struct HeaderCase {
  const char* name;
  std::function<void(DbFile&)> change;  // the header is sealed again afterwards
  EventCode expected;
};

TEST_F(DbImageLoad, BlockRangesOutsideTheImageFailWithTheirBlock) {
  const HeaderCase cases[] = {
      {"CONST end beyond 512 KiB", [](DbFile& f) { f.PutI32(168, 0x80000); }, kBinConstCrc},
      {"CONST end below its start", [](DbFile& f) { f.PutI32(168, DbFile::kConst - 2); }, kBinConstCrc},
      {"DESCRIPTION start negative", [](DbFile& f) { f.PutI32(176, -1); }, kBinDescriptionCrc},
      {"MENU start at INT32_MIN", [](DbFile& f) { f.PutI32(192, INT32_MIN); }, kBinMenuCrc},
      {"TEXT end at INT32_MAX", [](DbFile& f) { f.PutI32(216, INT32_MAX); }, kBinTextCrc},
      {"GLOBAL record size 4", [](DbFile& f) { f.PutU16(150, 4); }, kBinGlobalCrc},
      {"GLOBAL record size 0", [](DbFile& f) { f.PutU16(150, 0); }, kBinGlobalCrc},
      {"GLOBAL records beyond 512 KiB", [](DbFile& f) { f.PutI32(144, 0x7FFF0); }, kBinGlobalCrc},
      {"GLOBAL start negative", [](DbFile& f) { f.PutI32(144, -16); }, kBinGlobalCrc},
      {"GLOBAL count 0: no record checked",
       [](DbFile& f) { f.PutU16(148, 0), f.bytes[DbFile::kGlobalStart] ^= 1; }, QVL_OK},
  };
  for (const HeaderCase& c : cases) {
    DbFile file;
    c.change(file);
    // Only the header CRC is renewed, so the header passes and the bad range fails with its own
    // block's code.
    file.PutCrc(252, 0, 251);
    EXPECT_EQ(Load(file.bytes), c.expected) << c.name;
  }
}

TEST_F(DbImageLoad, FileSizes) {
  DbFile file;
  std::vector<uint8_t> longer = file.bytes;
  longer.push_back(0);
  // One byte too many is refused; the size must be exactly 0x80000.
  EXPECT_EQ(Load(longer), kBinFileWrongSize);
  // Ending inside PREVIOUS DESCRIPTIONS, which carries no CRC: refused while
  // the format has that block, accepted when it has not.
  std::vector<uint8_t> shorter(file.bytes.begin(), file.bytes.begin() + DbFile::kPrevious + 1);
  EXPECT_EQ(Load(shorter), kBinFileWrongSize);
  EXPECT_TRUE(image_->Data().empty());
  file.PutU16(246, 19999);
  file.PutCrc(252, 0, 251);
  // Ends right before kPrevious. The load pads the rest with zeros up to 0x80000, as the checks
  // below show.
  shorter.assign(file.bytes.begin(), file.bytes.begin() + DbFile::kPrevious);
  ASSERT_EQ(Load(shorter), QVL_OK);
  EXPECT_FALSE(image_->Header().HasPreviousDescriptions());
  EXPECT_EQ(image_->Data().size(), 0x80000u);
  EXPECT_EQ(image_->Data()[DbFile::kPrevious], 0);
  // Fewer than 256 bytes cannot hold the header with its CRC.
  EXPECT_EQ(Load({file.bytes.begin(), file.bytes.begin() + 255}), kBinHeaderCrc);
  EXPECT_EQ(Load({}), kBinHeaderCrc);
}

TEST_F(DbImageLoad, FileThatCannotBeReadIsAccessDenied) {
  EXPECT_EQ(DbImage(folder_.File("missing.bin")).Load(), kBinFileDenied);
  // A directory cannot be read as a file either, so it gets the same code as a missing file.
  EXPECT_EQ(DbImage(folder_.Path()).Load(), kBinFileDenied);
}

TEST(DbHeaderParse, TakesOnlyAHeaderWithItsCrc) {
  DbFile file;
  std::copy_n("A\0\0B", 4, file.bytes.begin() + 66);
  file.PutCrc(252, 0, 251);
  DbHeader header;
  // 255 bytes: one short of a full header.
  header.Parse(file.bytes.data(), 255);
  EXPECT_FALSE(header.valid);
  header.Parse(file.bytes.data(), 256);  // an uploaded header alone
  EXPECT_TRUE(header.valid);
  // The base ID keeps all 4 bytes, embedded NULs included.
  EXPECT_EQ(header.baseId, std::string("A\0\0B", 4));
  EXPECT_EQ(header.blocks[kTextEnd], DbFile::kTextEnd);
  file.bytes[200] ^= 1;
  DbHeader broken;
  broken.Parse(file.bytes.data(), 256);
  EXPECT_FALSE(broken.valid);
  // A header whose CRC fails leaves the block table all zero.
  EXPECT_EQ(broken.blocks, DbBlockTable{});
}

TEST(DbImageBlock, RangesOutsideTheDataGiveNothing) {
  DbImage image("unused");  // not loaded: no data
  // With no data loaded, every range lies outside it.
  EXPECT_TRUE(image.Block(kConstStart, kConstEnd).empty());
  EXPECT_FALSE(image.CheckBlockCrc(0, 0, 1));
}

}  // namespace
}  // namespace quorvel
