// A database download through QVL_InitialiseDownload on a simulated slot: a
// BIN file that the test writes goes into the device block by block with the
// client's trace compared to its golden form, the device memory afterwards,
// the restart and the wait for the adapter's login, the variants that still
// succeed, and every failure of the job in one table.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "tests/support/FileDownloadSlot.h"
#include "tests/support/PlantedPipe.h"

namespace quorvel::testing {
namespace {

using Call = DownloadCall;

// The simulated device memory is 8192 bytes.
constexpr size_t kMemory = 0x2000;
constexpr const DbLayout& kDb = kCompactDb;
// The device's memory objects in this configuration are not the defaults.
constexpr const char* kPointerKeys =
    "AddressPointerObjectNo=32528\nAddressPointerSubNo=60\nDataPointerObjectNo=32528\nDataPointerSubNo=61\n";

// For example, Section("DB ZR4", "ExpectedID=ZR4M\n") gives "[DB
// ZR4]\nDownloadType=0\nExpectedID=ZR4M\n".
std::string Section(const std::string& name, const std::string& keys) {
  return "[" + name + "]\nDownloadType=0\n" + keys;
}

// Used only with codes that are in the table.
std::string Text(int32_t code) { return EventText(code); }

// The device memory after a whole download of `file`.
std::vector<uint8_t> Downloaded(std::vector<uint8_t> memory, const DbFile& file, bool previous) {
  const DbLayout& l = file.layout;
  // Covers header and SCREEN together as 0..1279, then each block's own range. PREVIOUS
  // DESCRIPTIONS is added only when previous is set.
  for (auto [first, last] : std::vector<std::pair<int32_t, int32_t>>{{0, 1279},
                                                                     {l.globalStart, l.GlobalEnd()},
                                                                     {l.constStart, l.constEnd},
                                                                     {l.descriptionStart, l.descriptionEnd},
                                                                     {l.menuStart, l.menuEnd},
                                                                     {l.textStart, l.textEnd}}) {
    ApplyBlock(memory, file.bytes, first, last);
  }
  if (previous) ApplyBlock(memory, file.bytes, l.previousStart, l.previousEnd);
  return memory;
}

class DatabaseDownload : public FileDownloadSlot {
 protected:
  void SetUp() override {
    FileDownloadSlot::SetUp();
    ASSERT_NO_FATAL_FAILURE(BringLoggedIn(kMemory));
    // 0x7F10 is 32528, so the device's pointers match the object numbers that kPointerKeys
    // configures.
    flowmeter->SetMemoryPointers(0x7F10, 60, 0x7F10, 61);
  }
};

TEST_F(DatabaseDownload, FileGoesIntoTheDeviceBlockByBlockAndTheDeviceRestarts) {
  Configure(Section("DB ZR4", std::string("ExpectedID=ZR4M\n") + kPointerKeys));
  const DbFile file(kDb);
  const std::vector<uint8_t> before = Memory();
  // Start only queues the job; the job runs as the test cycles.
  ASSERT_EQ(Start("DB ZR4", WriteBin("zr4.bin", file)), QVL_OK);

  bool loggedOutWhileWaiting = false;
  // The status word gains one set bit per finished step. It reads 15 once four steps are done,
  // reaches 1023 during TEXT, and 2047 while the job waits for the restart.
  std::set<int32_t> progressWords;
  ASSERT_TRUE(CycleUntil(
      [&] {
        if (QVL_SoftwareDownloadStatus(0) == 2047 && QVL_IsAdapterLoggedIn(0) == 0) loggedOutWhileWaiting = true;
        if (QVL_DownloadProgress(0) != 0) progressWords.insert(QVL_SoftwareDownloadStatus(0));
        // Stops at the first call whose kind is the success kind or higher, so a failure also ends
        // the wait.
        return !calls.empty() && calls.back().kind >= QVL_DOWNLOAD_SUCCEEDED;
      },
      2000));
  EXPECT_TRUE(loggedOutWhileWaiting) << "the job waits for the adapter's login after the restart";
  EXPECT_EQ(QVL_IsAdapterLoggedIn(0), 1);
  // Exactly one restart was sent to the device.
  EXPECT_EQ(RestartBroadcasts(), 1u);

  // Kind 0 carries all twelve step texts at once, 1 a finished step, 2 the block being sent, 3 its
  // progress, and 4 the result.
  EXPECT_EQ(Folded(calls),
            (std::vector<Call>{{0,
                                "01/12 Download initialised,02/12 Database BIN file read,03/12 Download prepared,"
                                "04/12 HEADER downloaded,05/12 SCREEN downloaded,06/12 GLOBAL downloaded,"
                                "07/12 CONST downloaded,08/12 DESCRPT downloaded,09/12 PREV DESCRPT downloaded,"
                                "10/12 MENU downloaded,11/12 TEXT downloaded,12/12 Download finished,"},
                               {1, "01/12 Download initialised"},
                               {1, "02/12 Database BIN file read"},
                               {1, "03/12 Download prepared"},
                               {2, "DB header"},
                               {3, "000..100"},
                               {1, "04/12 HEADER downloaded"},
                               {2, "block SCREEN"},
                               {3, "000..100"},
                               {1, "05/12 SCREEN downloaded"},
                               {2, "block GLOBAL"},
                               {3, "000..100"},
                               {1, "06/12 GLOBAL downloaded"},
                               {2, "block CONSTANT"},
                               {3, "000..100"},
                               {1, "07/12 CONST downloaded"},
                               {2, "block DESCRIPTION"},
                               {3, "000..100"},
                               {1, "08/12 DESCRPT downloaded"},
                               {2, "block PREVIOUS DESCRIPTIONS"},
                               {3, "000..100"},
                               {1, "09/12 PREV DESCRPT downloaded"},
                               {2, "block MENU"},
                               {3, "000..100"},
                               {1, "10/12 MENU downloaded"},
                               {2, "block TEXT"},
                               {3, "000..100"},
                               {1, "11/12 TEXT downloaded"},
                               {1, "12/12 Download finished"},
                               {4, kSucceeded}}));
  // A progress in the block steps, none in the restart's wait (the header's
  // one page is through within the cycle that starts it).
  EXPECT_EQ(progressWords, (std::set<int32_t>{15, 31, 63, 127, 255, 511, 1023}));
  EXPECT_EQ(Errors(), ErrorList{});
  EXPECT_EQ(TextsOf(400102), std::vector<std::string>{"Download target \"DB ZR4\" found"});

  // Every block at its own address, padded to pages with erased bytes: GLOBAL
  // (300 bytes) as 512, CONST (1024) unpadded; what lies between the blocks
  // is untouched.
  EXPECT_EQ(Memory(), Downloaded(before, file, true));
  // The adapter received the pointer objects read from the section keys.
  EXPECT_EQ(adapter->Protocol().Pointers(), (std::array<uint32_t, 4>{0x7F10, 60, 0x7F10, 61}));
}

TEST_F(DatabaseDownload, VariantsThatStillSucceed) {
  struct Case {
    const char* what;
    std::string target;
    std::string keys;
    std::function<void(DbFile&)> change;
    bool previous;  // PREVIOUS DESCRIPTIONS downloaded
    // Every case uses these keys unless it gives its own.
    std::string pointerKeys = kPointerKeys;
  };
  // Each change that edits the header calls SealHeader afterwards. The header CRC failure case
  // below flips a byte without it.
  const Case cases[] = {
      {"format 19999 has no PREVIOUS DESCRIPTIONS", "DB ZR4", "ExpectedID=ZR4M\n",
       [](DbFile& f) { f.PutU16(246, 19999), f.SealHeader(); }, false},
      {"expected ID UNKNOWN", "DB ZR4", "ExpectedID=UNKNOWN\n",
       [](DbFile& f) { std::copy_n("ABCD", 4, f.bytes.begin() + 66), f.SealHeader(); }, true},
      {"no expected ID", "DB ZR4", "", [](DbFile& f) { std::copy_n("ABCD", 4, f.bytes.begin() + 66), f.SealHeader(); },
       true},
      {"DB Generic takes any base ID", "DB Generic", "ExpectedID=WXYZ\n", [](DbFile&) {}, true},
      // As INI_ParameterUInt reads them: the number at the value's start.
      {"pointer keys with comments", "DB ZR4", "", [](DbFile&) {}, true,
       "AddressPointerObjectNo=32528 ; memory object\nAddressPointerSubNo=+60\n"
       "DataPointerObjectNo=\"32528\"\nDataPointerSubNo=61 (data)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case logs in again, because the previous case restarted the device.
    ASSERT_NO_FATAL_FAILURE(BringLoggedIn(kMemory));
    flowmeter->SetMemoryPointers(0x7F10, 60, 0x7F10, 61);
    Configure(Section(c.target, c.keys + c.pointerKeys));
    DbFile file(kDb);
    c.change(file);
    const std::vector<uint8_t> before = Memory();
    ASSERT_EQ(Start(c.target, WriteBin("db.bin", file)), QVL_OK);
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(calls.back(), (Call{QVL_DOWNLOAD_SUCCEEDED, kSucceeded}));
    EXPECT_EQ(Errors(), ErrorList{});
    EXPECT_EQ(Memory(), Downloaded(before, file, c.previous));
    const std::vector<std::string> lines = TextsOf(400140);
    // One log line per step; index 8 is step nine.
    ASSERT_EQ(lines.size(), 12u);
    // The log tells a skipped step; the client sees the step's own text.
    EXPECT_EQ(lines[8], c.previous ? "09/12 PREV DESCRPT downloaded" : "09/12 Block PREVIOUS DESCRIPTIONS skipped");
    // The client always receives the step's own text, even when the step was skipped.
    EXPECT_NE(std::find(calls.begin(), calls.end(), Call{1, "09/12 PREV DESCRPT downloaded"}), calls.end());
  }
}

TEST_F(DatabaseDownload, EveryFailureEndsTheJobWithItsCodes) {
  const std::string keys = std::string("ExpectedID=ZR4M\n") + kPointerKeys;
  struct Case {
    const char* what;
    std::string sectionKeys;
    std::function<void(DbFile&)> change;
    std::function<void(SimAdapterFaults&)> fault;
    ErrorList errors;
    // Blocks the device received before the failure (header first); -1 when
    // the job failed before its first block command.
    int written;
    bool fifo = false;  // a FIFO in place of the file
  };
  // No-op fault and change. A null change instead leaves the BIN file unwritten, so the path stays
  // at the missing file or the FIFO.
  auto none = [](SimAdapterFaults&) {};
  auto same = [](DbFile&) {};
  const std::string longId(48, 'X');
  // This file is never created.
  const std::string missing = folder.File("missing.bin");
  const std::string pipe = folder.File("pipe.bin");
  const Case cases[] = {
      {"file missing",
       keys,
       nullptr,
       none,
       {{100470, "BIN file access denied: \"" + missing + "\" (No such file or directory)"}, {100480, Text(100480)}},
       -1},
      {"file is a FIFO",
       keys,
       nullptr,
       none,
       {{100470, "BIN file access denied: \"" + pipe + "\" (not a regular file)"}, {100480, Text(100480)}},
       -1,
       true},
      {"header CRC",
       keys,
       [](DbFile& f) { f.bytes[100] ^= 1; },
       none,
       {{100472, Text(100472)}, {100480, Text(100480)}},
       -1},
      {"TEXT CRC",
       keys,
       [](DbFile& f) { f.bytes[kDb.textEnd] ^= 1; },
       none,
       {{100476, Text(100476)}, {100480, Text(100480)}},
       -1},
      {"base ID differs in case",
       std::string("ExpectedID=zr4m\n") + kPointerKeys,
       same,
       none,
       {{100478, "Base ID 'ZR4M' != expected ID 'zr4m'"}, {100422, Text(100422)}},
       -1},
      // Too long to be any base ID: a mismatch, not a check switched off.
      {"expected ID too long",
       "ExpectedID=" + longId + "\n" + kPointerKeys,
       same,
       none,
       {{100478, "Base ID 'ZR4M' != expected ID '" + longId + "'"}, {100422, Text(100422)}},
       -1},
      {"pointer key missing",
       "ExpectedID=ZR4M\nAddressPointerObjectNo=32528\nDataPointerObjectNo=32528\n"
       "DataPointerSubNo=61\n",
       same,
       none,
       {{100520, "Value 'AddressPointerSubNo': <-1> is out of range"}, {100520, Text(100520)}},
       -1},
      {"pointer key out of range",
       "ExpectedID=ZR4M\nAddressPointerObjectNo=32528\nAddressPointerSubNo=60\n"
       "DataPointerObjectNo=65536\nDataPointerSubNo=61\n",
       same,
       none,
       {{100520, "Value 'DataPointerObjectNo': <65536> is out of range"}, {100520, Text(100520)}},
       -1},
      // The message shows the value as the file writes it.
      {"pointer key with a comment out of range",
       "ExpectedID=ZR4M\nAddressPointerObjectNo=70000 ; memory\n"
       "AddressPointerSubNo=60\nDataPointerObjectNo=32528\nDataPointerSubNo=61\n",
       same,
       none,
       {{100520, "Value 'AddressPointerObjectNo': <70000 ; memory> is out of range"}, {100520, Text(100520)}},
       -1},
      // Ranges without a CRC of their own are refused before anything is written.
      {"GLOBAL end below its start",
       keys,
       [](DbFile& f) { f.PutI32(152, kDb.globalStart - 1), f.SealHeader(); },
       none,
       {{100477, Text(100477)}, {100480, Text(100480)}},
       -1},
      {"PREVIOUS DESCRIPTIONS end below its start",
       keys,
       [](DbFile& f) { f.PutI32(136, kDb.previousStart - 1), f.SealHeader(); },
       none,
       {{100471, Text(100471)}, {100480, Text(100480)}},
       -1},
      {"header refused by the adapter",
       keys,
       same,
       [](SimAdapterFaults& f) {
         // Refuses the block that starts at address 0, the header.
         f.refusedRange = std::pair<uint32_t, uint32_t>{0, 0};
       },
       {{100498, "DB header: Download failed"}, {100498, Text(100498)}},
       0},
      {"TEXT refused by the adapter",
       keys,
       same,
       [](SimAdapterFaults& f) {
         // Refuses the block that starts at TEXT's address, after seven blocks were accepted.
         f.refusedRange = std::pair<uint32_t, uint32_t>{kDb.textStart, kDb.textStart};
       },
       {{100498, "block TEXT: Download failed"}, {100498, Text(100498)}},
       7},
      {"copy to the device fails",
       keys,
       same,
       [](SimAdapterFaults& f) { f.failAfterBytes = 100; },
       {{100426, "DB header: Download failed"}, {100426, Text(100426)}},
       0},
      {"transfer stalls",
       keys,
       same,
       [](SimAdapterFaults& f) { f.stallAfterBytes = 100; },
       {{100440, "DB header: Download failed"}, {100440, Text(100440)}},
       0},
      {"USB write fails",
       keys,
       same,
       [](SimAdapterFaults& f) { f.failWriteOf = 0xB0; },
       {{QVL_USB_COMMUNICATION_ERROR, "DB header: Download failed"},
        {QVL_USB_COMMUNICATION_ERROR, Text(QVL_USB_COMMUNICATION_ERROR)}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BringLoggedIn(kMemory));
    flowmeter->SetMemoryPointers(0x7F10, 60, 0x7F10, 61);
    Configure(Section("DB ZR4", c.sectionKeys));
    DbFile file(kDb);
    // A case without a change reads the missing file or the planted FIFO.
    std::string path = c.fifo ? pipe : missing;
    // A reader that waited for the FIFO's writer would get an empty file.
    std::optional<PlantedPipe> fifo;
    if (c.fifo) fifo.emplace(pipe);
    if (c.change) {
      c.change(file);
      path = WriteBin("db.bin", file);
    }
    // Faults are set before Start so they apply from the first transfer.
    c.fault(adapter->Protocol().Faults());
    std::vector<uint8_t> expected = Memory();
    ASSERT_EQ(Start("DB ZR4", path), QVL_OK);
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(calls.back(), (Call{QVL_DOWNLOAD_FAILED, kFailed}));
    // The status word returns to 0 after a failure.
    EXPECT_EQ(QVL_SoftwareDownloadStatus(0), 0);
    EXPECT_EQ(Errors(), c.errors);
    // A failed job never restarts the device.
    EXPECT_EQ(RestartBroadcasts(), 0u);
    if (c.written < 0) {
      EXPECT_EQ(BlockCommands(), 0u);
    }
    // Nothing written is undone: the blocks before the failure stay.
    const std::pair<int32_t, int32_t> blocks[] = {{0, 255},
                                                  {256, 1279},
                                                  {kDb.globalStart, kDb.GlobalEnd()},
                                                  {kDb.constStart, kDb.constEnd},
                                                  {kDb.descriptionStart, kDb.descriptionEnd},
                                                  {kDb.previousStart, kDb.previousEnd},
                                                  {kDb.menuStart, kDb.menuEnd}};
    // Applies the blocks written before the failure. For example, written 7 applies the first
    // seven blocks, header through MENU, while written 0 or -1 applies none. This table splits
    // header and SCREEN, where Downloaded joins them.
    for (int i = 0; i < c.written; ++i) ApplyBlock(expected, file.bytes, blocks[i].first, blocks[i].second);
    EXPECT_EQ(Memory(), expected);
    // The faults are cleared so they cannot reach the next case.
    adapter->Protocol().Faults() = {};
  }
}

}  // namespace
}  // namespace quorvel::testing
