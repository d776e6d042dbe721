/*
 * Tests ReadableFile, which opens a path for reading only when it is a regular file. Otherwise it
 * reports a reason text and whether nothing was at the path. Each case plants its kind of path in
 * a fresh TempFolder. The FIFO test checks that the refusal comes without blocking for a writer,
 * and that ReadWholeFile fails on the same FIFO.
 */
#include "platform/ReadableFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/Folders.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::PlantedPipe;
using testing::TempFolder;

// What stands at the path, and what opening it gives.
struct OpenCase {
  const char* what;
  std::function<std::string(TempFolder&)> plant;  // the path
  bool followLinks;
  // Reason is compared word for word. For the missing cases it is the system's text for the error.
  const char* reason;  // "" when the file opens
  // True only when nothing is at the path or a path component is no folder; false for a folder or
  // device that exists but is refused.
  bool missing;
};

TEST(ReadableFile, OnlyARegularFileOpensAndNothingWaits) {
  auto file = [](TempFolder& f) {
    testing::WriteText(f.File("data.bin"), "0123456789");
    return f.File("data.bin");
  };
  auto link = [&](TempFolder& f) {
    std::filesystem::create_symlink(file(f), f.File("link.bin"));
    return f.File("link.bin");
  };
  // A link that is not followed is refused as a symbolic link, even though its target is a regular
  // file.
  const OpenCase cases[] = {
      {"a regular file", file, true, "", false},
      {"a link to one, followed", link, true, "", false},
      {"a link to one, not followed", link, false, "a symbolic link", false},
      {"nothing", [](TempFolder& f) { return f.File("missing.bin"); }, true, "No such file or directory", true},
      {"a file as a folder on the way", [&](TempFolder& f) { return file(f) + "/x"; }, true, "Not a directory", true},
      {"a folder", [](TempFolder& f) { return f.Path(); }, true, "not a regular file", false},
      {"a device", [](TempFolder&) { return std::string("/dev/null"); }, true, "not a regular file", false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, so the link lambda can call the file lambda and create
    // data.bin again.
    TempFolder folder;
    ReadableFile opened(c.plant(folder), c.followLinks);
    // An open file reports an empty Reason.
    EXPECT_EQ(opened.IsOpen(), *c.reason == '\0');
    EXPECT_EQ(opened.Reason(), c.reason);
    EXPECT_EQ(opened.Missing(), c.missing);
    if (opened.IsOpen()) {
      char bytes[16] = {};
      EXPECT_EQ(opened.Size(), 10u);
      EXPECT_EQ(opened.Read(bytes, sizeof bytes), 10);
      EXPECT_EQ(std::string(bytes), "0123456789");
      // After the ten bytes, Read returns 0 at end of file.
      EXPECT_EQ(opened.Read(bytes, sizeof bytes), 0);
    }
  }
}

TEST(ReadableFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempFolder folder;
  PlantedPipe fifo(folder.File("pipe.hex"));
  ReadableFile opened(fifo.Path());
  EXPECT_FALSE(opened.IsOpen());
  EXPECT_EQ(opened.Reason(), "not a regular file");
  std::string contents;
  EXPECT_EQ(ReadWholeFile(fifo.Path(), 100, contents), FileRead::kFailed);
  EXPECT_FALSE(fifo.Released()) << "the open waited for the pipe's writer";
}

TEST(ReadableFile, AReadErrorIsReportedWithItsReason) {
  // Memory at address 0 is never mapped: reading it from the start fails.
  ReadableFile memory("/proc/self/mem");
  ASSERT_TRUE(memory.IsOpen()) << memory.Reason();
  char byte = 0;
  // A failed Read returns -1 and puts the error text in Reason, replacing the empty one the open
  // left there.
  EXPECT_EQ(memory.Read(&byte, 1), -1);
  EXPECT_EQ(memory.Reason(), "Input/output error");
}

}  // namespace
}  // namespace quorvel
