// A language-group download through QVL_InitialiseDownload on a simulated
// slot whose device holds a database: the TEXT block and the header of a BIN
// file that the test writes replace the device's, after the device's header
// was read and compared; the client's trace against its golden form, the
// device memory afterwards, the target names, and every failure in one table.
#include <functional>
#include <string>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "tests/support/FileDownloadSlot.h"

namespace quorvel::testing {
namespace {

using Call = DownloadCall;

constexpr size_t kMemory = 0x2000;
constexpr const DbLayout& kDb = kCompactDb;
constexpr const char* kConfig =
    "[DB ZR4]\nDownloadType=0\nExpectedID=ZR4M\nAddressPointerObjectNo=32512\nAddressPointerSubNo=58\n"
    "DataPointerObjectNo=32512\nDataPointerSubNo=59\n"
    "[Languages]\nDownloadType=1\nAddressPointerObjectNo=32512\nAddressPointerSubNo=58\n"
    "DataPointerObjectNo=32512\nDataPointerSubNo=59\n";

std::string Text(int32_t code) { return EventText(code); }

// The device's database with other texts: a shorter TEXT block of other
// bytes, so its end and CRC in the header differ.
DbFile LanguageGroup(const DbFile& database) {
  DbFile file = database;
  file.PutI32(216, kDb.textStart + 999);
  for (int32_t i = kDb.textStart; i <= kDb.textStart + 999; ++i) file.bytes[static_cast<size_t>(i)] ^= 0xA5;
  file.PutCrc(220, kDb.textStart, kDb.textStart + 999);
  file.SealHeader();
  return file;
}

class LanguageGroupDownload : public FileDownloadSlot {
 protected:
  void SetUp() override {
    FileDownloadSlot::SetUp();
    ASSERT_NO_FATAL_FAILURE(Prepare());
  }
  // A logged-in slot whose device holds `database_`.
  void Prepare() {
    ASSERT_NO_FATAL_FAILURE(BringLoggedIn(kMemory));
    Configure(kConfig);
    flowmeter->InstallDatabase(database_.bytes);
  }
  // The device memory after a language group of `file` went in.
  std::vector<uint8_t> Downloaded(const DbFile& file) const {
    std::vector<uint8_t> memory = Memory();
    ApplyBlock(memory, file.bytes, 0, 255);
    ApplyBlock(memory, file.bytes, kDb.textStart, kDb.textStart + 999);
    return memory;
  }

  const DbFile database_{kDb};
};

TEST_F(LanguageGroupDownload, TextsAndHeaderReplaceTheDevicesAfterTheHeaderCheck) {
  const DbFile file = LanguageGroup(database_);
  const std::vector<uint8_t> expected = Downloaded(file);
  std::vector<int32_t> progress;
  ASSERT_EQ(Start("DBL ZR4", WriteBin("en.bin", file)), QVL_OK);
  ASSERT_TRUE(CycleUntil(
      [&] {
        progress.push_back(QVL_DownloadProgress(0) * 1000 + QVL_SoftwareDownloadStatus(0));
        return !calls.empty() && calls.back().kind >= QVL_DOWNLOAD_SUCCEEDED;
      },
      2000));
  EXPECT_EQ(Folded(calls),
            (std::vector<Call>{{0,
                                "01/08 Download initialised,02/08 Database BIN file read,03/08 Download prepared,"
                                "04/08 HEADER uploaded,05/08 HEADER checked,06/08 HEADER downloaded,"
                                "07/08 TEXT downloaded,08/08 Download finished,"},
                               {1, "01/08 Download initialised"},
                               {1, "02/08 Database BIN file read"},
                               {1, "03/08 Download prepared"},
                               {2, "DB header"},
                               {3, "000..100"},
                               {1, "04/08 HEADER uploaded"},
                               {1, "05/08 HEADER checked"},
                               {2, "DB header"},
                               {3, "000..100"},
                               {1, "06/08 HEADER downloaded"},
                               {2, "block TEXT"},
                               {3, "000..100"},
                               {1, "07/08 TEXT downloaded"},
                               {1, "08/08 Download finished"},
                               {4, kSucceeded}}));
  EXPECT_EQ(Errors(), ErrorList{});
  EXPECT_EQ(Memory(), expected);
  EXPECT_EQ(flowmeter->DatabaseHeader(), std::vector<uint8_t>(file.bytes.begin(), file.bytes.begin() + 256));
  EXPECT_EQ(RestartBroadcasts(), 1u);
  EXPECT_EQ(QVL_IsAdapterLoggedIn(0), 1);
  // Configured by the database target's section.
  EXPECT_EQ(TextsOf(400102), std::vector<std::string>{"Download target \"DB ZR4\" found"});
  // A progress shows only while a block moves: never in the check or the wait.
  for (int32_t p : progress) {
    const int32_t word = p % 1000;
    if (p / 1000 != 0) {
      EXPECT_TRUE(word == 7 || word == 31 || word == 63) << word;
    }
  }
}

TEST_F(LanguageGroupDownload, TargetNames) {
  // Without the section of the database target: refused, one final report.
  ASSERT_EQ(Start("DBL French", WriteBin("fr.bin", LanguageGroup(database_))), 100401);
  EXPECT_EQ(calls, (std::vector<Call>{{QVL_DOWNLOAD_FAILED, kFailed}}));
  // DownloadType 1 without the "DBL " prefix: configured by its own section,
  // not by a name cut out of it.
  calls.clear();
  Forget();
  ASSERT_EQ(Start("Languages", WriteBin("en.bin", LanguageGroup(database_))), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(calls.back(), (Call{QVL_DOWNLOAD_SUCCEEDED, kSucceeded}));
  EXPECT_EQ(TextsOf(400102), std::vector<std::string>{"Download target \"Languages\" found"});
}

TEST_F(LanguageGroupDownload, HeaderCheckAndFailures) {
  struct Case {
    const char* what;
    std::function<void(DbFile&)> changeFile;          // null: no file
    std::function<void(SimFlowmeter&)> changeDevice;  // the device's header
    std::function<void(SimAdapterFaults&)> fault;
    ErrorList errors;  // none: the job succeeds
    bool headerWritten;
  };
  auto same = [](DbFile&) {};
  auto untouched = [](SimFlowmeter&) {};
  auto none = [](SimAdapterFaults&) {};
  auto deviceByte = [](size_t offset) {
    return [offset](SimFlowmeter& meter) {
      std::vector<uint8_t> byte = meter.ReadMemory(static_cast<uint32_t>(offset), 1);
      byte[0] ^= 0x10;
      meter.WriteMemory(static_cast<uint32_t>(offset), byte);
    };
  };
  const ErrorList denied = {{100479, Text(100479)}, {100422, Text(100422)}};
  const Case cases[] = {
      // Only the TEXT part of the header and what lies outside the compared ranges may differ.
      {"device TEXT start differs", same, deviceByte(208), none, {}, true},
      {"device TEXT CRC differs", same, deviceByte(221), none, {}, true},
      {"device base ID differs", same, deviceByte(66), none, {}, true},
      {"device byte 127 differs", same, deviceByte(127), none, {}, true},
      {"device byte 228 differs", same, deviceByte(228), none, {}, true},
      {"device PREVIOUS DESCRIPTIONS start differs", same, deviceByte(128), none, denied, false},
      {"device GLOBAL record size differs", same, deviceByte(150), none, denied, false},
      {"device MENU CRC differs", same, deviceByte(205), none, denied, false},
      {"device byte 207 differs", same, deviceByte(207), none, denied, false},
      {"device byte 226 differs", same, deviceByte(226), none, denied, false},
      {"file missing",
       nullptr,
       untouched,
       none,
       {{100470, "BIN file access denied: \"" + folder.File("missing.bin") + "\" (No such file or directory)"},
        {100480, Text(100480)}},
       false},
      {"file's base ID not expected",
       [](DbFile& f) { std::copy_n("ZR4X", 4, f.bytes.begin() + 66), f.SealHeader(); },
       untouched,
       none,
       {{100478, "Base ID 'ZR4X' != expected ID 'ZR4M'"}, {100422, Text(100422)}},
       false},
      {"header upload refused",
       same,
       untouched,
       [](SimAdapterFaults& f) {
         f.refusedRange = std::pair<uint32_t, uint32_t>{0, 0};
       },
       {{100499, "DB header: Upload failed"}, {100499, Text(100499)}},
       false},
      {"header upload stalls",
       same,
       untouched,
       [](SimAdapterFaults& f) { f.stallAfterBytes = 10; },
       {{100441, "DB header: Upload failed"}, {100441, Text(100441)}},
       false},
      {"TEXT refused",
       same,
       untouched,
       [](SimAdapterFaults& f) {
         f.refusedRange = std::pair<uint32_t, uint32_t>{kDb.textStart, kDb.textStart};
       },
       {{100498, "block TEXT: Download failed"}, {100498, Text(100498)}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    c.changeDevice(*flowmeter);
    DbFile file = LanguageGroup(database_);
    std::string path = folder.File("missing.bin");
    if (c.changeFile) {
      c.changeFile(file);
      path = WriteBin("lg.bin", file);
    }
    c.fault(adapter->Protocol().Faults());
    std::vector<uint8_t> expected = Memory();
    if (c.headerWritten) ApplyBlock(expected, file.bytes, 0, 255);
    if (c.errors.empty()) ApplyBlock(expected, file.bytes, kDb.textStart, kDb.textStart + 999);
    ASSERT_EQ(Start("DBL ZR4", path), QVL_OK);
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(calls.back().kind, c.errors.empty() ? QVL_DOWNLOAD_SUCCEEDED : QVL_DOWNLOAD_FAILED);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(Memory(), expected);
    adapter->Protocol().Faults() = {};
  }
}

}  // namespace
}  // namespace quorvel::testing
