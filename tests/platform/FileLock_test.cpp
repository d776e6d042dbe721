#include "platform/FileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::LockHolder;
using testing::ReadText;
using testing::RunProcesses;
using testing::TempFolder;
using testing::WriteText;

constexpr int kEntriesPerWriter = 200;

// Adds `count` keys "<prefix>-<n>" one locked read-modify-write at a time.
bool AddKeys(const std::string& path, const std::string& prefix, int count) {
  for (int n = 0; n < count; ++n) {
    bool ok = UpdateIniFileLocked(path, [&](IniDocument& doc) {
      return doc.Write("Quorvel", prefix + "-" + std::to_string(n), std::to_string(n));
    });
    if (!ok) {
      return false;
    }
  }
  return true;
}

void ExpectAllKeys(const std::string& path, const std::vector<std::string>& prefixes, size_t otherKeys) {
  IniDocument doc = IniDocument::Load(path).value_or(IniDocument());
  EXPECT_EQ(doc.KeyNames("Quorvel").size(), prefixes.size() * kEntriesPerWriter + otherKeys);
  for (const auto& prefix : prefixes) {
    for (int n = 0; n < kEntriesPerWriter; ++n) {
      ASSERT_EQ(doc.ReadString("Quorvel", prefix + "-" + std::to_string(n), "lost"), std::to_string(n))
          << prefix << "-" << n;
    }
  }
}

TEST(FileLockUpdate, TwoProcessesLoseNoEntry) {
  TempFolder folder;
  const std::string path = folder.File("LockedAdapters.ini");
  WriteText(path, "; shared\r\n[Quorvel]\r\nLockedAdapters=\r\n");

  // Both writers start at the same moment.
  const char* prefixes[] = {"first", "second"};
  RunProcesses(2, [&](int id) { return AddKeys(path, prefixes[id], kEntriesPerWriter) ? 0 : 1; });
  ExpectAllKeys(path, {"first", "second"}, 1);
  std::string text = ReadText(path);
  EXPECT_EQ(text.rfind("; shared\r\n[Quorvel]\r\nLockedAdapters=\r\n", 0), 0u) << "other lines changed";
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "a line lost its CR";
}

TEST(FileLockUpdate, ThreadsOfOneProcessLoseNoEntry) {
  TempFolder folder;
  const std::string path = folder.File("LockedAdapters.ini");
  const std::vector<std::string> prefixes = {"t0", "t1", "t2", "t3"};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const auto& prefix : prefixes) {
    threads.emplace_back([&, prefix] {
      if (!AddKeys(path, prefix, kEntriesPerWriter)) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  ExpectAllKeys(path, prefixes, 0);
  // Only the data file and its lock file remain: no temporary file leaks.
  EXPECT_EQ(ListFiles(folder.Path(), ""), (std::vector<std::string>{"LockedAdapters.ini", "LockedAdapters.ini.lock"}));
}

// The check and the claim happen in one locked step, so exactly one of many
// contenders finds the entry free and takes it.
TEST(FileLockUpdate, CheckAndClaimHasOneWinner) {
  TempFolder folder;
  const std::string path = folder.File("claims.ini");
  constexpr int kContenders = 8;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = "Adapter" + std::to_string(round);
    std::atomic<int> winners{0};
    std::atomic<int> lastWinner{-1};
    std::vector<std::thread> threads;
    for (int id = 0; id < kContenders; ++id) {
      threads.emplace_back([&, id] {
        bool claimed = false;
        bool ok = UpdateIniFileLocked(path, [&](IniDocument& doc) {
          if (doc.Value("Locks", key)) {
            return false;  // taken: leave the file alone
          }
          claimed = doc.Write("Locks", key, std::to_string(id));
          return claimed;
        });
        if (ok && claimed) {
          ++winners;
          lastWinner = id;
        }
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    ASSERT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(IniFile(path).ReadInt("Locks", key, -1), lastWinner.load());
  }
}

TEST(FileLockUpdate, RefusedChangeLeavesTheFileAlone) {
  TempFolder folder;
  const std::string path = folder.File("a.ini");
  WriteText(path, "[A]\nx=1\n");
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_TRUE(UpdateIniFileLocked(path, [](IniDocument& doc) {
    doc.Write("A", "x", "changed in memory only");
    return false;
  }));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "file was replaced";
  EXPECT_EQ(ReadText(path), "[A]\nx=1\n");
}

TEST(FileLockUpdate, FailuresAreReported) {
  TempFolder folder;
  // No folder for the lock file: nothing runs.
  bool ran = false;
  EXPECT_FALSE(UpdateIniFileLocked(folder.File("missing/a.ini"), [&](IniDocument&) {
    ran = true;
    return true;
  }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(FileLock(folder.File("missing/a.ini.lock")).Held());
  // A data file that cannot be read is not overwritten with an empty one.
  std::filesystem::create_directory(folder.File("dir.ini"));
  EXPECT_FALSE(UpdateIniFileLocked(folder.File("dir.ini"), [](IniDocument& doc) { return doc.Write("A", "k", "v"); }));
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("dir.ini")));
}

TEST(FileLockUpdate, SharedFilesAreWritableForAllUsers) {
  TempFolder folder;
  mode_t saved = umask(077);
  const std::string shared = folder.File("HARVOLT");
  bool folderMade = CreateFolder(shared, FileSharing::kAllUsers);
  const std::string path = shared + "/LockedAdapters.ini";
  bool written = UpdateIniFileLocked(
      path, [](IniDocument& doc) { return doc.Write("Quorvel", "LockedAdapters", ""); }, FileSharing::kAllUsers);
  umask(saved);
  ASSERT_TRUE(folderMade);
  ASSERT_TRUE(written);
  // The folder is sticky: users cannot remove or rename each other's files.
  const struct {
    std::string path;
    mode_t mode;
  } cases[] = {{shared, 01777}, {path, 0666}, {LockPathFor(path), 0666}};
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(stat(c.path.c_str(), &info), 0) << c.path;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
  }
}

// Another user plants links in the shared folder, at the lock file's and at
// the data file's place, pointing at a file of ours: neither is followed, the
// file keeps its mode and contents, and the update fails.
TEST(FileLockUpdate, PlantedLinksAreNotFollowed) {
  TempFolder folder;
  const std::string victim = folder.File("victim.txt");
  WriteText(victim, "[Quorvel]\nsecret=1\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const std::string path = folder.File("LockedAdapters.ini");
  for (const std::string& link : {LockPathFor(path), path}) {
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_FALSE(UpdateIniFileLocked(
        path, [](IniDocument& doc) { return doc.Write("Quorvel", "LockedAdapters", "taken"); }, FileSharing::kAllUsers))
        << link;
    if (link == LockPathFor(path)) {
      EXPECT_FALSE(FileLock(LockPathFor(path), FileSharing::kAllUsers).Held());
    }
    struct stat info {};
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << link;
    EXPECT_EQ(ReadText(victim), "[Quorvel]\nsecret=1\n") << link;
    ASSERT_EQ(unlink(link.c_str()), 0);
  }
  // A FIFO in place of the lock file is no lock file, and does not block.
  ASSERT_EQ(unlink(LockPathFor(path).c_str()), 0);
  ASSERT_EQ(mkfifo(LockPathFor(path).c_str(), 0666), 0);
  EXPECT_FALSE(FileLock(LockPathFor(path), FileSharing::kAllUsers).Held());
}

// A process that holds the lock (stuck, or hostile) makes the lock fail after
// the wait; it does not block the caller.
TEST(FileLockUpdate, ALockHeldElsewhereFailsAfterTheWait) {
  TempFolder folder;
  const std::string path = folder.File("LockedAdapters.ini");
  WriteText(path, "[Quorvel]\nLockedAdapters=\n");
  LockHolder holder(LockPathFor(path));
  ASSERT_TRUE(holder.Held());

  FileLock lock(LockPathFor(path), FileSharing::kOwner, std::chrono::milliseconds(50));
  EXPECT_FALSE(lock.Held());
  EXPECT_TRUE(lock.Busy());
  FileLock once(LockPathFor(path), FileSharing::kOwner, std::chrono::milliseconds(0));
  EXPECT_TRUE(once.Busy());
  bool ran = false;
  EXPECT_EQ(UpdateIniFile(
                path,
                [&](IniDocument&) {
                  ran = true;
                  return true;
                },
                FileSharing::kOwner, std::chrono::milliseconds(50)),
            IniUpdate::kLockBusy);
  EXPECT_FALSE(ran);

  holder.Release();
  EXPECT_TRUE(FileLock(LockPathFor(path)).Held()) << "free again once the holder is gone";
}

}  // namespace
}  // namespace quorvel
