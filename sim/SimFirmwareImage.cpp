/*
 * Builds and checks simulated firmware images made of sections. Each section holds a 16-byte
 * signature, 8 bytes of version text, a little-endian 32-bit size at offset 24, filler from offset
 * 28, and a trailing 16-bit CRC over every byte before it. BuildFx2 and BuildEzUsb produce images
 * through FillSection. Fx2Version, EzUsbStage1Valid and EzUsbStage2Version check with CheckSection
 * what an adapter model has loaded and report failure as nullopt or false. WriteImages saves
 * freshly built images to files.
 */
#include "sim/SimFirmwareImage.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

constexpr char kFx2Signature[16] = "QUORVEL-SIM-FX2";
constexpr char kEzStage1Signature[16] = "QUORVEL-SIM-EZ1";
constexpr char kEzStage2Signature[16] = "QUORVEL-SIM-EZ2";
constexpr size_t kVersionOffset = 16;
constexpr size_t kVersionSize = 8;
constexpr size_t kSizeOffset = 24;
constexpr size_t kHeaderSize = 28;

// Signature, version, size, filler, CRC over everything before it.
void FillSection(uint8_t* section, size_t size, const char* signature, std::string_view version) {
  // The size must be at least kHeaderSize + 2; BuildFx2 raises it to that, and the EZ-USB stage
  // sizes are constants above it.
  std::memcpy(section, signature, 16);
  std::memset(section + kVersionOffset, 0, kVersionSize);
  // Longer version text is cut to 8 bytes; shorter text is zero-padded so that CheckSection's
  // strnlen stops at its end.
  std::memcpy(section + kVersionOffset, version.data(), std::min(version.size(), kVersionSize));
  WriteLe32(section + kSizeOffset, static_cast<uint32_t>(size));
  for (size_t i = kHeaderSize; i + 2 < size; ++i) section[i] = static_cast<uint8_t>(i * 7 + 3);
  // The CRC covers size - 2 bytes and is stored little-endian in the last two bytes.
  WriteLe16(section + size - 2, Crc16Xmodem(size - 2, section));
}

std::optional<std::string> CheckSection(const uint8_t* section, size_t available, const char* signature,
                                        size_t expectedSize = 0) {
  // The header and CRC must fit before the signature and size field can be read.
  if (available < kHeaderSize + 2 || std::memcmp(section, signature, 16) != 0) return std::nullopt;
  const size_t size = ReadLe32(section + kSizeOffset);
  // A size field larger than the bytes available means the image was cut; rejecting it also keeps
  // the CRC read inside the buffer.
  if (size < kHeaderSize + 2 || size > available) return std::nullopt;
  // An expectedSize of 0 accepts any size, which is how FX2 images of any length pass.
  if (expectedSize != 0 && size != expectedSize) return std::nullopt;
  if (ReadLe16(section + size - 2) != Crc16Xmodem(size - 2, section)) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(section + kVersionOffset);
  // The version text ends at its first zero byte or after 8 bytes.
  return std::string(text, strnlen(text, kVersionSize));
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  // The error is ignored; a directory that cannot be created makes the open fail, and the stream
  // state reports that.
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

std::vector<uint8_t> SimFirmwareImage::BuildFx2(std::string_view version, size_t size) {
  // Too small a size is raised to the minimum. Example: 10 becomes 30.
  size = std::max(size, kHeaderSize + 2);
  std::vector<uint8_t> image(size);
  FillSection(image.data(), size, kFx2Signature, version);
  return image;
}

std::vector<uint8_t> SimFirmwareImage::BuildEzUsb(std::string_view version) {
  // Bytes outside the two sections stay zero, including the gap from 0x1B40 to 0x2000.
  std::vector<uint8_t> image(kEzUsbImageSize, 0);
  FillSection(image.data(), kEzUsbStage1Size, kEzStage1Signature, "");
  FillSection(image.data() + kEzUsbStage2Offset, kEzUsbStage2Size, kEzStage2Signature, version);
  return image;
}

std::optional<std::string> SimFirmwareImage::Fx2Version(const std::vector<uint8_t>& ram) {
  // Only the first kFx2RamSize bytes are examined, so an image whose size field exceeds that
  // window fails.
  return CheckSection(ram.data(), std::min(ram.size(), kFx2RamSize), kFx2Signature);
}

bool SimFirmwareImage::EzUsbStage1Valid(const std::vector<uint8_t>& ram) {
  return CheckSection(ram.data(), std::min(ram.size(), kEzUsbStage1Size), kEzStage1Signature, kEzUsbStage1Size)
      .has_value();
}

std::optional<std::string> SimFirmwareImage::EzUsbStage2Version(const std::vector<uint8_t>& stage2) {
  return CheckSection(stage2.data(), stage2.size(), kEzStage2Signature, kEzUsbStage2Size);
}

bool SimFirmwareImage::WriteImages(const std::string& folder, std::string_view fx2Version,
                                   std::string_view ezUsbVersion) {
  std::filesystem::path base(folder);
  // The && means the second file is not written once the first one fails.
  return WriteFile(base / "CyUSB" / "current.bin", BuildFx2(fx2Version)) &&
         WriteFile(base / "EzUSB" / "current.bix", BuildEzUsb(ezUsbVersion));
}

}  // namespace quorvel
