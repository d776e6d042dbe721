// The download machine with the data-flash jobs on the simulated adapter,
// stepped one worker cycle at a time: the step mask, the client's callback
// trace, the bytes in the device, uploads, refusals, an ended job replaced by
// a new one, and a reset in the middle of a transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/download/DownloadConfig.h"
#include "device_link/download/StateMachineSoftwareDownload.h"
#include "device_link/machines/StateMachineAcyclic.h"
#include "device_link/machines/StateMachineConnect.h"
#include "tests/support/AdapterFixture.h"
#include "tests/support/DownloadCalls.h"
#include "tests/support/TempFolder.h"

namespace quorvel::testing {
namespace {

// Simulated milliseconds per worker cycle; Cycle advances the fake clock by this before each step,
// so RunJob's cap of 20000 cycles spans 500 s of simulated time.
constexpr uint32_t kCycleMs = 25;

using Call = DownloadCall;

// The fixture owns the adapter object itself and drives the download machine one Cycle at a time,
// recording the callbacks in calls_, the nonzero step results in stepCodes_ and the flag word
// after every cycle in words_.
class DownloadMachineTest : public AdapterFixture {
 protected:
  void SetUp() override {
    AdapterFixture::SetUp();
    logger_.verbose = true;
    // The machines are built from slotDevice_ before SetUp runs, so the device is moved into that
    // same pointer here rather than kept in device_.
    slotDevice_ = std::move(device_);
    LogIn();
    // Login packets and events are cleared so that each test's checks see only what its own jobs
    // caused.
    Protocol().ClearPacketLog();
    events_.Clear();
  }
  void TearDown() override {
    // The machine is reset while the device still exists, because a reset restarts reception on
    // the adapter (see the reset test); only then is the device released.
    machine_.Reset();
    slotDevice_.reset();
    AdapterFixture::TearDown();
  }

  // The LogIn of the fixture with the slot's adapter object.
  void LogIn() {
    // A cold start and then one millisecond more than the adapter's login delay on the fake clock,
    // so that the simulated adapter has finished its login before any job starts.
    ASSERT_EQ(slotDevice_->ForceColdstart(), 0);
    Advance(Protocol().Settings().loginDelayMs + 1);
  }

  TlxDevice& Device() { return *slotDevice_; }
  // The address of calls_ is the context that each job hands back to CollectDownloadCall, which is
  // how the callback reports end up in calls_.
  intptr_t Context() { return reinterpret_cast<intptr_t>(&calls_); }

  // One worker cycle of the machine; a failed step is kept as the worker logs it.
  void Cycle() {
    Advance(kCycleMs);
    // Nonzero step results are kept in order, so when a test expects a single code such as 100427,
    // that also proves that no other step failed during the whole run.
    if (EventCode code = machine_.Step(); code != 0) stepCodes_.push_back(code);
    // One flag word per cycle, read after the step, so tests can check the first and the
    // second-to-last values.
    words_.push_back(machine_.Flags());
  }
  // Cycles until the job has ended and been deleted.
  void RunJob() {
    // Stops once the flags are zero and the last callback is a success or failure report, or after
    // 20000 cycles; a job started without a callback never adds to calls_, so only the cap ends
    // the loop in that case.
    for (int i = 0; i < 20000 && (machine_.Flags() != 0 || !JobDeleted()); ++i) Cycle();
  }
  bool JobDeleted() {
    // The final success or failure report is taken as the sign that the ended job has been
    // deleted.
    return !calls_.empty() &&
           (calls_.back().kind == QVL_DOWNLOAD_SUCCEEDED || calls_.back().kind == QVL_DOWNLOAD_FAILED);
  }

  std::vector<SimPacket> CommandsWithCode(uint8_t code) {
    std::vector<SimPacket> found;
    for (const SimPacket& packet : Protocol().Commands()) {
      if (packet.Code() == code) found.push_back(packet);
    }
    return found;
  }
  static uint32_t Word(const SimPacket& p, size_t at) {
    // Reads four bytes from `at` as a big-endian word; for example, bytes 00 00 40 00 at offset 1
    // give 0x4000. The tests read a block's start from offset 1 and its end from offset 5.
    return uint32_t{p.bytes[at]} << 24 | p.bytes[at + 1] << 16 | p.bytes[at + 2] << 8 | p.bytes[at + 3];
  }
  // Calls without the percentages.
  std::vector<Call> Steps() {
    std::vector<Call> steps;
    for (const Call& c : calls_) {
      // Only the progress reports are dropped; every other kind, including the final report, stays
      // in its original order.
      if (c.kind != QVL_DOWNLOAD_BLOCK_PROGRESS) steps.push_back(c);
    }
    return steps;
  }

  std::unique_ptr<TlxDevice> slotDevice_;
  StateMachineConnect connect_{0, slotDevice_, logger_};
  StateMachineAcyclic acyclic_{0, slotDevice_, logger_};
  StateMachineSoftwareDownload machine_{0, slotDevice_, connect_, acyclic_};
  std::vector<Call> calls_;
  std::vector<EventCode> stepCodes_;
  std::vector<int32_t> words_;
};

TEST_F(DownloadMachineTest, CustomDownloadReportsEveryStepAndRestartsTheDevice) {
  std::vector<uint8_t> data = Pattern(300);
  ASSERT_EQ(machine_.StartCustomDownload(Device(), 0x4000, data, Context(), CollectDownloadCall), 0);
  // Right after the start, before any worker cycle, the flag word is already 1 and
  // StartCustomDownload has already made the first two callbacks.
  EXPECT_EQ(machine_.Flags(), 1);
  EXPECT_EQ(calls_, (std::vector<Call>{
                        {QVL_DOWNLOAD_STEP_LIST,
                         "01/04 Download initialised,02/04 Download prepared,03/04 Data downloaded,04/04 Download "
                         "finished,"},
                        {QVL_DOWNLOAD_STEP_DONE, "01/04 Download initialised"}}));
  EXPECT_TRUE(CommandsWithCode(0xB1).empty()) << "nothing moves before the worker";

  // RunJob also runs the cycle that deletes the ended job, so the success report is in calls_ when
  // it returns.
  RunJob();
  EXPECT_EQ(Steps(), (std::vector<Call>{
                         {QVL_DOWNLOAD_STEP_LIST,
                          "01/04 Download initialised,02/04 Download prepared,03/04 Data downloaded,04/04 Download "
                          "finished,"},
                         {QVL_DOWNLOAD_STEP_DONE, "01/04 Download initialised"},
                         {QVL_DOWNLOAD_STEP_DONE, "02/04 Download prepared"},
                         {QVL_DOWNLOAD_BLOCK_STARTED, "Data block"},
                         {QVL_DOWNLOAD_STEP_DONE, "03/04 Data downloaded"},
                         {QVL_DOWNLOAD_STEP_DONE, "04/04 Download finished"},
                         {QVL_DOWNLOAD_SUCCEEDED, "Software download was successful"}}));
  // The final report comes one cycle after the last step.
  ASSERT_GE(words_.size(), 2u);
  EXPECT_EQ(words_[words_.size() - 2], 0);
  // The first cycle raises the flags from 1 to 3, and some later cycle shows 7.
  EXPECT_EQ(words_.front(), 3);
  EXPECT_NE(std::find(words_.begin(), words_.end(), 7), words_.end());
  // A successful job produces no step code at all.
  EXPECT_TRUE(stepCodes_.empty());

  // 300 bytes go as one block of 512, the rest erased flash.
  std::vector<SimPacket> blocks = CommandsWithCode(0xB1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(Word(blocks[0], 1), 0x4000u);
  EXPECT_EQ(Word(blocks[0], 5), 0x4000u + 512);
  // Worked example: 300 bytes round up to 512, two 256-byte pages, so bytes 300 to 511 are
  // expected to read back as 0xFF.
  std::vector<uint8_t> expected = data;
  expected.resize(512, 0xFF);
  EXPECT_EQ(flowmeter_->ReadMemory(0x4000, 512), expected);

  // The pointers went first, the restart broadcast last.
  ASSERT_EQ(CommandsWithCode(0xBA).size(), 1u);
  // Exactly one 0xBA packet is sent, and because this job never set any pointers, its bytes are a
  // fixed sequence.
  EXPECT_EQ(CommandsWithCode(0xBA)[0].bytes, Packet({0xBA, 58, 0x7F, 0x00, 59, 0x7F, 0x00}));
  std::vector<SimPacket> telegram = CommandsWithCode(0xA1);
  ASSERT_EQ(telegram.size(), 1u);
  const std::vector<uint8_t>& t = telegram[0].bytes;
  // Bytes 1 to 6 of the single 0xA1 packet are checked; the first of them is offset by the
  // device's token, so the check holds whichever token the adapter was given.
  EXPECT_EQ(std::vector<uint8_t>(t.begin() + 1, t.begin() + 7),
            (std::vector<uint8_t>{static_cast<uint8_t>(0xE0 + Device().token), 4, 0, 1, 0, 1}));

  std::vector<int32_t> codes = EventCodes();
  for (int32_t code : {400100, 400140, 400150, 400152, 400195}) {
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  }
  // 400140 must appear exactly four times in this four-step job, while the other listed codes only
  // need to appear.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 400140), 4);
  EXPECT_EQ(std::find(codes.begin(), codes.end(), 400102), codes.end()) << "no target line for a custom job";
}

TEST_F(DownloadMachineTest, PaddingRoundsUpToWholePages) {
  // Worked examples of the page rounding (size + 255) / 256 * 256: 256 stays 256, 257 becomes 512,
  // and 1 becomes 256.
  for (size_t size : {size_t{256}, size_t{257}, size_t{1}}) {
    SCOPED_TRACE(size);
    // The packet log is cleared for each size, so CommandsWithCode finds only this job's single
    // block.
    Protocol().ClearPacketLog();
    ASSERT_EQ(machine_.StartCustomDownload(Device(), 0x8000, Pattern(size), 0, nullptr), 0);
    // No callback was given, so calls_ stays empty and RunJob ends only at its cycle cap.
    RunJob();
    for (int i = 0; i < 3; ++i) Cycle();
    std::vector<SimPacket> blocks = CommandsWithCode(0xB1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(Word(blocks[0], 5) - Word(blocks[0], 1), (size + 255) / 256 * 256);
  }
}

TEST_F(DownloadMachineTest, UploadReadsBlocksAndKeepsTheBytesForTheClient) {
  std::vector<uint8_t> stored = Pattern(70000);
  // The device memory is filled first so that the upload has known bytes to read back.
  flowmeter_->WriteMemory(0x10000, stored);
  ASSERT_EQ(machine_.StartCustomUpload(Device(), 0x10000, 70000, Context(), CollectDownloadCall), 0);
  EXPECT_EQ(calls_.front().text,
            "01/04 Upload initialised,02/04 Upload prepared,03/04 Data uploaded,04/04 Upload finished,");
  RunJob();
  EXPECT_EQ(calls_.back(), (Call{QVL_DOWNLOAD_SUCCEEDED, "Software download was successful"}));
  std::vector<SimPacket> requests = CommandsWithCode(0xB7);
  // Worked numbers: 70000 bytes starting at 0x10000 go as two read requests, 0x10000 to 0x20000
  // (65536 bytes) and then 0x20000 to 0x20000 + 4464, because 70000 − 65536 = 4464.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Word(requests[0], 1), 0x10000u);
  EXPECT_EQ(Word(requests[0], 5), 0x20000u);
  EXPECT_EQ(Word(requests[1], 1), 0x20000u);
  EXPECT_EQ(Word(requests[1], 5), 0x20000u + 4464);
  EXPECT_TRUE(CommandsWithCode(0xA1).empty()) << "an upload does not restart the device";

  std::vector<uint8_t> first(100);
  // CopyUploadedData copies at most the requested size and returns the count: asking for 100 gives
  // 100, while asking for 80000 gives only the 70000 uploaded and leaves the rest of the buffer
  // untouched.
  EXPECT_EQ(machine_.CopyUploadedData(first.data(), first.size()), 100u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), stored.begin()));
  std::vector<uint8_t> all(80000, 0xAB);
  EXPECT_EQ(machine_.CopyUploadedData(all.data(), all.size()), 70000u);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), all.begin()));
  EXPECT_EQ(all[70000], 0xAB) << "nothing beyond the upload";

  std::vector<int32_t> codes = EventCodes();
  // An upload logs 400101 and never the 400100 that a download logs.
  EXPECT_NE(std::find(codes.begin(), codes.end(), 400101), codes.end());
  EXPECT_EQ(std::find(codes.begin(), codes.end(), 400100), codes.end());

  // A failed upload leaves the previous one's bytes.
  calls_.clear();
  // The simulated link fails after 100 bytes, so this second upload ends with step code 100427,
  // after a last progress report with the text "100".
  Protocol().Faults().failAfterBytes = 100;
  ASSERT_EQ(machine_.StartCustomUpload(Device(), 0, 5000, Context(), CollectDownloadCall), 0);
  RunJob();
  EXPECT_EQ(stepCodes_, (std::vector<EventCode>{100427}));
  ASSERT_GE(calls_.size(), 2u);
  EXPECT_EQ(calls_[calls_.size() - 2], (Call{QVL_DOWNLOAD_BLOCK_PROGRESS, "100"}));
  EXPECT_EQ(calls_.back(), (Call{QVL_DOWNLOAD_FAILED, "Software Download failed. See console for more details"}));
  // The failed upload did not replace the stored bytes, so the first 100 still match the earlier
  // upload.
  EXPECT_EQ(machine_.CopyUploadedData(first.data(), first.size()), 100u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), stored.begin()));
}

TEST_F(DownloadMachineTest, ARunningJobRefusesNewRequestsAndAnEndedOneReportsFirst) {
  ASSERT_EQ(machine_.StartCustomDownload(Device(), 0, Pattern(70000), Context(), CollectDownloadCall), 0);
  // After one cycle the 70000-byte job is running, and both kinds of start are refused with
  // 100402.
  Cycle();
  size_t before = calls_.size();
  EXPECT_EQ(machine_.StartCustomDownload(Device(), 0, Pattern(10), Context(), CollectDownloadCall), 100402);
  EXPECT_EQ(machine_.StartCustomUpload(Device(), 0, 10, Context(), CollectDownloadCall), 100402);
  EXPECT_EQ(calls_.size(), before) << "a refused request reports nothing";

  // Run until the job has ended but not yet been deleted.
  for (int i = 0; i < 20000 && machine_.Flags() != 0; ++i) Cycle();
  ASSERT_EQ(machine_.Flags(), 0);
  // Flags at zero, with the last step report and no final report, is the state in which a start
  // only deletes the ended job.
  ASSERT_EQ(calls_.back(), (Call{QVL_DOWNLOAD_STEP_DONE, "04/04 Download finished"}));
  // The start deletes the ended job and makes none of its own: the final
  // report comes before anything of the next job, which a start made after
  // it creates.
  ASSERT_EQ(machine_.StartCustomUpload(Device(), 0, 10, Context(), CollectDownloadCall),
            StateMachineSoftwareDownload::kEndedJobDeleted);
  EXPECT_EQ(calls_.back(), (Call{QVL_DOWNLOAD_SUCCEEDED, "Software download was successful"}));
  EXPECT_EQ(machine_.Flags(), 0);
  // This second start finds no job left and creates one, so calls_ now ends with the old job's
  // success report, then the new step list, then the new job's first step report.
  ASSERT_EQ(machine_.StartCustomUpload(Device(), 0, 10, Context(), CollectDownloadCall), 0);
  ASSERT_GE(calls_.size(), 3u);
  EXPECT_EQ(calls_[calls_.size() - 3], (Call{QVL_DOWNLOAD_SUCCEEDED, "Software download was successful"}));
  EXPECT_EQ(calls_[calls_.size() - 2].kind, QVL_DOWNLOAD_STEP_LIST);
  EXPECT_EQ(machine_.Flags(), 1);
  RunJob();
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), Call{QVL_DOWNLOAD_SUCCEEDED, "Software download was successful"}),
            2)
      << "each job reports its end once";
}

TEST_F(DownloadMachineTest, ResetCutsTheTransferOffAndReportsFailureOnce) {
  // 200000 bytes keep the transfer going past five cycles, so the reset lands in the middle of it,
  // with the flags at 3 and reception on the adapter paused.
  ASSERT_EQ(machine_.StartCustomDownload(Device(), 0, Pattern(200000), Context(), CollectDownloadCall), 0);
  for (int i = 0; i < 5; ++i) Cycle();
  ASSERT_EQ(machine_.Flags(), 3);
  ASSERT_FALSE(Protocol().Capturing());
  EXPECT_GT(machine_.Progress(), 0);
  calls_.clear();
  // Reset ends the job at once, with no further cycle: the flags drop to 0, reception restarts,
  // progress returns to 0, and the client gets a "100" progress report followed by one failure
  // report.
  machine_.Reset();
  EXPECT_EQ(machine_.Flags(), 0);
  EXPECT_TRUE(Protocol().Capturing()) << "reception restarted";
  EXPECT_EQ(calls_,
            (std::vector<Call>{{QVL_DOWNLOAD_BLOCK_PROGRESS, "100"},
                               {QVL_DOWNLOAD_FAILED, "Software Download failed. See console for more details"}}));
  EXPECT_EQ(machine_.Progress(), 0);
  calls_.clear();
  // The cycle and the second reset find no job, so no second failure report is made.
  Cycle();
  machine_.Reset();
  EXPECT_TRUE(calls_.empty()) << "nothing left to report";
}

TEST_F(DownloadMachineTest, PointersAreTakenWhenAJobIsCreated) {
  AddressDataPointers mine{0x2000, 0x2001, 7, 8};
  // Before any SetPointers call, the machine reports a value-initialised AddressDataPointers.
  EXPECT_EQ(machine_.Pointers(), AddressDataPointers{});
  ASSERT_EQ(machine_.SetPointers(mine), 0);
  // The flowmeter is given the same four values, so a transfer through these pointers can work.
  flowmeter_->SetMemoryPointers(0x2000, 7, 0x2001, 8);
  ASSERT_EQ(machine_.StartCustomDownload(Device(), 0x100, Pattern(256), 0, nullptr), 0);
  // Once a job exists, SetPointers is refused with 100415.
  EXPECT_EQ(machine_.SetPointers(AddressDataPointers{}), 100415);
  RunJob();
  for (int i = 0; i < 3; ++i) Cycle();
  // The adapter reports the pointers as address, data, address, data, the order SetMemoryPointers
  // takes, while AddressDataPointers lists them as 0x2000, 0x2001, 7, 8.
  EXPECT_EQ(Protocol().Pointers(), (std::array<uint32_t, 4>{0x2000, 7, 0x2001, 8}));
  EXPECT_EQ(flowmeter_->ReadMemory(0x100, 256), Pattern(256));
  EXPECT_TRUE(stepCodes_.empty());

  // Pointers the device does not have: the transfer fails between adapter and device.
  flowmeter_->SetMemoryPointers(0x7F00, 58, 0x7F00, 59);
  // The machine still holds the earlier pointers for this job, which no longer match the
  // flowmeter's, and since stepCodes_ covers both jobs, 100426 is the only failure across the
  // whole test.
  ASSERT_EQ(machine_.StartCustomDownload(Device(), 0x100, Pattern(256), 0, nullptr), 0);
  RunJob();
  for (int i = 0; i < 3; ++i) Cycle();
  EXPECT_EQ(stepCodes_, (std::vector<EventCode>{100426}));
}

TEST_F(DownloadMachineTest, FileJobsAreChosenByTargetAndType) {
  TempFolder folder;
  // The ini is written into a temporary folder and read once into a DownloadConfig that every case
  // below shares.
  const std::string ini = folder.File("SoftwareDownload.ini");
  WriteText(ini,
            "[Sensor2]\nDownloadType=2\n[Sensor3]\nDownloadType=3\n[Sensor4]\nDownloadType=4\n"
            "[Untyped]\nExpectedID=ZR4M\n[DB English]\nDownloadType=0\n[Languages]\nDownloadType=1\n");
  const DownloadConfig config(ini);
  struct Case {
    const char* target;
    EventCode result;
    std::string stepList;  // the first callback; none when empty
  };
  const std::string database = "01/12 Download initialised,02/12 Database BIN file read,03/12 Download prepared,";
  const std::string languageGroup = "01/08 Download initialised,02/08 Database BIN file read,03/08 Download prepared,";
  // Worked outcomes: type 2, a section without DownloadType and a missing section are all refused
  // with 100400; type 3 gives a 13-step list, types 4 and 1 give 8 steps, and type 0 gives 12.
  const Case cases[] = {
      {"Missing", 100400, ""},
      {"Untyped", 100400, ""},
      {"Sensor2", 100400, ""},
      {"Sensor3", 0, "01/13 "},
      {"Sensor4", 0, "01/08 "},
      {"DB English", 0, database},
      // "DBL " makes a language group of the database target's section, whatever a section of its own says.
      {"DBL English", 0, languageGroup},
      {"DBL French", 100401, ""},
      // Type 1 without the prefix keeps its name.
      {"Languages", 0, languageGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    calls_.clear();
    events_.Clear();
    EXPECT_EQ(machine_.StartDownload(Device(), c.target, "db.bin", CollectDownloadCall, Context(), config), c.result);
    // Only 100401 reports a failure to the client; the 100400 refusals make no callback.
    if (c.result == 100401) {
      EXPECT_EQ(calls_,
                (std::vector<Call>{{QVL_DOWNLOAD_FAILED, "Software Download failed. See console for more details"}}));
    } else if (c.stepList.empty()) {
      EXPECT_TRUE(calls_.empty());
    } else {
      ASSERT_FALSE(calls_.empty());
      // Only the start of the first callback is compared, which is enough to tell the step counts
      // apart.
      EXPECT_EQ(calls_.front().text.substr(0, c.stepList.size()), c.stepList);
      // A DBL target is expected to log the DB English section as found, and every accepted target
      // logs 400102 exactly once.
      const std::string section = std::string(c.target).starts_with("DBL ") ? "DB English" : c.target;
      const std::vector<Event> found = events_.EventsWith(400102);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].text, "Download target \"" + section + "\" found");
    }
    EXPECT_EQ(machine_.Flags(), c.result == 0 ? 1 : 0);
    // The reset clears the job that an accepted target created, so the next case's start is not
    // refused as busy.
    machine_.Reset();
  }

  ASSERT_EQ(machine_.StartCustomUpload(Device(), 0, 10, 0, nullptr), 0);
  // A running upload makes a file job's start fail with the same 100402 that the custom starts
  // return.
  EXPECT_EQ(machine_.StartDownload(Device(), "DB English", "db.bin", CollectDownloadCall, Context(), config), 100402);
}

}  // namespace
}  // namespace quorvel::testing
