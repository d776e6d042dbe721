// The download configuration exports as a foreign client reaches them:
// dlopen and plain names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quorvel.h"
#include "tests/support/ForeignLibrary.h"
#include "tests/support/TempFolder.h"

namespace {

using quorvel::testing::TempFolder;
using quorvel::testing::WriteText;

class IniExports : public quorvel::testing::ForeignLibrary {
 protected:
  using SetFileFn = EventCode (*)(const char*);
  using TextFn = int32_t (*)(const char*);
  using KeyFn = int32_t (*)(const char*, const char*);
  using InfoFn = int32_t (*)();
  using ListFn = EventCode (*)(int32_t, char*);
  using BufferFn = EventCode (*)(char*);

  // Every INI_ export below reads the file named here, so each test sets it before its first
  // query.
  SetFileFn setFile_ = Call<SetFileFn>("QVL_SetDownloadConfigFile");
  TextFn sectionAvailable_ = Call<TextFn>("INI_SectionAvailable");
  // The Info and list exports work in pairs: the Info call returns the byte size of the list, and
  // the list call fills a buffer of that size.
  InfoFn downloadSectionsInfo_ = Call<InfoFn>("INI_DownloadSectionsInfo");
  ListFn downloadSections_ = Call<ListFn>("INI_DownloadSections");
  // Takes the section that names the targets and returns the size of their list, which
  // targetSections_ then copies.
  TextFn targetSectionsInfo_ = Call<TextFn>("INI_TargetSectionsInfo");
  ListFn targetSections_ = Call<ListFn>("INI_TargetSections");
  KeyFn parameterStringInfo_ = Call<KeyFn>("INI_ParameterStringInfo");
  // Takes no section or key, so it yields the value that the preceding parameterStringInfo_ call
  // found.
  BufferFn parameterString_ = Call<BufferFn>("INI_ParameterString");
  KeyFn parameterUInt_ = Call<KeyFn>("INI_ParameterUInt");
};

// Null text or buffer arguments give QVL_NULL_POINTER. A list size of 0 or below gives
// QVL_INVALID_ARRAY_SIZE, even with a valid buffer.
TEST_F(IniExports, NullTextsGiveNullPointer) {
  char buffer[8] = {};
  EXPECT_EQ(setFile_(nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(sectionAvailable_(nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(downloadSections_(8, nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(targetSectionsInfo_(nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(targetSections_(8, nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(parameterStringInfo_(nullptr, "key"), QVL_NULL_POINTER);
  EXPECT_EQ(parameterStringInfo_("section", nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(parameterString_(nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(parameterUInt_(nullptr, "key"), QVL_NULL_POINTER);
  EXPECT_EQ(parameterUInt_("section", nullptr), QVL_NULL_POINTER);
  EXPECT_EQ(downloadSections_(0, buffer), QVL_INVALID_ARRAY_SIZE);
  EXPECT_EQ(targetSections_(-1, buffer), QVL_INVALID_ARRAY_SIZE);
}

TEST_F(IniExports, AClientListsTargetsAndReadsParameters) {
  TempFolder folder;
  const std::string path = folder.File("SoftwareDownload.ini");
  WriteText(path,
            "[Firmware]\nTarget1=ZR4 Main\nTarget2=Display\n"
            "[ZR4 Main]\nDownloadType=3\nBLStartText=BOOTLDR\n");
  ASSERT_EQ(setFile_(path.c_str()), QVL_OK);

  EXPECT_EQ(sectionAvailable_("ZR4 Main"), 1);
  // Section lookup is case-sensitive, so "ZR4 MAIN" is not found.
  EXPECT_EQ(sectionAvailable_("ZR4 MAIN"), 0);
  // 10 is "Firmware" (8), its NUL, and the NUL that closes the list.
  ASSERT_EQ(downloadSectionsInfo_(), 10);
  char sections[10];
  EXPECT_EQ(downloadSections_(sizeof sections, sections), QVL_OK);
  // The length is given explicitly because a string built from a literal would stop at the first
  // NUL.
  EXPECT_EQ(std::string(sections, 10), std::string("Firmware\0\0", 10));

  // 18 = "ZR4 Main" (8) + NUL + "Display" (7) + NUL + closing NUL.
  ASSERT_EQ(targetSectionsInfo_("Firmware"), 18);
  char targets[18];
  EXPECT_EQ(targetSections_(sizeof targets, targets), QVL_OK);
  EXPECT_EQ(std::string(targets, 18), std::string("ZR4 Main\0Display\0\0", 18));

  // The length counts the 7 letters of BOOTLDR and no terminator.
  ASSERT_EQ(parameterStringInfo_("ZR4 Main", "BLStartText"), 7);
  // The 8-byte buffer holds exactly BOOTLDR plus its NUL, and its old text shows whether the call
  // wrote.
  char text[] = "unknown";
  EXPECT_EQ(parameterString_(text), QVL_OK);
  EXPECT_STREQ(text, "BOOTLDR");
  // A missing key gives the code 100701 in place of a length, while a missing unsigned value gives
  // -1.
  EXPECT_EQ(parameterStringInfo_("ZR4 Main", "Missing"), 100701);
  EXPECT_EQ(parameterUInt_("ZR4 Main", "DownloadType"), 3);
  EXPECT_EQ(parameterUInt_("ZR4 Main", "Missing"), -1);

  // A file that does not exist is no error: every list is empty.
  EXPECT_EQ(setFile_(folder.File("missing.ini").c_str()), QVL_OK);
  EXPECT_EQ(downloadSectionsInfo_(), 0);
  EXPECT_EQ(sectionAvailable_("ZR4 Main"), 0);
  // Even an empty list writes its closing NUL into a one-byte buffer.
  EXPECT_EQ(downloadSections_(1, sections), QVL_OK);
  EXPECT_EQ(sections[0], '\0');
}

}  // namespace
