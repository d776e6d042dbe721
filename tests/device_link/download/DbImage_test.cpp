/*
 * Checks how DbImage loads a database image from a file and what it reports: the event code of
 * Load, the parsed header and block table, the bytes it keeps and its failure text. Each fixture
 * call writes the bytes, builds a new DbImage on that path and loads it, so nothing carries over
 * from one load to the next. DbFile supplies a valid image laid out as kDb. Cases change bytes
 * and, where only a range is under test, seal the header CRC again so that only the range check
 * can fail.
 */
#include "device_link/download/files/DbImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/DbFile.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::DbFile;
using testing::PlantedPipe;
using testing::TempFolder;
// Every offset in the expected tables and mutations below comes from this one layout.
constexpr const testing::DbLayout& kDb = testing::kFullDb;

class DbImageLoad : public ::testing::Test {
 protected:
  // std::ofstream truncates by default, so a shorter vector leaves no tail from an earlier, longer
  // write. The old image_ is destroyed when the new one replaces it.
  EventCode Load(const std::vector<uint8_t>& bytes) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    image_ = std::make_unique<DbImage>(path_);
    return image_->Load();
  }

  TempFolder folder_;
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
  // Sixteen entries in the table's index order: the start and end of each block, the fixed SCREEN
  // range 256..1279, and the entries 0xBEEF and 0x1234 taken as written.
  const DbBlockTable expected = {kDb.previousStart,
                                 kDb.previousEnd,
                                 256,
                                 1279,
                                 kDb.globalStart,
                                 kDb.globalStart + 63,
                                 0xBEEF,
                                 kDb.constStart,
                                 kDb.constEnd,
                                 kDb.descriptionStart,
                                 kDb.descriptionEnd,
                                 0x1234,
                                 kDb.menuStart,
                                 kDb.menuEnd,
                                 kDb.textStart,
                                 kDb.textEnd};
  EXPECT_EQ(header.blocks, expected);
  const auto menu = image_->Block(kMenuStart, kMenuEnd);
  // Block returns a view into Data(), not a copy: its first byte is the image's own byte at
  // menuStart.
  EXPECT_EQ(menu.data(), image_->Data().data() + kDb.menuStart);
  EXPECT_EQ(menu.size(), 0x800u);
}

struct Mutation {
  const char* region;
  size_t offset;  // one byte changed, CRCs not renewed
  EventCode expected;
};

// XOR with 0x5A always changes the byte, and no CRC is renewed. A byte under a checked CRC fails
// with that region's code, and a byte outside every CRC loads. In the second GLOBAL record, offset
// 12 (its CRC) fails while offset 15 loads.
TEST_F(DbImageLoad, OneChangedBytePerRegion) {
  const Mutation cases[] = {
      {"header start", 0, kBinHeaderCrc},
      {"header, not interpreted", 100, kBinHeaderCrc},
      {"base ID", 66, kBinHeaderCrc},
      {"header CRC", 252, kBinHeaderCrc},
      {"after the header CRC", 254, QVL_OK},
      {"SCREEN first", 256, QVL_OK},
      {"SCREEN last", 1279, QVL_OK},
      {"CONST first", kDb.constStart, kBinConstCrc},
      {"CONST last", kDb.constEnd, kBinConstCrc},
      {"DESCRIPTION", kDb.descriptionStart + 7, kBinDescriptionCrc},
      {"MENU", kDb.menuEnd, kBinMenuCrc},
      {"TEXT", kDb.textEnd, kBinTextCrc},
      {"first GLOBAL record", kDb.globalStart, kBinGlobalCrc},
      {"last GLOBAL record, last covered byte", kDb.globalStart + 63 - 4, kBinGlobalCrc},
      {"GLOBAL record CRC", kDb.globalStart + 16 + 12, kBinGlobalCrc},
      {"GLOBAL record, last two bytes", kDb.globalStart + 16 + 15, QVL_OK},
      {"PREVIOUS DESCRIPTIONS", kDb.previousStart, QVL_OK},
      {"between blocks", 0x7FFF, QVL_OK},
  };
  for (const Mutation& c : cases) {
    // A new DbFile for each case, so exactly one byte differs from a valid image.
    DbFile file;
    file.bytes[c.offset] ^= 0x5A;
    EXPECT_EQ(Load(file.bytes), c.expected) << c.region;
    // Any failed load keeps no bytes, so half-checked data is never handed out.
    if (c.expected != QVL_OK) {
      EXPECT_TRUE(image_->Data().empty()) << c.region;
    }
  }
}

struct HeaderCase {
  const char* name;
  std::function<void(DbFile&)> change;  // the header is sealed again afterwards
  EventCode expected;
};

// Fields by offset: 144 GLOBAL start, 148 record count, 150 record size, 168 CONST end, 176
// DESCRIPTION start, 192 MENU start, 216 TEXT end. A range outside the 0x80000-byte image, a
// reversed range or a record size of 0 or 4 fails with the block's own CRC code. With a count of
// 0, no record is checked.
TEST_F(DbImageLoad, BlockRangesOutsideTheImageFailWithTheirBlock) {
  const HeaderCase cases[] = {
      {"CONST end beyond 512 KiB", [](DbFile& f) { f.PutI32(168, 0x80000); }, kBinConstCrc},
      {"CONST end below its start", [](DbFile& f) { f.PutI32(168, kDb.constStart - 2); }, kBinConstCrc},
      {"DESCRIPTION start negative", [](DbFile& f) { f.PutI32(176, -1); }, kBinDescriptionCrc},
      {"MENU start at INT32_MIN", [](DbFile& f) { f.PutI32(192, INT32_MIN); }, kBinMenuCrc},
      {"TEXT end at INT32_MAX", [](DbFile& f) { f.PutI32(216, INT32_MAX); }, kBinTextCrc},
      {"GLOBAL record size 4", [](DbFile& f) { f.PutU16(150, 4); }, kBinGlobalCrc},
      {"GLOBAL record size 0", [](DbFile& f) { f.PutU16(150, 0); }, kBinGlobalCrc},
      {"GLOBAL records beyond 512 KiB", [](DbFile& f) { f.PutI32(144, 0x7FFF0); }, kBinGlobalCrc},
      {"GLOBAL start negative", [](DbFile& f) { f.PutI32(144, -16); }, kBinGlobalCrc},
      {"GLOBAL count 0: no record checked", [](DbFile& f) { f.PutU16(148, 0), f.bytes[kDb.globalStart] ^= 1; }, QVL_OK},
  };
  for (const HeaderCase& c : cases) {
    DbFile file;
    c.change(file);
    // Renews the header CRC over bytes 0..251 at 252, so the header itself passes and only the
    // changed range decides.
    file.PutCrc(252, 0, 251);
    EXPECT_EQ(Load(file.bytes), c.expected) << c.name;
  }
}

// The blocks that carry no CRC of their own are downloaded whole as well: a
// range that no job could download fails the load, before any job writes.
TEST_F(DbImageLoad, BlockRangesWithoutACrcMustLieInsideTheImage) {
  // Offsets 128 and 136 are PREVIOUS DESCRIPTIONS start and end, 152 is the GLOBAL end and 246 the
  // format number. A bad PREVIOUS DESCRIPTIONS range is reported as a wrong file size.
  const HeaderCase cases[] = {
      {"GLOBAL end below its start", [](DbFile& f) { f.PutI32(152, kDb.globalStart - 1); }, kBinGlobalCrc},
      {"GLOBAL end negative", [](DbFile& f) { f.PutI32(152, -1); }, kBinGlobalCrc},
      {"GLOBAL end at INT32_MIN", [](DbFile& f) { f.PutI32(152, INT32_MIN); }, kBinGlobalCrc},
      {"GLOBAL of one byte", [](DbFile& f) { f.PutI32(152, kDb.globalStart), f.PutU16(148, 0); }, QVL_OK},
      {"PREVIOUS DESCRIPTIONS end below its start", [](DbFile& f) { f.PutI32(136, kDb.previousStart - 1); },
       kBinFileWrongSize},
      {"PREVIOUS DESCRIPTIONS start negative", [](DbFile& f) { f.PutI32(128, -256); }, kBinFileWrongSize},
      {"PREVIOUS DESCRIPTIONS end at INT32_MIN", [](DbFile& f) { f.PutI32(136, INT32_MIN); }, kBinFileWrongSize},
      // A format without the block never downloads it.
      {"reversed PREVIOUS DESCRIPTIONS of format 19999",
       [](DbFile& f) { f.PutI32(136, kDb.previousStart - 1), f.PutU16(246, 19999); }, QVL_OK},
  };
  for (const HeaderCase& c : cases) {
    DbFile file;
    c.change(file);
    file.SealHeader();
    EXPECT_EQ(Load(file.bytes), c.expected) << c.name;
    EXPECT_EQ(image_->Data().empty(), c.expected != QVL_OK) << c.name;
  }
}

TEST_F(DbImageLoad, FileSizes) {
  DbFile file;
  std::vector<uint8_t> longer = file.bytes;
  longer.push_back(0);
  EXPECT_EQ(Load(longer), kBinFileWrongSize);
  // Ending inside PREVIOUS DESCRIPTIONS, which carries no CRC: refused while
  // the format has that block, accepted when it has not.
  std::vector<uint8_t> shorter(file.bytes.begin(), file.bytes.begin() + kDb.previousStart + 1);
  EXPECT_EQ(Load(shorter), kBinFileWrongSize);
  EXPECT_TRUE(image_->Data().empty());
  // Format 19999 has no PREVIOUS DESCRIPTIONS, so once the header CRC is renewed, a file that
  // stops at previousStart is complete.
  file.PutU16(246, 19999);
  file.PutCrc(252, 0, 251);
  shorter.assign(file.bytes.begin(), file.bytes.begin() + kDb.previousStart);
  ASSERT_EQ(Load(shorter), QVL_OK);
  EXPECT_FALSE(image_->Header().HasPreviousDescriptions());
  // The kept data is still the full 0x80000 bytes, and the part missing from the file reads as 0.
  EXPECT_EQ(image_->Data().size(), 0x80000u);
  EXPECT_EQ(image_->Data()[kDb.previousStart], 0);
  // Fewer than 256 bytes hold no whole header, so 255 bytes and an empty file both fail on the
  // header CRC.
  EXPECT_EQ(Load({file.bytes.begin(), file.bytes.begin() + 255}), kBinHeaderCrc);
  EXPECT_EQ(Load({}), kBinHeaderCrc);
}

// A path that names no BIN file to read fails at once (no wait for a FIFO's
// writer, no endless device) and says which file and why; a file that opens
// but cannot be read is corrupt.
TEST_F(DbImageLoad, FileThatCannotBeReadIsAccessDenied) {
  PlantedPipe fifo(folder_.File("pipe.bin"));
  const struct {
    std::string path;
    EventCode expected;
    const char* text;
  } cases[] = {
      {folder_.File("missing.bin"), kBinFileDenied, "BIN file access denied: \"%s\" (No such file or directory)"},
      {folder_.Path(), kBinFileDenied, "BIN file access denied: \"%s\" (not a regular file)"},
      {fifo.Path(), kBinFileDenied, "BIN file access denied: \"%s\" (not a regular file)"},
      {"/dev/zero", kBinFileDenied, "BIN file access denied: \"%s\" (not a regular file)"},
      // Memory at address 0 is never mapped: the file opens, its read fails.
      {"/proc/self/mem", kBinFileWrongSize, "BIN file corrupt, wrong file size: \"%s\" (Input/output error)"},
  };
  for (const auto& c : cases) {
    DbImage image(c.path);
    EXPECT_EQ(image.Load(), c.expected) << c.path;
    std::string text = c.text;
    // The expected text has the path in place of %s, so every message names the file it refused.
    text.replace(text.find("%s"), 2, c.path);
    EXPECT_EQ(image.FailureText(), text);
    EXPECT_TRUE(image.Data().empty());
  }
  EXPECT_FALSE(fifo.Released()) << "the open waited for the pipe's writer";
  // Other failures have their code's text.
  std::vector<uint8_t> longer = DbFile().bytes;
  longer.push_back(0);
  EXPECT_EQ(Load(longer), kBinFileWrongSize);
  // A failure without an access reason leaves FailureText empty, and the code alone tells what
  // failed.
  EXPECT_EQ(image_->FailureText(), "");
}

// Parse needs all 256 bytes. It keeps the 4-byte base ID with its NULs. After one byte under the
// CRC is changed, it marks the header invalid and leaves the block table all zero, so no field of
// a bad header survives.
TEST(DbHeaderParse, TakesOnlyAHeaderWithItsCrc) {
  DbFile file;
  std::copy_n("A\0\0B", 4, file.bytes.begin() + 66);
  file.PutCrc(252, 0, 251);
  DbHeader header;
  header.Parse(file.bytes.data(), 255);
  EXPECT_FALSE(header.valid);
  header.Parse(file.bytes.data(), 256);  // an uploaded header alone
  EXPECT_TRUE(header.valid);
  EXPECT_EQ(header.baseId, std::string("A\0\0B", 4));
  EXPECT_EQ(header.blocks[kTextEnd], kDb.textEnd);
  file.bytes[200] ^= 1;
  DbHeader broken;
  broken.Parse(file.bytes.data(), 256);
  EXPECT_FALSE(broken.valid);
  EXPECT_EQ(broken.blocks, DbBlockTable{});
}

TEST(DbImageBlock, RangesOutsideTheDataGiveNothing) {
  // Without a Load there is no data: Block gives an empty view and CheckBlockCrc reports false.
  DbImage image("unused");  // not loaded: no data
  EXPECT_TRUE(image.Block(kConstStart, kConstEnd).empty());
  EXPECT_FALSE(image.CheckBlockCrc(0, 0, 1));
}

}  // namespace
}  // namespace quorvel
