// SimFirmwareImage: the adapter firmware images of the simulated adapters.
//
// The simulated adapters run only firmware they recognise, as real adapters
// run only a real image: an FX2 image is a flat RAM image (loaded from address
// 0) that starts with a signature, the version text the firmware reports, its
// size and ends with a CRC-16 over the rest; an EZ-USB image is 0x7C00 bytes
// whose stage 1 (bytes 0x0000-0x1B3F, loaded into the controller's RAM) and
// stage 2 (the 23,360 bytes from 0x2000, sent on the firmware pipe to the
// running stage 1) each carry a signature and a CRC-16; stage 2 holds the
// version text. An image that was cut, corrupted or loaded incompletely does
// not start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class SimFirmwareImage {
 public:
  static constexpr size_t kFx2RamSize = 0x4000;
  static constexpr size_t kFx2DefaultImageSize = 6000;
  static constexpr size_t kEzUsbImageSize = 0x7C00;
  static constexpr size_t kEzUsbStage1Size = 0x1B40;
  static constexpr size_t kEzUsbStage2Offset = 0x2000;
  static constexpr size_t kEzUsbStage2Size = 365 * 64;

  static std::vector<uint8_t> BuildFx2(std::string_view version, size_t size = kFx2DefaultImageSize);
  static std::vector<uint8_t> BuildEzUsb(std::string_view version);

  // The version of the FX2 firmware in `ram`, when it holds a valid image.
  static std::optional<std::string> Fx2Version(const std::vector<uint8_t>& ram);
  // Whether `ram` starts with a valid EZ-USB stage 1.
  static bool EzUsbStage1Valid(const std::vector<uint8_t>& ram);
  // The version of a complete, valid EZ-USB stage 2.
  static std::optional<std::string> EzUsbStage2Version(const std::vector<uint8_t>& stage2);

  // Writes "<folder>/CyUSB/current.bin" and "<folder>/EzUSB/current.bix"
  // (folders created as needed); false when a file cannot be written.
  static bool WriteImages(const std::string& folder, std::string_view fx2Version = "3.24",
                          std::string_view ezUsbVersion = "2.67");
};

}  // namespace quorvel
