/*
 * Checks the shared list of locked adapters at three levels: the text of the ini value, the rule
 * for how long an entry blocks, and AdapterLockFile working on a real file in a temporary folder.
 * Fixture tests first call Prepared, which runs Init so that the folders and the empty key exist.
 * AdapterLockFile objects then read and rewrite that one key. The last two tests fork several
 * processes against the same file to show that concurrent refreshes, releases and claims lose no
 * entry and that only one claimant wins.
 */
#include "device_link/adapters/AdapterLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_link/core/LibraryPaths.h"
#include "platform/IniFile.h"
#include "tests/support/Processes.h"
#include "tests/support/Records.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace quorvel {

// Lets gtest print entries when a comparison of entry vectors fails. The aggregate order used in
// the cases differs from the printed one: USB number, HEX address, type, refresh time.
void PrintTo(const AdapterLockEntry& e, std::ostream* os) {
  *os << "{type " << e.adapterType << ", usb " << e.usbNumber << ", hex " << e.hexAddress << ", time " << e.refreshTime
      << "}";
}

namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

constexpr int64_t kNow = 1'800'000'000;  // 2027

// Arguments are type, USB number, HEX address. The formatting cases show type 1 written as EzUSB
// and type 2 as CyUSB.
AdapterDescriptor Adapter(int32_t type, int32_t usbNumber, int32_t hexAddress) {
  return testing::Listed(type, usbNumber, hexAddress);
}

// The "<missing>" default tells an absent key apart from a key whose value is empty.
std::string Value(const std::string& path) {
  return IniFile(path).ReadString(AdapterLockFile::kSection, AdapterLockFile::kKey, "<missing>");
}

TEST(AdapterLockValue, ParsesOnlyWholeEntries) {
  std::string many;
  // Each piece is 23 characters, so 44 pieces make 1012. The first 999 characters hold 43 whole
  // entries (989 characters) and ten characters of the 44th, which has no ';' and is dropped.
  for (int i = 0; i < 44; ++i) many += "CyUSB,01,02,1800000000;";
  // A malformed piece is skipped on its own and later pieces still count. -294967296 is 4000000000
  // minus 2^32, that time written as a signed 32-bit number.
  const struct {
    const char* name;
    std::string value;
    std::vector<AdapterLockEntry> entries;
  } cases[] = {
      {"empty", "", {}},
      {"default of a missing key", "empty", {}},
      {"two kinds", "EzUSB,03,10,1800000000;CyUSB,00,01,1799999999;", {{3, 10, 1, 1800000000}, {0, 1, 2, 1799999999}}},
      {"any other prefix is CyUSB", "xxUSB,05,06,0000000042;", {{5, 6, 2, 42}}},
      {"text after the last ';' is ignored", "CyUSB,01,02,1800000000;EzUSB,00,00,18", {{1, 2, 2, 1800000000}}},
      {"a five-digit time is no entry", "CyUSB,01,03,18000;CyUSB,02,03,1800000000;", {{2, 3, 2, 1800000000}}},
      {"three-digit numbers are no entry", "CyUSB,100,03,1800000000;", {}},
      {"a signed time of an older writer", "CyUSB,01,02,-294967296;", {{1, 2, 2, -294967296}}},
      {"only 999 characters are read", many, std::vector<AdapterLockEntry>(43, {1, 2, 2, 1800000000})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAdapterLocks(c.value), c.entries) << c.name;
  }
}

TEST(AdapterLockValue, WritesTheTimeUnsignedSoEntriesSurvive2038) {
  // Each entry is formatted, parsed back, and compared by adapter and by the low 32 bits of its
  // time. 4294967301 formats as 0000000005, so it cannot come back as the value written.
  const struct {
    AdapterLockEntry entry;
    const char* text;
  } cases[] = {
      {{3, 10, 1, 1800000000}, "EzUSB,03,10,1800000000;"},
      {{0, 1, 2, 42}, "CyUSB,00,01,0000000042;"},
      {{7, 15, 2, 2'200'000'000}, "CyUSB,07,15,2200000000;"},      // 2039: a signed write would need 11 characters
      {{7, 15, 2, 4'294'967'296 + 5}, "CyUSB,07,15,0000000005;"},  // 2106 wraps to its low 32 bits
  };
  for (const auto& c : cases) {
    std::string text = FormatAdapterLocks({c.entry});
    EXPECT_EQ(text, c.text);
    auto back = ParseAdapterLocks(text);
    ASSERT_EQ(back.size(), 1u) << c.text;
    EXPECT_TRUE(back[0].Matches(Adapter(c.entry.adapterType, c.entry.usbNumber, c.entry.hexAddress)));
    EXPECT_EQ(static_cast<uint32_t>(back[0].refreshTime), static_cast<uint32_t>(c.entry.refreshTime));
  }
  EXPECT_EQ(FormatAdapterLocks({}), "");
}

TEST(AdapterLockValue, EntriesBlockForSevenSecondsModulo2To32) {
  const int64_t past2038 = 2'200'000'000;
  const int64_t wrap = 4'294'967'296;
  // The cases expect an entry to block while now minus its time, as a signed 32-bit difference, is
  // below 7; a future date therefore blocks too. Example: 2200000000 minus 2^32 is -2094967296, so
  // -2094967299 lies three seconds before 2200000000 and blocks.
  const struct {
    int64_t refreshTime;
    int64_t now;
    bool blocks;
  } cases[] = {
      {kNow, kNow, true},
      {kNow - 3, kNow, true},
      {kNow - 6, kNow, true},
      {kNow - 7, kNow, false},
      {kNow - 3600, kNow, false},
      {kNow + 100, kNow, true},  // dated in the future
      {past2038 - 3, past2038, true},
      {past2038 - 8, past2038, false},
      {-2'094'967'299, past2038, true},  // the same time, written signed by an older writer
      {wrap - 2, wrap + 1, true},        // across the wrap of 2106
      {wrap - 5, wrap + 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdapterLockBlocks(c.refreshTime, c.now), c.blocks) << c.refreshTime << " at " << c.now;
  }
}

class AdapterLockFileTest : public ::testing::Test {
 protected:
  // Init returns the path in use, or an empty string when locking is off, so an empty result fails
  // the test here.
  std::string Prepared() {
    std::string path = AdapterLockFile::Init(folder_.File("HARVOLT/Quorvel/LockedAdapters.ini"));
    EXPECT_FALSE(path.empty());
    return path;
  }

  TempFolder folder_;
};

TEST_F(AdapterLockFileTest, InitCreatesSharedFoldersAndAnEmptyKey) {
  // A umask of 077 strips group and other bits from anything created. The 01777 checked below can
  // then only come from Init setting the modes itself. The umask is restored at once.
  mode_t saved = umask(077);
  std::string path = Prepared();
  umask(saved);
  EXPECT_EQ(path, folder_.File("HARVOLT/Quorvel/LockedAdapters.ini"));
  EXPECT_EQ(ReadText(path), "[Quorvel]\nLockedAdapters=\n");
  for (const char* sub : {"HARVOLT", "HARVOLT/Quorvel"}) {
    struct stat info {};
    ASSERT_EQ(stat(folder_.File(sub).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 01777u) << sub << ": writable for all, sticky";
  }
  // A key that is there keeps its entries.
  AdapterLockFile(path).Refresh(Adapter(2, 1, 3), kNow);
  EXPECT_EQ(AdapterLockFile::Init(path), path);
  EXPECT_EQ(Value(path), "CyUSB,01,03,1800000000;");
}

TEST_F(AdapterLockFileTest, InitFailuresSwitchLockingOff) {
  // A plain file where the first folder belongs makes folder creation fail.
  WriteText(folder_.File("HARVOLT"), "a file where the folder belongs");
  EXPECT_EQ(AdapterLockFile::Init(folder_.File("HARVOLT/Quorvel/LockedAdapters.ini")), "");
  std::filesystem::create_directories(folder_.File("x/Quorvel/LockedAdapters.ini"));  // unreadable as a file
  EXPECT_EQ(AdapterLockFile::Init(folder_.File("x/Quorvel/LockedAdapters.ini")), "");
  EXPECT_EQ(AdapterLockFile::Init(""), "");
}

// What another user may leave in the shared folder: a link at the file's or
// the lock file's place, an oversize file. No operation goes through it or
// reads it whole: each fails, a claim refuses the adapter, and at load such a
// file switches locking off.
TEST_F(AdapterLockFileTest, PlantedLinksAndOversizeFilesFailEveryOperation) {
  const std::string path = Prepared();
  const std::string victim = folder_.File("mine.txt");
  WriteText(victim, "mine");
  // The victim's mode and contents are checked after every case; a write or chmod that followed a
  // planted link would change them.
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const std::string big = folder_.File("big.ini");
  // The ';' padding alone is kMaxFileBytes long, so with the header the file exceeds the limit.
  WriteText(big, "[Quorvel]\nLockedAdapters=\n" + std::string(IniDocument::kMaxFileBytes, ';'));
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"link at the file", [&] { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }},
      {"link at the lock file", [&] { ASSERT_EQ(symlink(victim.c_str(), (path + ".lock").c_str()), 0); }},
      {"oversize file", [&] { std::filesystem::copy_file(big, path); }},
  };
  // One AdapterLockFile serves all cases. Removing the file and its ".lock" first keeps each case
  // to its own planted item.
  AdapterLockFile file(path);
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".lock");
    c.plant();
    EXPECT_FALSE(file.Claim(Adapter(2, 1, 3), false, kNow)) << c.name;
    EXPECT_FALSE(file.Claim(Adapter(2, 1, 3), true, kNow)) << c.name << ", forced";
    EXPECT_FALSE(file.Refresh(Adapter(2, 1, 3), kNow)) << c.name;
    // Read gives an empty optional on failure, unlike the empty vector of a readable file without
    // entries.
    EXPECT_FALSE(file.Read()) << c.name << ": a file that cannot be read is no empty one";
    EXPECT_EQ(AdapterLockFile::Init(path), "") << c.name;
    struct stat info {};
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
    EXPECT_EQ(ReadText(victim), "mine") << c.name;
  }
}

TEST_F(AdapterLockFileTest, RefreshAndReleaseKeepOtherEntries) {
  std::string path = Prepared();
  AdapterLockFile file(path);
  ASSERT_TRUE(file.Refresh(Adapter(2, 1, 3), kNow));
  ASSERT_TRUE(file.Refresh(Adapter(1, 1, 3), kNow + 1));  // another type: its own entry
  ASSERT_TRUE(file.Refresh(Adapter(2, 1, 3), kNow + 5));  // dated anew in place
  // Refresh keeps the order in which entries were first written and changes only the time of an
  // entry already there.
  EXPECT_EQ(Value(path), "CyUSB,01,03,1800000005;EzUSB,01,03,1800000001;");

  // Pieces that are no entry are dropped by any writer.
  ASSERT_TRUE(file.Write(ParseAdapterLocks(Value(path) + "CyUSB,100,01,1800000000;CyUSB,01,03,18000;")));
  IniFile(path).Write("Quorvel", "LockedAdapters", Value(path) + "CyUSB,01,03,18000;");
  ASSERT_TRUE(file.Release(Adapter(2, 9, 9)));  // not there: nothing else changes
  EXPECT_EQ(Value(path), "CyUSB,01,03,1800000005;EzUSB,01,03,1800000001;");

  ASSERT_TRUE(file.Release(Adapter(2, 1, 3)));
  EXPECT_EQ(file.Read(), (std::vector<AdapterLockEntry>{{1, 3, 1, 1800000001}}));
  ASSERT_TRUE(file.Release(Adapter(1, 1, 3)));
  EXPECT_NE(Value(path), "<missing>") << "the key is written at load";
}

TEST_F(AdapterLockFileTest, ClaimRefusesAFreshEntryOfAnotherProgram) {
  std::string path = Prepared();
  AdapterLockFile file(path);
  const AdapterDescriptor adapter = Adapter(2, 1, 3);
  const struct {
    const char* name;
    const char* entries;
    bool force;
    bool claimed;
  } cases[] = {
      {"no entry", "", false, true},
      {"refreshed 3 s ago", "CyUSB,01,03,1799999997;", false, false},
      {"refreshed 3 s ago, forced", "CyUSB,01,03,1799999997;", true, true},
      {"refreshed 7 s ago", "CyUSB,01,03,1799999993;", false, true},
      {"dated in the future", "CyUSB,01,03,1800000100;", false, false},
      {"another HEX address", "CyUSB,01,04,1800000000;", false, true},
      {"another type", "EzUSB,01,03,1800000000;", false, true},
  };
  for (const auto& c : cases) {
    // Each case writes the key directly, replacing what the previous claim left, and then claims
    // at kNow.
    ASSERT_TRUE(IniFile(path).Write("Quorvel", "LockedAdapters", c.entries));
    EXPECT_EQ(file.Claim(adapter, c.force, kNow), c.claimed) << c.name;
    bool nowHeld = false;
    const std::vector<AdapterLockEntry> entries = file.Read().value();
    for (const auto& entry : entries) {
      // A claim writes the adapter's entry dated kNow. Every case uses another time, so a matching
      // kNow entry exists only if the claim went through.
      nowHeld |= entry.Matches(adapter) && entry.refreshTime == kNow;
    }
    EXPECT_EQ(nowHeld, c.claimed) << c.name << ": a claim dates the entry, a refusal leaves the file";
  }
}

TEST(AdapterLockOff, EmptyPathDoesNothingAndRefusesNothing) {
  // With an empty path no file is touched: writes report success, and two claims in a row both
  // succeed because nothing is recorded.
  AdapterLockFile off("");
  EXPECT_FALSE(off.Enabled());
  EXPECT_TRUE(off.Refresh(Adapter(2, 1, 3), kNow));
  EXPECT_TRUE(off.Claim(Adapter(2, 1, 3), false, kNow));
  EXPECT_TRUE(off.Claim(Adapter(2, 1, 3), false, kNow));
  EXPECT_EQ(off.Read(), std::vector<AdapterLockEntry>{});
}

TEST(AdapterLockLibrary, LockFileIsSettledBelowTheSharedFolder) {
  const char* shared = std::getenv("PUBLIC");
  ASSERT_NE(shared, nullptr);
  const std::string path = Paths().AdapterLockFilePath();
  EXPECT_EQ(path, std::string(shared) + "/HARVOLT/Quorvel/LockedAdapters.ini");
  EXPECT_NE(Value(path), "<missing>") << "the key is written at load";
}

TEST_F(AdapterLockFileTest, ManyProcessesRefreshingAndReleasingLoseNoEntry) {
  const std::string path = Prepared();
  constexpr int kProcesses = 6;
  constexpr int kRounds = 60;
  // An entry of a program that takes no part must survive all of it.
  ASSERT_TRUE(AdapterLockFile(path).Refresh(Adapter(1, 15, 15), kNow));

  // The lambda runs in each of kProcesses processes with its id. It returns 0 on success, and each
  // other value names the step that failed.
  testing::RunProcesses(kProcesses, [&](int id) {
    AdapterLockFile file(path);
    // Type, USB and HEX differ per id, so no two processes write the same entry and none matches
    // the foreign (1, 15, 15).
    const AdapterDescriptor kept = Adapter(2, id, id);
    const AdapterDescriptor toggled = Adapter(1, id, 10 + id);
    // Where writes wait long for the disk, the others can keep one process
    // from the lock for longer than an operation waits for it: that
    // operation fails, having changed nothing, and is tried again. What is
    // looked for is an entry that an operation which succeeded lost.
    auto again = [](auto operation) { return testing::WaitUntil(operation, std::chrono::seconds(120)); };
    std::optional<std::vector<AdapterLockEntry>> entries;
    // In each round a process refreshes both entries with a time unique to the round, reads, then
    // releases toggled. An update lost to another process's rewrite would remove the kept entry or
    // leave an older date.
    for (int round = 0; round < kRounds; ++round) {
      if (!again([&] { return file.Refresh(kept, kNow + round); }) ||
          !again([&] { return file.Refresh(toggled, kNow + round); })) {
        return 1;
      }
      if (!again([&] { return (entries = file.Read()).has_value(); })) return 5;
      bool keptSeen = false;
      for (const auto& entry : *entries) keptSeen |= entry.Matches(kept) && entry.refreshTime == kNow + round;
      if (!keptSeen) return 2;  // another process overwrote this one's refresh
      if (!again([&] { return file.Release(toggled); })) return 3;
    }
    // Ends with toggled present again, so the file should hold 1 + 2 * 6 = 13 entries.
    return again([&] { return file.Refresh(toggled, kNow); }) ? 0 : 4;
  });

  std::vector<AdapterLockEntry> entries = AdapterLockFile(path).Read().value();
  EXPECT_EQ(entries.size(), 1u + 2 * kProcesses);
  auto count = [&](const AdapterDescriptor& adapter) {
    int n = 0;
    for (const auto& entry : entries) n += entry.Matches(adapter);
    return n;
  };
  // Each adapter must appear exactly once, so both a loss and a duplicate fail.
  EXPECT_EQ(count(Adapter(1, 15, 15)), 1);
  for (int id = 0; id < kProcesses; ++id) {
    EXPECT_EQ(count(Adapter(2, id, id)), 1) << id;
    EXPECT_EQ(count(Adapter(1, id, 10 + id)), 1) << id;
  }
}

TEST_F(AdapterLockFileTest, OneOfManyProcessesClaimsAnAdapter) {
  const std::string path = Prepared();
  constexpr int kProcesses = 8;
  const std::string winners = folder_.File("winners");
  testing::RunProcesses(kProcesses, [&](int id) {
    // All processes claim the same adapter at once. Losers return 0 too, and only a winner appends
    // its id.
    if (!AdapterLockFile(path).Claim(Adapter(2, 0, 1), false, kNow)) return 0;
    FILE* out = std::fopen(winners.c_str(), "a");  // O_APPEND: whole lines
    if (!out) return 1;
    std::fprintf(out, "%d\n", id);
    std::fclose(out);
    return 0;
  });
  std::string text = ReadText(winners);
  // Exactly one line means exactly one claim succeeded, and the file holds just that entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(AdapterLockFile(path).Read().value().size(), 1u);
}

}  // namespace
}  // namespace quorvel
