/*
 * Checks DownloadConfig against an INI file in a temporary folder. It covers which sections count
 * as download targets, how NUL-separated lists and strings are copied into client buffers of a
 * given size, and how text and integer keys are read. Section lists are taken when the file is set
 * and stay until SetIniFile, while key reads go to the file each time. The last string read is
 * kept for a later copy. TargetSettings holds one section as it was read.
 */
#include "device_link/download/DownloadConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::TempFolder;
using testing::WriteText;

// [D1] and [Downloads] count, because their first key begins with "Target" once the comment line
// is skipped. [lower] does not, because "target1" differs in case. In [Short] the first key "Targ"
// is too short, although TargetB follows it.
constexpr const char* kConfig =
    "[D1]\r\n"
    "TargetA=ZR4 Main\r\n"
    "Second=DB Generic\r\n"
    "[lower]\r\n"
    "target1=not a download section\r\n"
    "[Short]\r\n"
    "Targ=too short\r\n"
    "TargetB=second line only\r\n"
    "[Downloads]\r\n"
    "; a comment is no line\r\n"
    "Target=Firmware\r\n"
    "[Two]\r\n"
    "a=1234567\r\n"
    "b=12345678\r\n"
    "[ZR4 Main]\r\n"
    "DownloadType=3\r\n"
    "AddressOffset=65536\r\n"
    "BLStartText=BOOTLDR\r\n"
    "Negative=-5\r\n"
    "Word=12abc\r\n"
    "Huge=4294967296\r\n"
    "Commented=32528 ; memory object\r\n"
    "Quoted='58'\r\n"
    "Empty=\r\n"
    "Stored=Parameter not found\r\n";

class DownloadConfigTest : public ::testing::Test {
 protected:
  // Static and called in path_'s initialiser, so the file is written before config_, declared
  // after path_, reads it.
  static std::string Written(std::string path) {
    WriteText(path, kConfig);
    return path;
  }

  TempFolder folder_;
  std::string path_ = Written(folder_.File("SoftwareDownload.ini"));
  DownloadConfig config_{path_};
};

TEST_F(DownloadConfigTest, DownloadSectionsAreThoseWhoseFirstLineBeginsWithTarget) {
  // 14 = "D1\0" (3) + "Downloads\0" (10) + the closing NUL (1).
  EXPECT_EQ(config_.DownloadSectionsLength(), 14);  // "D1", "Downloads"
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(config_.CopyDownloadSections(14, buffer), QVL_OK);
  EXPECT_EQ(std::string(buffer, 14), std::string("D1\0Downloads\0\0", 14));
  EXPECT_EQ(buffer[14], 'x');
  std::memset(buffer, 'x', sizeof buffer);
  // Size 13 is refused, yet the buffer gets the whole names that fit with room for the closing
  // NUL, "D1\0\0", and nothing past them.
  EXPECT_EQ(config_.CopyDownloadSections(13, buffer), kInvalidArraySize);
  EXPECT_EQ(std::string(buffer, 5), std::string("D1\0\0x", 5));
  EXPECT_EQ(config_.CopyDownloadSections(0, buffer), kInvalidArraySize);
  // All six names with their NULs: 3 + 6 + 6 + 10 + 4 + 9 = 38, plus the closing NUL = 39.
  EXPECT_EQ(config_.SectionNamesLength(), 39);
}

TEST_F(DownloadConfigTest, StringListsStayInsideTheirSize) {
  const std::vector<std::string> list = {"abc", "de"};
  struct Case {
    int32_t size;
    EventCode result;
    const char* written;
    size_t length;
  };
  // {"abc","de"} needs 4 + 3 + 1 = 8 bytes. An entry is written only if it and the closing NUL
  // fit, so size 4 gets only "\0" and size 7 stops after "abc". Every short size is still refused.
  const Case cases[] = {{1, kInvalidArraySize, "\0", 1},
                        {4, kInvalidArraySize, "\0", 1},
                        {5, kInvalidArraySize, "abc\0\0", 5},
                        {7, kInvalidArraySize, "abc\0\0", 5},
                        {8, QVL_OK, "abc\0de\0\0", 8}};
  for (const Case& c : cases) {
    // One byte past the given size holds an 'x' that must survive.
    std::vector<char> buffer(static_cast<size_t>(c.size) + 1, 'x');
    EXPECT_EQ(DownloadConfig::CopyStringList(list, c.size, buffer.data()), c.result) << c.size;
    EXPECT_EQ(std::string(buffer.data(), c.length), std::string(c.written, c.length)) << c.size;
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 'x') << c.size;
  }
  char one = 'x';
  EXPECT_EQ(DownloadConfig::CopyStringList({}, 1, &one), QVL_OK);
  EXPECT_EQ(one, '\0');
}

TEST_F(DownloadConfigTest, TargetListsHoldTheValuesOfTheSectionAskedForLast) {
  // The values, not the keys: "1234567\0" (8) + "12345678\0" (9) + the closing NUL = 18.
  EXPECT_EQ(config_.ReadTargetList("Two"), 18);
  char buffer[32] = {};
  EXPECT_EQ(config_.CopyTargetList(sizeof buffer, buffer), QVL_OK);
  EXPECT_EQ(std::string(buffer, 18), std::string("1234567\0"
                                                 "12345678\0\0",
                                                 18));
  EXPECT_EQ(config_.ReadTargetList("Nowhere"), 0);
  EXPECT_EQ(config_.CopyTargetList(sizeof buffer, buffer), QVL_OK);
  EXPECT_EQ(buffer[0], '\0');
  // A section text over 1000 bytes: 100700, its list unchanged.
  std::string text = kConfig;
  text += "[Long]\n";
  for (int i = 0; i < 100; ++i) text += "Target" + std::to_string(i) + "=value\n";
  WriteText(path_, text);
  EXPECT_EQ(config_.ReadTargetList("Long"), kTargetSectionTooLong);
  EXPECT_EQ(config_.CopyTargetList(sizeof buffer, buffer), QVL_OK);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(DownloadConfigTest, TextParameters) {
  // Returns the full length, 7. The copy then fills only the 3 characters this buffer holds,
  // keeping its NUL.
  EXPECT_EQ(config_.ReadString("ZR4 Main", "BLStartText"), 7);
  char buffer[] = "xyz";  // a client buffer that holds 3 characters
  EXPECT_EQ(config_.CopyLastString(buffer), QVL_OK);
  EXPECT_STREQ(buffer, "BOO");
  EXPECT_EQ(config_.ReadString("ZR4 Main", "Missing"), kIniParameterNotFound);
  char longer[] = "..........";
  EXPECT_EQ(config_.CopyLastString(longer), QVL_OK);
  EXPECT_STREQ(longer, "Parameter ");
  // A value that is itself the not-found text counts as not found, while an empty value is a valid
  // string of length 0.
  EXPECT_EQ(config_.ReadString("ZR4 Main", "Stored"), kIniParameterNotFound);
  EXPECT_EQ(config_.ReadString("ZR4 Main", "Empty"), 0);

  IniFile(path_).Write("ZR4 Main", "Long47", std::string(47, 'a'));
  IniFile(path_).Write("ZR4 Main", "Long48", std::string(48, 'b'));
  // Section and key match regardless of case. 47 characters is accepted, and 48 is refused.
  EXPECT_EQ(config_.ReadString("zr4 main", "long47"), 47);
  EXPECT_EQ(config_.ReadString("ZR4 Main", "Long48"), kInvalidArraySize);
  std::string copy(47, '.');
  config_.CopyLastString(copy.data());
  EXPECT_EQ(copy, std::string(47, 'a'));  // kept from the read before
}

TEST_F(DownloadConfigTest, IntegersAndSectionsFollowTheirRules) {
  EXPECT_EQ(config_.ReadInt("ZR4 Main", "AddressOffset"), 65536);
  EXPECT_EQ(config_.ReadInt("ZR4 Main", "Missing"), -1);
  EXPECT_EQ(config_.ReadInt("Nowhere", "DownloadType"), -1);
  EXPECT_TRUE(config_.SectionExists("ZR4 Main"));
  // SectionExists needs the exact name and case, unlike the key readers.
  EXPECT_FALSE(config_.SectionExists("zr4 main"));
  EXPECT_FALSE(config_.SectionExists("ZR4"));
}

TEST_F(DownloadConfigTest, SectionListsChangeOnlyWithSetIniFile) {
  IniFile(path_).Write("New", "Target", "x");
  EXPECT_FALSE(config_.SectionExists("New"));
  EXPECT_EQ(config_.DownloadSectionsLength(), 14);
  IniFile(path_).Write("ZR4 Main", "AddressOffset", "4096");
  EXPECT_EQ(config_.ReadInt("ZR4 Main", "AddressOffset"), 4096);  // keys are read from the file as it is
  EXPECT_EQ(config_.SetIniFile(path_), QVL_OK);
  EXPECT_TRUE(config_.SectionExists("New"));
  // 14 + "New\0" = 18 once SetIniFile takes the lists again.
  EXPECT_EQ(config_.DownloadSectionsLength(), 18);
  EXPECT_EQ(config_.SetIniFile(folder_.File("missing.ini")), QVL_OK);
  EXPECT_EQ(config_.DownloadSectionsLength(), 0);
  EXPECT_EQ(config_.SectionNamesLength(), 0);
  EXPECT_EQ(config_.ReadString("ZR4 Main", "BLStartText"), kIniParameterNotFound);
}

TEST_F(DownloadConfigTest, SectionNamesOver1000BytesAreRefused) {
  std::string text;
  // Names past the 1000-byte limit: SectionNamesLength reports kInvalidArraySize and no section is
  // kept.
  for (int i = 0; i < 110; ++i) text += "[Section" + std::to_string(i) + "]\nTarget=x\n";  // 1091 bytes of names
  WriteText(path_, text);
  config_.SetIniFile(path_);
  EXPECT_EQ(config_.SectionNamesLength(), kInvalidArraySize);
  EXPECT_FALSE(config_.SectionExists("Section1"));
  EXPECT_EQ(config_.DownloadSectionsLength(), 0);
}

TEST_F(DownloadConfigTest, BackslashPathsAreFound) {
  std::string windowsPath = path_;
  for (char& c : windowsPath) c = c == '/' ? '\\' : c;
  config_.SetIniFile(windowsPath);
  EXPECT_EQ(config_.IniPath(), path_);
  EXPECT_EQ(config_.DownloadSectionsLength(), 14);
}

// One thread switches files 200 times while another reads. Each read must see one file whole, 7
// with "BOOTLDR" or 12 with "ANOTHER TEXT", never a mix.
TEST_F(DownloadConfigTest, ConcurrentReadersAndFileSwitchesKeepStateWhole) {
  const std::string other = folder_.File("other.ini");
  WriteText(other, "[ZR4 Main]\nBLStartText=ANOTHER TEXT\n[Dl]\nTargetX=y\n");
  std::atomic<bool> stop{false};
  std::thread client([&] {
    for (int i = 0; i < 200; ++i) config_.SetIniFile(i % 2 ? other : path_);
    stop = true;
  });
  std::thread worker([&] {
    while (!stop) {
      const int32_t n = config_.ReadString("ZR4 Main", "BLStartText");
      ASSERT_TRUE(n == 7 || n == 12) << n;
      std::string buffer(12, '.');
      config_.CopyLastString(buffer.data());
      ASSERT_TRUE(buffer.starts_with("BOOTLDR") || buffer == "ANOTHER TEXT") << buffer;
      char list[32];
      ASSERT_EQ(config_.CopyDownloadSections(sizeof list, list), QVL_OK);
    }
  });
  client.join();
  worker.join();
}

// ranged is Int(key, min, max), nullopt when refused. platform is Int(key). written is the raw
// text.
struct IntCase {
  const char* key;
  int32_t min;
  int32_t max;
  std::optional<int32_t> ranged;
  int32_t platform;
  const char* written;
};

TEST(TargetSettings, KeepTheSectionAsItWasRead) {
  TempFolder folder;
  const std::string path = folder.File("SoftwareDownload.ini");
  WriteText(path, kConfig);
  const TargetSettings settings = DownloadConfig(path).Target("ZR4 Main");
  IniFile(path).Write("ZR4 Main", "AddressOffset", "0");
  IniFile(path).DeleteKey("ZR4 Main", "BLStartText");
  EXPECT_TRUE(settings.SectionFound());
  EXPECT_EQ(settings.Int("AddressOffset"), 65536);
  EXPECT_EQ(settings.Text("BLStartText").text, "BOOTLDR");
  EXPECT_FALSE(DownloadConfig(path).Target("Nowhere").SectionFound());
}

// A ranged read takes the number the platform reads (what INI_ParameterUInt
// shows) and checks its range; a key with no value is refused.
TEST(TargetSettings, RangedIntegersReadAsThePlatformThenCheckTheRange) {
  TempFolder folder;
  const std::string path = folder.File("SoftwareDownload.ini");
  WriteText(path, kConfig);
  const TargetSettings settings(path, "zr4 MAIN");
  // The platform reads a leading number: "12abc" gives 12, and 4294967296 = 2^32 wraps to 0. A
  // missing or empty key gives -1, which a ranged read refuses even over the whole int32 range.
  const IntCase cases[] = {
      {"DownloadType", 0, 4, 3, 3, "3"},
      {"downloadtype", 0, 2, std::nullopt, 3, "3"},  // above the range
      {"AddressOffset", 0, INT32_MAX, 65536, 65536, "65536"},
      {"Negative", 0, 0xFFFF, std::nullopt, -5, "-5"},
      {"Negative", -10, 10, -5, -5, "-5"},
      {"Missing", INT32_MIN, INT32_MAX, std::nullopt, -1, "-1"},
      {"Empty", INT32_MIN, INT32_MAX, std::nullopt, -1, "-1"},
      {"Word", INT32_MIN, INT32_MAX, 12, 12, "12abc"},
      {"Huge", INT32_MIN, INT32_MAX, 0, 0, "4294967296"},  // the platform wraps
      {"Commented", 0, 0xFFFF, 32528, 32528, "32528 ; memory object"},
      {"Commented", 0, 0xFF, std::nullopt, 32528, "32528 ; memory object"},
      {"Quoted", 0, 0xFF, 58, 58, "58"},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(settings.Int(c.key, c.min, c.max), c.ranged) << c.key;
    EXPECT_EQ(settings.Int(c.key), c.platform) << c.key;
    EXPECT_EQ(settings.Written(c.key), c.written) << c.key;
  }
  EXPECT_EQ(settings.Text("Missing").code, kIniParameterNotFound);
  EXPECT_EQ(settings.Text("Stored").code, kIniParameterNotFound);
}

}  // namespace
}  // namespace quorvel
