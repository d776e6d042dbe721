// The catalog of a long recording: path parts, continuation names and the
// CR LF lines of the catalog file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device_link/recorder/TlxStreamCatalog.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

TEST(StreamCatalogPath, SplitsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    std::string path, directory, name;
  };
  const Case cases[] = {
      {"/var/tmp/x/TlxTelegramStream.tts", "/var/tmp/x/", "TlxTelegramStream.tts"},
      {"C:\\data\\sub\\a.tts", "C:\\data\\sub\\", "a.tts"},
      {"a\\b/c.tts", "a\\b/", "c.tts"},
      {"a/b\\c.tts", "a/b\\", "c.tts"},
      {"c.tts", "", "c.tts"},
      {"folder/", "folder/", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryOfPath(c.path), c.directory) << c.path;
    EXPECT_EQ(FileNameOfPath(c.path), c.name) << c.path;
  }
}

TEST(StreamCatalog, NamesTenFilesAndListsThemInCrLfLines) {
  TempFolder folder;
  const std::string first = folder.Path() + "/TlxTelegramStream_2027-01-01_08.15.42.tts";
  const std::string catalogPath = folder.Path() + "/TlxTelegramStream_2027-01-01_08.15.42.ttc";
  std::ofstream(catalogPath) << "left over from an earlier recording\n";

  TlxStreamCatalog catalog(first);
  EXPECT_EQ(catalog.CatalogPath(), catalogPath);
  std::string lines = "TlxTelegramStream_2027-01-01_08.15.42.tts\r\n";
  EXPECT_EQ(ReadText(catalogPath), lines) << "created anew, first line at once";

  for (int number = 2; number <= TlxStreamCatalog::kMaxFiles; ++number) {
    char name[64];
    std::snprintf(name, sizeof name, "TlxTelegramStream_2027-01-01_08.15.42_%02d.tts", number);
    const std::string next = catalog.NextFile();
    EXPECT_EQ(next, folder.Path() + "/" + name);
    EXPECT_EQ(ReadText(catalogPath), lines) << "listed only once the file exists";
    catalog.ListFile(next);
    lines += std::string(name) + "\r\n";
    EXPECT_EQ(ReadText(catalogPath), lines) << "each line reaches the file when its file begins";
  }
  EXPECT_EQ(catalog.NextFile(), "");
  EXPECT_EQ(catalog.NextFile(), "");
  EXPECT_EQ(ReadText(catalogPath), lines);
}

TEST(StreamCatalog, NamesFilesEvenWhenTheCatalogCannotBeWritten) {
  TempFolder folder;
  const std::string first = folder.Path() + "/R.tts";
  fs::create_directory(folder.Path() + "/R.ttc");  // in the way of the catalog file
  TlxStreamCatalog catalog(first);
  EXPECT_EQ(catalog.NextFile(), folder.Path() + "/R_02.tts");
  EXPECT_EQ(catalog.NextFile(), folder.Path() + "/R_03.tts");
  EXPECT_TRUE(fs::is_directory(folder.Path() + "/R.ttc"));
}

}  // namespace
}  // namespace quorvel::testing
