// The shared library's exports: reachable by their plain names, as clients
// load them, and nothing else.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(ExportedSymbols, ConversionAndChecksumExportsResolveByName) {
  // RTLD_NOW resolves every undefined reference at load time, so a library that needs a missing
  // symbol fails right here and dlerror names it; RTLD_LOCAL keeps its symbols out of the
  // process-wide namespace, so the lookups below go through this handle.
  void* library = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* names[] = {
      "CONV_ByteArrayToInt8",       "CONV_ByteArrayToInt16",      "CONV_ByteArrayToUInt16",   "CONV_ByteArrayToInt32",
      "CONV_ByteArrayToUInt32",     "CONV_VEE_ByteArrayToUInt32", "CONV_ByteArrayToInt64",    "CONV_ByteArrayToUInt64",
      "CONV_ByteArrayToReal32",     "CONV_ByteArrayToReal64",     "CONV_Int8ToByteArray",     "CONV_Int16ToByteArray",
      "CONV_UInt16ToByteArray",     "CONV_Int32ToByteArray",      "CONV_UInt32ToByteArray",   "CONV_Real32ToByteArray",
      "CONV_VEE_UInt32ToByteArray", "CONV_Int64ToByteArray",      "CONV_UInt64ToByteArray",   "CONV_Real64ToByteArray",
      "CONV_ByteArrayToString",     "CONV_StringToByteArray",     "CONV_ByteArrayToTelegram", "VRFY_Additive_8",
      "VRFY_Additive_16",           "VRFY_CRC_CCITT16",
  };
  // Each name gets its own EXPECT, so one run lists every missing export rather than stopping at
  // the first.
  for (const char* name : names) EXPECT_NE(dlsym(library, name), nullptr) << name;

  using Crc = uint32_t (*)(int32_t, const uint8_t*, int32_t);
  // The pointer type is declared by the test itself; the call only means something if it matches
  // the export's real signature.
  auto crc = reinterpret_cast<Crc>(dlsym(library, "VRFY_CRC_CCITT16"));
  ASSERT_NE(crc, nullptr);
  // The nine ASCII digits are the usual check input for CRC algorithms; the call passes their
  // count 9, the bytes and 0 as last argument, and pins the result 0x31C3.
  EXPECT_EQ(crc(9, reinterpret_cast<const uint8_t*>("123456789"), 0), 0x31C3u);
  using ToDouble = double (*)(const uint8_t*);
  auto toDouble = reinterpret_cast<ToDouble>(dlsym(library, "CONV_ByteArrayToReal64"));
  ASSERT_NE(toDouble, nullptr);
  // IEEE 754 encodes -2.0 as 0xC000000000000000: sign bit set, exponent one above the bias, zero
  // mantissa. With 0xC0 in the last byte, the check holds only if the conversion reads the eight
  // bytes least significant first.
  const uint8_t minusTwo[8] = {0, 0, 0, 0, 0, 0, 0, 0xC0};
  EXPECT_EQ(toDouble(minusTwo), -2.0);
  // Internal classes stay hidden.
  EXPECT_EQ(dlsym(library, "_ZN7quorvel14DecodeTelegramEPKhmR14TelegramRecord"), nullptr);
  dlclose(library);
}

TEST(ExportedSymbols, SoftwareDownloadExportsResolveByName) {
  void* library = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* names[] = {
      "QVL_InitialiseDownload",
      "QVL_InitialiseDownload_VEE",
      "QVL_InitialiseCustomDownload",
      "QVL_InitialiseCustomDownload_VEE",
      "QVL_InitialiseCustomUpload",
      "QVL_InitialiseCustomUpload_VEE",
      "QVL_UploadedData",
      "QVL_DownloadProgress",
      "QVL_SetAddressAndDataPointer",
      "QVL_SoftwareDownloadStatus",
  };
  for (const char* name : names) EXPECT_NE(dlsym(library, name), nullptr) << name;
  // No slot is loaded in this process's copy of the library.
  using Progress = int32_t (*)(int32_t);
  auto progress = reinterpret_cast<Progress>(dlsym(library, "QVL_DownloadProgress"));
  ASSERT_NE(progress, nullptr);
  // Slot 0 is queried in a fresh handle where nothing was set up, and the test pins the code that
  // comes back.
  EXPECT_EQ(progress(0), 100500);
  EXPECT_EQ(dlsym(library, "_ZN7quorvel28StateMachineSoftwareDownload4StepEv"), nullptr);
  dlclose(library);
}

// The names the shared library defines in its dynamic symbol table.
std::vector<std::string> DefinedDynamicSymbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file into memory through stream iterators; a file that cannot be opened gives
  // an empty vector and so an empty result.
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  // Every failed check returns the names gathered so far, which are none; the caller's size
  // assertion then reports that no table was read.
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  // Only 64-bit ELF files are parsed, because the 32-bit forms of these structs have a different
  // layout.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // The whole section header table must lie inside the file before it is copied; size_t{} widens
  // e_shnum before the multiplication.
  if (header.e_shoff + size_t{header.e_shnum} * sizeof(Elf64_Shdr) > file.size()) return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    // sh_link of a dynamic symbol section gives the index of its string table; an index past the
    // header table is skipped.
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    // Walks one Elf64_Sym at a time and drops a partial entry at the end of the section.
    for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + section.sh_offset + offset, sizeof symbol);
      // Undefined entries are imports from other libraries, and entry 0 has no name; only symbols
      // the library defines itself are kept.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0) continue;
      // st_name is an offset into the linked string table, and the name runs up to its terminating
      // zero byte.
      names.emplace_back(file.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

// Clients see the C interface and nothing else: no template instances, type
// information or other C++ symbols leak out of the library.
TEST(ExportedSymbols, OnlyTheCInterfaceIsExported) {
  std::vector<std::string> names = DefinedDynamicSymbols(QUORVEL_LIBRARY_PATH);
  // The first two tests alone name 36 exports, so 40 or fewer names is taken to mean the table was
  // not read.
  ASSERT_GT(names.size(), 40u) << "no dynamic symbol table read from " << QUORVEL_LIBRARY_PATH;
  for (const std::string& name : names) {
    bool isExport = false;
    for (const char* prefix : {"QVL_", "CONV_", "INI_", "TEST_", "VRFY_"}) {
      // rfind starting at position 0 can only match at the start, so this is a prefix test:
      // "CONV_ByteArrayToInt8" passes on "CONV_", while a C++ symbol starting with "_Z" matches
      // none of the prefixes.
      isExport = isExport || name.rfind(prefix, 0) == 0;
    }
    EXPECT_TRUE(isExport) << name;
  }
}

}  // namespace
