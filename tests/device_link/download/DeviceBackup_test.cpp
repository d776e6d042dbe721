// The backup files of a main-processor download: each set of files new and
// of its own, whatever already stands where a file would go (an earlier
// backup of the same second, a link, a FIFO), never written through a link
// in place of the folder, and no partial file left behind by a write error.
#include "device_link/download/jobs/DeviceBackup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PlantedPipe;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// The fake clock starts at 2027-01-01 00:00:00.000.
constexpr const char* kFirst = "2027-01-01_00-00-00";
constexpr const char* kSecond = "2027-01-01_00-00-01";
constexpr const char* kSuffixes[] = {"_WORK-data.bin", "_Device-data.txt", "_Database-0x00048000.bin"};

class DeviceBackupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSystemClock(&clock_);
    fs::create_directory(folder_);
    // Small stand-ins for the device's data keep failure messages short.
    backup_.work.assign(8, 'W');
    backup_.values[1] = std::vector<uint8_t>{0x10, 0x27, 0, 0};
    backup_.database.assign(16, 'D');
    backup_.databaseStart = 0x48000;
    backup_.dataValid = backup_.databaseValid = true;
  }
  void TearDown() override { SetSystemClock(nullptr); }

  // The files of the backup folder by name, with their contents.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      files[entry.path().filename().string()] = entry.is_regular_file() ? ReadText(entry.path().string()) : "?";
    }
    return files;
  }
  // The three files of a whole set with `stamp`.
  std::map<std::string, std::string> Set(const std::string& stamp) const {
    return {{stamp + kSuffixes[0], std::string(8, 'W')},
            {stamp + kSuffixes[1], "Counter 1=10 27 00 00\n"},
            {stamp + kSuffixes[2], std::string(16, 'D')}};
  }
  bool Write() { return backup_.WriteFiles(folder_ + "/", problem_); }

  FakeClock clock_;
  TempFolder temp_;
  const std::string folder_ = temp_.File("Backup");
  DeviceBackup backup_;
  std::string problem_;
};

// What stands in place of one file of the set, and how the test sees that it
// was left alone.
struct Planted {
  const char* what;
  size_t file;  // index into kSuffixes
  std::function<void(const std::string& path, TempFolder& outside)> plant;
  std::function<void(const std::string& path, TempFolder& outside)> unchanged;
};

TEST_F(DeviceBackupFiles, ANameAlreadyTakenGivesTheWholeSetTheNextSecond) {
  std::optional<PlantedPipe> fifo;
  auto file = [](const std::string& path, TempFolder&) { WriteText(path, "earlier backup"); };
  auto fileKept = [](const std::string& path, TempFolder&) { EXPECT_EQ(ReadText(path), "earlier backup"); };
  auto link = [](const std::string& path, TempFolder& outside) {
    WriteText(outside.File("target"), "not ours");
    fs::create_symlink(outside.File("target"), path);
  };
  auto linkKept = [](const std::string& path, TempFolder& outside) {
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(ReadText(outside.File("target")), "not ours");
  };
  const Planted cases[] = {
      {"an earlier backup's WORK data", 0, file, fileKept},
      {"an earlier backup's device data", 1, file, fileKept},
      {"a link to a file outside", 1, link, linkKept},
      {"a link to nothing", 2,
       [](const std::string& path, TempFolder& outside) { fs::create_symlink(outside.File("new"), path); },
       [](const std::string& path, TempFolder& outside) {
         EXPECT_TRUE(fs::is_symlink(path));
         EXPECT_FALSE(fs::exists(outside.File("new")));
       }},
      // A wrong writer would wait in open() for a reader; the helper reads.
      {"a FIFO", 0, [&](const std::string& path, TempFolder&) { fifo.emplace(path); },
       [&](const std::string& path, TempFolder&) {
         EXPECT_FALSE(fifo->Released()) << "the backup waited on the pipe";
         EXPECT_TRUE(fs::is_fifo(path));
       }},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    FakeClock clock;  // each case from the same second
    SetSystemClock(&clock);
    TempFolder outside;
    const std::string taken = folder_ + "/" + kFirst + kSuffixes[c.file];
    c.plant(taken, outside);
    ASSERT_TRUE(Write()) << problem_;
    c.unchanged(taken, outside);
    std::map<std::string, std::string> files = Files();
    files.erase(kFirst + std::string(kSuffixes[c.file]));
    EXPECT_EQ(files, Set(kSecond));  // nothing else of the first second
    fifo.reset();
    SetSystemClock(&clock_);
  }
}

TEST_F(DeviceBackupFiles, TwoBackupsOfOneSecondKeepTheirOwnFiles) {
  ASSERT_TRUE(Write()) << problem_;
  std::map<std::string, std::string> expected = Set(kFirst);
  backup_.work.assign(8, 'w');
  ASSERT_TRUE(Write()) << problem_;
  expected.merge(Set(kSecond));
  expected[kSecond + std::string(kSuffixes[0])] = std::string(8, 'w');
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(clock_.Now().second, 1) << "waited for the next second";
}

TEST_F(DeviceBackupFiles, ASecondThatStaysTakenWritesNothing) {
  for (const char* stamp : {kFirst, kSecond, "2027-01-01_00-00-02"}) {
    fs::create_directory(folder_ + "/" + stamp + kSuffixes[1]);
  }
  EXPECT_FALSE(Write());
  EXPECT_NE(problem_.find(folder_), std::string::npos) << problem_;
  for (const auto& [name, contents] : Files()) EXPECT_EQ(contents, "?") << name << " was written";
}

TEST_F(DeviceBackupFiles, ALinkInPlaceOfTheFolderIsNotFollowed) {
  TempFolder elsewhere;
  fs::remove(folder_);
  fs::create_directory_symlink(elsewhere.Path(), folder_);
  EXPECT_FALSE(Write());
  EXPECT_EQ(problem_, folder_ + ": a symbolic link");
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
}

// The process may write files of 1000 bytes at most while it lives; a write
// beyond fails (instead of ending the process) with EFBIG.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = 1000;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = nullptr;
};

TEST_F(DeviceBackupFiles, AFileThatCannotBeWrittenWhollyIsRemoved) {
  backup_.database.assign(2000, 'D');  // the WORK data and the device data fit, the database does not
  {
    FileSizeLimit limit;
    EXPECT_FALSE(Write());
  }
  const std::string database = folder_ + "/" + kFirst + kSuffixes[2];
  EXPECT_EQ(problem_, database + ": File too large");
  std::map<std::string, std::string> files = Files();
  EXPECT_EQ(files.count(kFirst + std::string(kSuffixes[2])), 0u) << "the partial file is gone";
  EXPECT_EQ(files.at(kFirst + std::string(kSuffixes[0])), std::string(8, 'W'));
}

}  // namespace
}  // namespace quorvel
