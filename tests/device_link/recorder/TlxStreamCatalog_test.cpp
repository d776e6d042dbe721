// The catalog of a long recording: path parts, continuation names and the
// CR LF lines of the catalog file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <iterator>

#include "device_link/recorder/TlxStreamCatalog.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/RecorderTestSupport.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The split is made at whichever separator, '/' or '\\', comes last, and the directory keeps that
// separator. A path without a separator has an empty directory, and a trailing separator gives an
// empty name.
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

  // The catalog path is the first file's path with the .ttc extension. The catalog is created
  // holding the first file's name as a CR LF line.
  TlxStreamCatalog catalog(first);
  EXPECT_TRUE(catalog.Made());
  EXPECT_EQ(catalog.ErrorText(), "");
  EXPECT_EQ(catalog.CatalogPath(), catalogPath);
  std::string lines = "TlxTelegramStream_2027-01-01_08.15.42.tts\r\n";
  EXPECT_EQ(ReadText(catalogPath), lines) << "created with its first line";
  // Only the catalog exists in the folder, because naming the first stream file does not create
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1)
      << "nothing else is left";

  // NextFile numbers the continuations from 2 up to kMaxFiles with two digits, so number 2 gives
  // "_02.tts". A name joins the catalog only through ListFile.
  for (int number = 2; number <= TlxStreamCatalog::kMaxFiles; ++number) {
    char name[64];
    std::snprintf(name, sizeof name, "TlxTelegramStream_2027-01-01_08.15.42_%02d.tts", number);
    const std::string next = catalog.NextFile();
    EXPECT_EQ(next, folder.Path() + "/" + name);
    EXPECT_EQ(ReadText(catalogPath), lines) << "listed only once the file exists";
    EXPECT_TRUE(catalog.ListFile(next));
    lines += std::string(name) + "\r\n";
    EXPECT_EQ(ReadText(catalogPath), lines) << "each line reaches the file when its file begins";
  }
  // Once kMaxFiles names have been handed out, NextFile returns an empty string on every call and
  // the catalog stays unchanged.
  EXPECT_EQ(catalog.NextFile(), "");
  EXPECT_EQ(catalog.NextFile(), "");
  EXPECT_EQ(ReadText(catalogPath), lines);
}

TEST(StreamCatalog, NamesFilesEvenWhenTheCatalogCannotBeWritten) {
  TempFolder folder;
  const std::string first = folder.Path() + "/R.tts";
  // A directory with the catalog's name makes creating the catalog fail. The names are still
  // produced, and the directory is left untouched and empty.
  fs::create_directory(folder.Path() + "/R.ttc");  // in the way of the catalog file
  TlxStreamCatalog catalog(first);
  EXPECT_FALSE(catalog.Made());
  EXPECT_EQ(catalog.ErrorText(), "Could not create the TTS catalog " + folder.Path() + "/R.ttc: its name is taken");
  EXPECT_EQ(catalog.NextFile(), folder.Path() + "/R_02.tts");
  EXPECT_EQ(catalog.NextFile(), folder.Path() + "/R_03.tts");
  EXPECT_TRUE(fs::is_directory(folder.Path() + "/R.ttc"));
  EXPECT_TRUE(fs::is_empty(folder.Path() + "/R.ttc"));
}

// The disk runs full (here: the file may grow no further): a catalog that
// cannot be made leaves nothing behind, a line that cannot be written is
// taken back whole and ends the catalog, each with the reason, and the
// names are produced all the same.
TEST(StreamCatalog, WritesThatFailAreReportedAndLeaveWholeLines) {
  FileSizeLimit limit;
  TempFolder folder;
  const std::string first = folder.Path() + "/R.tts";

  // With a limit of 0, writing the first line fails. The limit is lifted again before the checks
  // run.
  limit.Set(0);
  TlxStreamCatalog unmade(first);
  limit.Set(RLIM_INFINITY);
  EXPECT_FALSE(unmade.Made());
  EXPECT_FALSE(unmade.IsOpen());
  EXPECT_EQ(unmade.ErrorText(), "Could not create the TTS catalog " + folder.Path() + "/R.ttc: File too large");
  EXPECT_TRUE(fs::is_empty(folder.Path())) << "nothing is left";
  EXPECT_EQ(unmade.NextFile(), folder.Path() + "/R_02.tts");
  // A catalog that was never made has no file to write to, so ListFile reports success.
  EXPECT_TRUE(unmade.ListFile(folder.Path() + "/R_02.tts")) << "nothing to write to";

  TlxStreamCatalog catalog(first);
  ASSERT_TRUE(catalog.Made());
  ASSERT_TRUE(catalog.ListFile(catalog.NextFile()));
  const std::string lines = "R.tts\r\nR_02.tts\r\n";
  // Only 4 bytes of the 10-byte line "R_03.tts\r\n" fit under this limit. The partial line is
  // taken back, so the file keeps exactly the two earlier lines.
  limit.Set(lines.size() + 4);  // a part of the next line fits
  const std::string third = catalog.NextFile();
  EXPECT_FALSE(catalog.ListFile(third));
  limit.Set(RLIM_INFINITY);
  EXPECT_EQ(catalog.ErrorText(),
            "Could not list R_03.tts in the TTS catalog " + folder.Path() + "/R.ttc: File too large");
  EXPECT_EQ(ReadText(folder.Path() + "/R.ttc"), lines);
  EXPECT_TRUE(catalog.Made());
  // The failure closes the catalog, while Made stays true.
  EXPECT_FALSE(catalog.IsOpen());
  EXPECT_EQ(catalog.NextFile(), folder.Path() + "/R_04.tts");
  // After the gap, ListFile still succeeds but writes no line.
  EXPECT_TRUE(catalog.ListFile(folder.Path() + "/R_04.tts"));
  EXPECT_EQ(ReadText(folder.Path() + "/R.ttc"), lines) << "no line after a gap";
}

}  // namespace
}  // namespace quorvel::testing
