// Fuzz target for the download configuration reader: the input is
// SoftwareDownload.ini. Every list is copied into buffers of the exact size
// asked for and of one byte less (heap buffers, so the sanitizer sees any
// byte written outside), every section's targets and keys are read, and the
// results must agree with the sizes the queries announced.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device_link/download/DownloadConfig.h"
#include "fuzz/FuzzFile.h"
#include "platform/IniFile.h"

using quorvel::DownloadConfig;
using quorvel::fuzz::Require;

namespace {

// A list of `length` bytes fits in `length` and not in `length` - 1.
template <typename Copy>
void CheckList(int32_t length, Copy copy) {
  if (length <= 0) {
    std::vector<char> one(1);
    Require(copy(1, one.data()) == QVL_OK && one[0] == '\0');
    return;
  }
  Require(length < 100000);
  std::vector<char> exact(static_cast<size_t>(length));
  Require(copy(length, exact.data()) == QVL_OK);
  Require(exact[static_cast<size_t>(length) - 1] == '\0');
  std::vector<char> shorter(static_cast<size_t>(length) - 1 + (length == 1));
  if (length > 1) Require(copy(length - 1, shorter.data()) == quorvel::kInvalidArraySize);
}

void CheckKeys(DownloadConfig& config, const quorvel::IniDocument& document, const std::string& section) {
  const quorvel::TargetSettings settings = config.Target(section);
  for (const std::string& key : document.KeyNames(section)) {
    const int32_t n = config.ReadString(section, key);
    Require(n <= 47 || n == quorvel::kIniParameterNotFound || n == quorvel::kInvalidArraySize);
    std::string buffer(static_cast<size_t>(n >= 0 && n <= 47 ? n : 20), '.');
    Require(config.CopyLastString(buffer.data()) == QVL_OK);
    Require(config.ReadInt(section, key) == settings.Int(key));
    const auto strict = settings.Int(key, -1000, 1000);
    Require(!strict || (*strict >= -1000 && *strict <= 1000 && *strict == settings.Int(key)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = quorvel::fuzz::WriteFuzzFile(data, size);
  DownloadConfig config(path);
  CheckList(config.DownloadSectionsLength(),
            [&](int32_t n, char* buffer) { return config.CopyDownloadSections(n, buffer); });
  const quorvel::IniDocument document =
      quorvel::IniDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& section : document.SectionNames()) {
    Require(config.SectionExists(section) == (config.SectionNamesLength() != quorvel::kInvalidArraySize));
    const int32_t length = config.ReadTargetList(section);
    if (length != quorvel::kTargetSectionTooLong) {
      CheckList(length, [&](int32_t n, char* buffer) { return config.CopyTargetList(n, buffer); });
    }
    // The platform's document lookups are not asked about blank names.
    if (!quorvel::IsBlankName(section)) CheckKeys(config, document, section);
  }
  return 0;
}
