// The CSV export's file: value format with either decimal separator, the
// two kinds of rows, and files that cannot be opened or written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "operator/files/CsvExport.h"
#include "platform/OutsideFile.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"

namespace dosiran::testing {
namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CsvValue, SixDecimalsAndASignedExponentOfAtLeastTwoDigits) {
  struct Case {
    float value;
    char separator;
    const char* text;
  };
  const Case cases[] = {
      {0.00123f, '.', "1.230000E-03"},
      {0.00123f, ',', "1,230000E-03"},
      {0.0f, '.', "0.000000E+00"},
      {-2.5e10f, '.', "-2.500000E+10"},
      {1.5f, ',', "1,500000E+00"},
      {FLT_MAX, '.', "3.402823E+38"},
      {1e-40f, '.', "9.999946E-41"},  // below the normal range
      {NAN, '.', "NAN"},
      {INFINITY, '.', "INF"},
      {-INFINITY, ',', "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvValue(c.value, c.separator), c.text) << c.value;
}

class CsvFile : public ::testing::Test {
 protected:
  std::string Path(const char* name = "export.csv") const { return folder_.File(name); }
  quorvel::testing::TempFolder folder_;
};

TEST_F(CsvFile, WritesTheHeaderAndBothKindsOfRowsReplacingAnOldFile) {
  std::ofstream(Path()) << "an older export that is longer than the new one\n";
  CsvExport csv(',');
  ASSERT_TRUE(csv.Open(Path())) << csv.Error();
  csv.StreamRow(1, 0.00123f, 1000);
  const uint8_t record[10] = {0x15, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0xE8, 0x03, 0x00, 0x00};
  csv.LogRow(5, 2, "Float+Time", 21, 1.5f, 1000, record, sizeof record);
  ASSERT_TRUE(csv.Close()) << csv.Error();
  EXPECT_EQ(Read(Path()),
            "Block;Index;Type;Object;Value;Value;Hex;\n"
            "0;1;Float+Time;21;1,230000E-03 ; 1000; ;\n"
            "5;2;Float+Time;21;1,500000E+00 ; 1000; 15 00 00 00 C0 3F E8 03 00 00 ;\n");
}

// A file that could not be written whole is not left behind.
TEST_F(CsvFile, AFileThatCannotBeOpenedOrWrittenSaysWhy) {
  CsvExport folder('.');
  EXPECT_FALSE(folder.Open(folder_.Path()));
  EXPECT_EQ(folder.Error(), EISDIR);
  CsvExport missing('.');
  EXPECT_FALSE(missing.Open(Path("no/such/folder.csv")));
  EXPECT_EQ(missing.Error(), ENOENT);
  // A file that may not grow past 100 bytes: the rows beyond fail.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit small{100, limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  CsvExport full('.');
  const bool opened = full.Open(Path("full.csv"));  // the header waits in the buffer
  for (int32_t i = 1; i <= 1000; ++i) full.StreamRow(i, 1.0f, 0);
  const bool closed = full.Close();
  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &before, nullptr);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(closed);
  EXPECT_EQ(full.Error(), EFBIG);
  EXPECT_FALSE(std::filesystem::exists(Path("full.csv"))) << "a partial export was left";
}

// The export writes a regular file only, and never through a link: what a
// pipe, a device or a link stands for is left alone, and a pipe is refused
// at once instead of waiting for a reader.
TEST_F(CsvFile, WritesNothingButARegularFile) {
  quorvel::testing::PlantedPipe pipe(Path("pipe.csv"));
  quorvel::testing::WriteText(Path("kept.txt"), "kept");
  std::filesystem::create_symlink(Path("kept.txt"), Path("link.csv"));
  std::filesystem::create_symlink(Path("made.txt"), Path("dangling.csv"));
  for (const std::string& path : {pipe.Path(), std::string("/dev/null"), Path("link.csv"), Path("dangling.csv")}) {
    SCOPED_TRACE(path);
    CsvExport csv('.');
    EXPECT_FALSE(csv.Open(path));
    EXPECT_EQ(csv.Error(), quorvel::kNotARegularFile);
    csv.StreamRow(1, 1.0f, 0);
    EXPECT_FALSE(csv.Close());
  }
  EXPECT_FALSE(pipe.Released()) << "the open waited for the pipe's reader";
  EXPECT_EQ(Read(Path("kept.txt")), "kept");
  EXPECT_FALSE(std::filesystem::exists(Path("made.txt")));
}

}  // namespace
}  // namespace dosiran::testing
