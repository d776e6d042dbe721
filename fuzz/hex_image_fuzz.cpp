// Fuzz target for the Intel HEX reader: the input is read as a HEX file and
// its first line as one record. Besides the sanitizers' checks, a load that
// succeeds must describe an image inside the array with a matching trailer
// CRC, and a failed one must leave nothing usable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device_link/download/files/HexImage.h"
#include "device_link/download/files/HexLine.h"
#include "fuzz/FuzzFile.h"
#include "telegram/Checksum.h"

using quorvel::fuzz::Require;

namespace {

void CheckLine(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\n'));
  quorvel::HexLine line(text);
  line.Parse();
  if (line.kind == quorvel::HexLineKind::kData) {
    Require(line.data.size() == static_cast<size_t>(line.dataCount));
    Require(line.endAddress == line.address + line.dataCount - 1 && line.address <= 0xFFFF);
  }
  if (line.kind == quorvel::HexLineKind::kExtendedLinearAddress) Require(line.address % 65536 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckLine(data, size);
  // One image for every run (the memory file's path stays the same): a fresh
  // 512 KiB array per run would cost more than the load.
  static quorvel::HexImage image(quorvel::fuzz::WriteFuzzFile(nullptr, 0));
  quorvel::fuzz::WriteFuzzFile(data, size);
  const EventCode result = image.Load();
  if (result != QVL_OK) {
    Require(result >= quorvel::kHexFileDenied && result <= quorvel::kHexAddressOutOfRange);
    Require(image.Length() == 0 && image.BuildNumber().empty());
    return 0;
  }
  Require(image.Length() >= quorvel::HexImage::kTrailerSize && image.Length() <= image.Capacity());
  Require(image.BaseAddress() >= 0 && image.MaxAddress() == image.BaseAddress() + image.Length() - 1);
  Require(image.BuildNumber().size() == 8);
  const size_t covered = static_cast<size_t>(image.Length() - 2);
  Require(quorvel::Crc16Xmodem(covered, image.Image().data()) == image.Crc());
  return 0;
}
