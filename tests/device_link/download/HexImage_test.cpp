/*
 * Tests how HexImage loads Intel HEX text from a temporary file, and how HexLine parses a single
 * record. The HexImageLoad fixture rewrites one file and builds a new HexImage for each Load. A
 * table maps well-formed, malformed and out-of-range inputs to the event code each must return.
 * Every failed load must also leave the length at zero and the build number empty. Later tests
 * check the trailer fields, 0xFF fill in gaps, line-ending and case variants, address records, the
 * address and capacity limits, and reloading into the same object.
 */
#include "device_link/download/files/HexImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/download/files/HexLine.h"
#include "tests/support/HexText.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::EndOfFileRecord;
using testing::FirmwareImage;
using testing::HexDataLines;
using testing::HexFile;
using testing::HexRecord;
using testing::LinearAddressRecord;
using testing::PlantedPipe;
using testing::PutTrailer;
using testing::TempFolder;
using testing::WriteText;

// Each line gets its own "\n", including the last. For example, {"a", "b"} becomes "a\nb\n".
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A valid 0x40-byte image at address 0 without its end-of-file record.
std::string SmallImageLines() { return HexDataLines(0, FirmwareImage(0x40)); }

// The record with its last data byte changed and its checksum kept valid.
std::string ChangedRecord() {
  std::vector<uint8_t> bytes = FirmwareImage(0x40);
  // Flipping one bit changes the image contents, but HexDataLines writes the line checksums from
  // the changed bytes. Every record therefore still parses, and only the image CRC check fails
  // (kHexInvalidCrc in the table).
  bytes[5] ^= 0x01;
  return HexDataLines(0, bytes);
}

std::string WithBadChecksum(std::string line) {
  // The last character is the checksum's low hex digit. It becomes '0', or '1' if it already was
  // '0', so it always differs from the original and stays a hex digit.
  line.back() = line.back() == '0' ? '1' : '0';
  return line;
}

// One table row: name is printed on failure, text is the whole file, and expected is the code Load
// must return.
struct LoadCase {
  const char* name;
  std::string text;
  EventCode expected;
};

class HexImageLoad : public ::testing::Test {
 protected:
  // The file is rewritten first. A new HexImage then replaces the old one, so no case can inherit
  // state from an earlier one.
  EventCode Load(const std::string& text) {
    WriteText(path_, text);
    image_ = std::make_unique<HexImage>(path_);
    return image_->Load();
  }

  TempFolder folder_;
  // This initialiser uses folder_, so folder_ must stay declared before path_.
  std::string path_ = folder_.File("image.hex");
  std::unique_ptr<HexImage> image_;
};

TEST_F(HexImageLoad, EveryResultCode) {
  // The longest record holds 255 data bytes. That is count, 2 address, type, 255 data and
  // checksum, 260 bytes in all, or 520 hex digits plus the colon: 521 characters. One more
  // character must give kHexLineError.
  const std::string longLine = ":" + std::string(521, '0');  // 522 characters
  const LoadCase cases[] = {
      {"valid", SmallImageLines() + EndOfFileRecord() + "\n", QVL_OK},
      {"no line end after the last line", SmallImageLines() + EndOfFileRecord(), QVL_OK},
      {"lines after the end are not read", SmallImageLines() + Lines({EndOfFileRecord(), "garbage"}), QVL_OK},
      {"count disagrees with length", Lines({":0200000001FD"}), kHexIncompatibleLine},
      {"no colon", Lines({"00000001FF0"}), kHexIncompatibleLine},
      {"even length", Lines({":00000001FF0"}), kHexIncompatibleLine},
      {"ten characters", Lines({":000000011"}), kHexIncompatibleLine},
      {"not a hex digit", Lines({":0000000G01"}), kHexIncompatibleLine},
      {"empty line", "\n" + SmallImageLines(), kHexIncompatibleLine},
      {"blank after a record", Lines({HexRecord(0, 0, {1}) + " "}), kHexIncompatibleLine},
      {"end record with data", Lines({HexRecord(1, 0, {0})}), kHexIncompatibleLine},
      {"linear address of one byte", Lines({HexRecord(4, 0, {1})}), kHexIncompatibleLine},
      {"segment address of three bytes", Lines({HexRecord(2, 0, {0, 1, 2})}), kHexIncompatibleLine},
      {"lone carriage return", Lines({HexRecord(0, 0, {1}) + "\r\r"}), kHexIncompatibleLine},
      {"wrong checksum", Lines({WithBadChecksum(HexRecord(0, 0, {1, 2, 3}))}), kHexLineChecksum},
      {"start segment address", Lines({HexRecord(3, 0, {0, 0, 0, 0})}), kHexUnsupportedRecord},
      {"start linear address", Lines({HexRecord(5, 0, {0, 0, 0, 0})}), kHexUnsupportedRecord},
      {"line of 522 characters", Lines({longLine}), kHexLineError},
      {"522 characters before CR LF", longLine + "\r\n", kHexLineError},
      {"no end-of-file record", SmallImageLines(), kHexLineError},
      {"empty file", "", kHexLineError},
      {"first record not the lowest", Lines({HexRecord(0, 0x1000, {1}), HexRecord(0, 0x0FF0, {1})}),
       kHexFirstAddressNotSmallest},
      {"lower after a linear address",
       Lines({LinearAddressRecord(1), HexRecord(0, 0, {1}), LinearAddressRecord(0), HexRecord(0, 0xFFFF, {1})}),
       kHexFirstAddressNotSmallest},
      {"one byte beyond 512 KiB", Lines({HexRecord(0, 0, {1}), LinearAddressRecord(8), HexRecord(0, 0, {1})}),
       kHexDataDoesNotFit},
      {"wrong image CRC", ChangedRecord() + EndOfFileRecord(), kHexInvalidCrc},
      {"shorter than the trailer", Lines({HexRecord(0, 0, std::vector<uint8_t>(11, 0)), EndOfFileRecord()}),
       kHexInvalidCrc},
      {"no data at all", Lines({EndOfFileRecord()}), kHexInvalidCrc},
      {"data records without bytes only", Lines({HexRecord(0, 0x100, {}), EndOfFileRecord()}), kHexInvalidCrc},
      {"linear address 0x8000", Lines({LinearAddressRecord(0x8000)}), kHexAddressOutOfRange},
      {"linear address 0xFFFF", Lines({LinearAddressRecord(0xFFFF)}), kHexAddressOutOfRange},
      {"last byte beyond 0x7FFFFFFF",
       Lines({LinearAddressRecord(0x7FFF), HexRecord(0, 0xFFF8, std::vector<uint8_t>(16))}), kHexAddressOutOfRange},
  };
  // A failed load must leave no partial image behind: the length must be zero and the build number
  // empty.
  for (const LoadCase& c : cases) {
    EXPECT_EQ(Load(c.text), c.expected) << c.name;
    if (c.expected != QVL_OK) {
      EXPECT_EQ(image_->Length(), 0) << c.name;
      EXPECT_EQ(image_->BuildNumber(), "") << c.name;
    }
  }
}

// A path that names no HEX file to read: the load fails at once (no wait for
// a FIFO's writer, no endless device) and says which file and why.
TEST_F(HexImageLoad, FileThatCannotBeReadIsAccessDenied) {
  PlantedPipe fifo(folder_.File("pipe.hex"));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder_.File("missing.hex"), "No such file or directory"},
      {folder_.Path(), "not a regular file"},
      {fifo.Path(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      // Memory at address 0 is never mapped: the file opens, its read fails.
      {"/proc/self/mem", "Input/output error"},
  };
  for (const auto& c : cases) {
    HexImage image(c.path);
    EXPECT_EQ(image.Load(), kHexFileDenied) << c.path;
    // The message is the fixed prefix, the path in double quotes, then the reason in parentheses.
    EXPECT_EQ(image.FailureText(), "HEX file access denied: \"" + c.path + "\" (" + c.reason + ")");
  }
  EXPECT_FALSE(fifo.Released()) << "the open waited for the pipe's writer";
  // Other failures have their code's text.
  EXPECT_EQ(Load(Lines({"x"})), kHexIncompatibleLine);
  EXPECT_EQ(image_->FailureText(), "");
}

TEST_F(HexImageLoad, TrailerGivesBuildNumberTypeAndCrc) {
  std::vector<uint8_t> bytes = FirmwareImage(0x40, "20240131", 0x0A0B);
  ASSERT_EQ(Load(HexFile(0x8000, bytes)), QVL_OK);
  EXPECT_EQ(image_->BaseAddress(), 0x8000);
  // MaxAddress is base + length - 1, here 0x8000 + 0x40 - 1 = 0x803F.
  EXPECT_EQ(image_->MaxAddress(), 0x803F);
  EXPECT_EQ(image_->Length(), 0x40);
  EXPECT_EQ(image_->BuildNumber(), "20240131");
  EXPECT_EQ(image_->SoftwareType(), 0x0A0B);
  EXPECT_EQ(image_->Crc(), bytes[0x3E] | bytes[0x3F] << 8);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image_->Image().begin()));
  // The byte just past the loaded data holds the 0xFF fill value.
  EXPECT_EQ(image_->Image()[0x40], 0xFF);
}

TEST_F(HexImageLoad, BuildNumberKeepsZeroBytes) {
  // The explicit length 8 keeps the two zero bytes in the string. The comparison therefore checks
  // that the build number is not cut at the first zero.
  ASSERT_EQ(Load(HexFile(0, FirmwareImage(0x20, std::string("AB\0\0CDEF", 8)))), QVL_OK);
  EXPECT_EQ(image_->BuildNumber(), std::string("AB\0\0CDEF", 8));
}

TEST_F(HexImageLoad, GapsKeepTheFillValueAndEnterTheCrc) {
  std::vector<uint8_t> bytes = FirmwareImage(0x30);
  // The hole from 0x10 to 0x1F is set to 0xFF before PutTrailer recomputes the trailer, so the
  // expected CRC covers the fill bytes. The file text skips those addresses.
  std::fill(bytes.begin() + 0x10, bytes.begin() + 0x20, 0xFF);
  PutTrailer(bytes, "GAP00001", 7);
  const std::string text = HexDataLines(0, {bytes.begin(), bytes.begin() + 0x10}) +
                           HexDataLines(0x20, {bytes.begin() + 0x20, bytes.end()}) + Lines({EndOfFileRecord()});
  ASSERT_EQ(Load(text), QVL_OK);
  EXPECT_EQ(image_->Length(), 0x30);
  EXPECT_EQ(image_->BuildNumber(), "GAP00001");
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image_->Image().begin()));
}

TEST_F(HexImageLoad, CrLfLowerCaseAndRecordLengthsReadTheSame) {
  const std::vector<uint8_t> bytes = FirmwareImage(0x3000);
  std::string lower = HexFile(0, bytes, 32);
  // The cast to unsigned char keeps std::tolower defined for every char value.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string variants[] = {HexFile(0, bytes), HexFile(0, bytes, 16, "\r\n"), lower,
                                  HexFile(0, bytes, 255)};  // 255 bytes: lines of the full 521 characters
  for (const std::string& text : variants) {
    ASSERT_EQ(Load(text), QVL_OK);
    EXPECT_EQ(image_->Length(), 0x3000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image_->Image().begin()));
  }
}

TEST_F(HexImageLoad, AddressRecordsMoveTheBase) {
  const std::vector<uint8_t> bytes = FirmwareImage(0x20);
  const std::string data = HexDataLines(0, bytes);
  // Linear address 1 sets the upper 16 bits, so data at offset 0 starts at 0x10000.
  ASSERT_EQ(Load(LinearAddressRecord(1) + "\n" + data + EndOfFileRecord()), QVL_OK);
  EXPECT_EQ(image_->BaseAddress(), 0x10000);
  // A segment address is multiplied by 16: 0x1234 * 16 = 0x12340.
  ASSERT_EQ(Load(HexRecord(2, 0, {0x12, 0x34}) + "\n" + data + EndOfFileRecord()), QVL_OK);
  EXPECT_EQ(image_->BaseAddress(), 0x12340);
}

TEST_F(HexImageLoad, AddressLimits) {
  // The highest addresses that exist.
  ASSERT_EQ(Load(HexFile(0x7FFFFFE0, FirmwareImage(0x20))), QVL_OK);
  EXPECT_EQ(image_->MaxAddress(), 0x7FFFFFFF);
  // The last byte at offset 0x7FFFF fits; the whole array is the image.
  const std::vector<uint8_t> full = FirmwareImage(HexImage::kCapacity);
  ASSERT_EQ(Load(HexFile(0x100000, full)), QVL_OK);
  EXPECT_EQ(image_->Length(), HexImage::kCapacity);
  EXPECT_TRUE(image_->Image() == full);
  // The extra byte sits at 0x100000 + 0x80000, one past a full image that starts at 0x100000. That
  // is offset 0x80000 from the base, beyond the capacity.
  EXPECT_EQ(Load(HexDataLines(0x100000, full) + HexDataLines(0x180000, {0}) + EndOfFileRecord()), kHexDataDoesNotFit);
}

TEST_F(HexImageLoad, LoadingAgainStartsAfresh) {
  ASSERT_EQ(Load(HexFile(0x100, FirmwareImage(0x40))), QVL_OK);
  // The file is rewritten under the same HexImage. Byte 0x20 held data from the first image, and
  // must read 0xFF again after the reload.
  WriteText(path_, HexFile(0x200, FirmwareImage(0x20)));
  ASSERT_EQ(image_->Load(), QVL_OK);
  EXPECT_EQ(image_->BaseAddress(), 0x200);
  EXPECT_EQ(image_->Length(), 0x20);
  EXPECT_EQ(image_->Image()[0x20], 0xFF);
}

// The address and data-size fields are ignored for kInvalid and kChecksumError rows. endAddress is
// checked only for data records.
struct ParseCase {
  std::string text;
  HexLineKind kind;
  int64_t address;
  int64_t endAddress;
  size_t dataBytes;
};

TEST(HexLineParse, KindsAndFields) {
  // In the first row, count 3, address 0x0030, type 0, data 02 33 7A: the sum 0xE2 gives checksum
  // 0x1E, and endAddress is 0x30 + 3 - 1 = 0x32. A segment value of 0x1200 yields 0x12000, and a
  // linear value of 0xFFFF yields 0xFFFF0000.
  const ParseCase cases[] = {
      {":0300300002337A1E", HexLineKind::kData, 0x30, 0x32, 3},
      {":0300300002337a1e", HexLineKind::kData, 0x30, 0x32, 3},
      {":00000001FF", HexLineKind::kEndOfFile, 0, 0, 0},
      {":020000021200EA", HexLineKind::kExtendedSegmentAddress, 0x12000, 0, 0},
      {":02000004FFFFFC", HexLineKind::kExtendedLinearAddress, 0xFFFF0000, 0, 0},
      {":0400000300003800C1", HexLineKind::kUnsupportedRecord, 0, 0, 0},
      {":0300300002337A1F", HexLineKind::kChecksumError, 0, 0, 0},
      {":0400300002337A1D", HexLineKind::kInvalid, 0x30, 0, 0},
      {":00000001F", HexLineKind::kInvalid, 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    HexLine line(c.text);
    line.Parse();
    EXPECT_EQ(line.kind, c.kind) << c.text;
    // The length must equal the text size for every kind, the invalid ones included.
    EXPECT_EQ(line.length, static_cast<int32_t>(c.text.size())) << c.text;
    if (c.kind == HexLineKind::kInvalid || c.kind == HexLineKind::kChecksumError) continue;
    EXPECT_EQ(line.address, c.address) << c.text;
    EXPECT_EQ(line.data.size(), c.dataBytes) << c.text;
    if (c.kind == HexLineKind::kData) {
      EXPECT_EQ(line.endAddress, c.endAddress) << c.text;
    }
  }
  HexLine data(":0300300002337A1E");
  data.Parse();
  EXPECT_EQ(data.data, (std::vector<uint8_t>{0x02, 0x33, 0x7A}));
}

}  // namespace
}  // namespace quorvel
