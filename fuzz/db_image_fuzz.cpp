// Fuzz target for the database BIN reader. The first input byte chooses
// which CRCs are made right before the load (the header's, the four blocks'),
// so that the fuzzer gets past the header check and reaches the block ranges;
// the rest is the file. Besides the sanitizers' checks, a load that succeeds
// must leave a valid header and a full image, every block a job asks for
// must lie inside it, and every block the database job downloads must be
// there to download.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "device_link/download/files/DbImage.h"
#include "fuzz/FuzzFile.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

using quorvel::DbHeader;
using quorvel::fuzz::Require;

namespace {

int32_t I32(const std::vector<uint8_t>& b, size_t at) { return static_cast<int32_t>(quorvel::ReadLe32(&b[at])); }

void PutCrc(std::vector<uint8_t>& bytes, size_t at, int64_t start, int64_t end) {
  if (start < 0 || end < start || end >= static_cast<int64_t>(bytes.size())) return;
  quorvel::WriteLe16(&bytes[at], quorvel::Crc16Xmodem(static_cast<size_t>(end - start + 1), bytes.data() + start));
}

void MakeCrcsRight(std::vector<uint8_t>& bytes, uint8_t choice) {
  if (bytes.size() < DbHeader::kSize) return;
  const size_t blocks[][3] = {{172, 160, 168}, {188, 176, 184}, {204, 192, 200}, {220, 208, 216}};
  for (int i = 0; i < 4; ++i) {
    if (choice & (2 << i)) PutCrc(bytes, blocks[i][0], I32(bytes, blocks[i][1]), I32(bytes, blocks[i][2]));
  }
  if (choice & 1) PutCrc(bytes, DbHeader::kHeaderCrcOffset, 0, 251);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  MakeCrcsRight(bytes, data[0]);

  DbHeader header;
  header.Parse(bytes.data(), bytes.size());
  Require(header.valid == (bytes.size() >= DbHeader::kSize &&
                           quorvel::Crc16Xmodem(252, bytes.data()) == quorvel::ReadLe16(&bytes[252])));

  // One image for every run (the memory file's path stays the same).
  static quorvel::DbImage image(quorvel::fuzz::WriteFuzzFile(nullptr, 0));
  quorvel::fuzz::WriteFuzzFile(bytes.data(), bytes.size());
  const EventCode result = image.Load();
  if (result != QVL_OK) {
    Require(result >= quorvel::kBinFileDenied && result <= quorvel::kBinGlobalCrc);
    Require(image.Data().empty());
    return 0;
  }
  Require(image.Header().valid && image.Data().size() == quorvel::DbImage::kCapacity);
  Require(image.CheckBlocks() == QVL_OK);
  using quorvel::DbBlock;
  const std::pair<DbBlock, DbBlock> downloaded[] = {
      {quorvel::kScreenStart, quorvel::kScreenEnd}, {quorvel::kGlobalStart, quorvel::kGlobalEnd},
      {quorvel::kConstStart, quorvel::kConstEnd},   {quorvel::kDescriptionStart, quorvel::kDescriptionEnd},
      {quorvel::kMenuStart, quorvel::kMenuEnd},     {quorvel::kTextStart, quorvel::kTextEnd}};
  for (const auto& [first, last] : downloaded) Require(!image.Block(first, last).empty());
  if (image.Header().HasPreviousDescriptions()) {
    Require(!image.Block(quorvel::kPreviousDescriptionsStart, quorvel::kPreviousDescriptionsEnd).empty());
  }
  for (int first = 0; first < 16; ++first) {
    for (int last = 0; last < 16; ++last) {
      const auto block = image.Block(static_cast<quorvel::DbBlock>(first), static_cast<quorvel::DbBlock>(last));
      if (block.empty()) continue;
      Require(block.data() >= image.Data().data() &&
              block.data() + block.size() <= image.Data().data() + image.Data().size());
    }
  }
  return 0;
}
