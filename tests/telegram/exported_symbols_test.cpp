// The conversion, checksum and software download exports are reachable by
// their plain names in the shared library, as clients load them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ExportedSymbols, ConversionAndChecksumExportsResolveByName) {
  // RTLD_NOW resolves every undefined symbol at load, so a library with a missing dependency fails
  // here and not at a later call; RTLD_LOCAL keeps its symbols out of the global namespace, and
  // dlerror gives the loader's reason.
  void* library = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* names[] = {
      "CONV_ByteArrayToInt8",    "CONV_ByteArrayToInt16",  "CONV_ByteArrayToUInt16",
      "CONV_ByteArrayToInt32",   "CONV_ByteArrayToUInt32", "CONV_VEE_ByteArrayToUInt32",
      "CONV_ByteArrayToInt64",   "CONV_ByteArrayToUInt64", "CONV_ByteArrayToReal32",
      "CONV_ByteArrayToReal64",  "CONV_Int8ToByteArray",   "CONV_Int16ToByteArray",
      "CONV_UInt16ToByteArray",  "CONV_Int32ToByteArray",  "CONV_UInt32ToByteArray",
      "CONV_Real32ToByteArray",  "CONV_VEE_UInt32ToByteArray", "CONV_Int64ToByteArray",
      "CONV_UInt64ToByteArray",  "CONV_Real64ToByteArray", "CONV_ByteArrayToString",
      "CONV_StringToByteArray",  "CONV_ByteArrayToTelegram", "VRFY_Additive_8",
      "VRFY_Additive_16",        "VRFY_CRC_CCITT16",
  };
  // Each name is looked up as written, so each must be exported without C++ name mangling;
  // streaming the name makes a failure say which one is missing.
  for (const char* name : names) EXPECT_NE(dlsym(library, name), nullptr) << name;

  using Crc = uint32_t (*)(int32_t, const uint8_t*, int32_t);
  // The pointer type fixes the call as length, data, then a third int32 given as 0; the expected
  // value for the nine ASCII digits pins the exact checksum.
  auto crc = reinterpret_cast<Crc>(dlsym(library, "VRFY_CRC_CCITT16"));
  ASSERT_NE(crc, nullptr);
  EXPECT_EQ(crc(9, reinterpret_cast<const uint8_t*>("123456789"), 0), 0x31C3u);
  using ToDouble = double (*)(const uint8_t*);
  auto toDouble = reinterpret_cast<ToDouble>(dlsym(library, "CONV_ByteArrayToReal64"));
  ASSERT_NE(toDouble, nullptr);
  // The bytes are read least significant first: 0xC000000000000000 has sign bit 1, exponent 0x400
  // (2 to the power 1024 minus 1023) and a zero fraction, which is -2.0 in IEEE 754.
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
      "QVL_InitialiseDownload",          "QVL_InitialiseDownload_VEE",     "QVL_InitialiseCustomDownload",
      "QVL_InitialiseCustomDownload_VEE", "QVL_InitialiseCustomUpload",    "QVL_InitialiseCustomUpload_VEE",
      "QVL_UploadedData",                "QVL_DownloadProgress",           "QVL_SetAddressAndDataPointer",
      "QVL_SoftwareDownloadStatus",
  };
  for (const char* name : names) EXPECT_NE(dlsym(library, name), nullptr) << name;
  // No slot is loaded in this process's copy of the library.
  using Progress = int32_t (*)(int32_t);
  auto progress = reinterpret_cast<Progress>(dlsym(library, "QVL_DownloadProgress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress(0), 100500);
  // The mangled C++ name of the download state machine's step must not resolve either, just like
  // the telegram decoder above.
  EXPECT_EQ(dlsym(library, "_ZN7quorvel28StateMachineSoftwareDownload4StepEv"), nullptr);
  dlclose(library);
}

}  // namespace
