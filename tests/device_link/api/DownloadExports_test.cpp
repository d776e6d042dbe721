// The software download exports on a real slot through the C interface: the
// order of their guards and what each refusal reports, the guards of the
// other exports while a download runs, a custom download and upload of a few
// hundred KiB with the client's callback trace and the bytes read back, every
// block-transfer fault with its code and the slot usable afterwards, and
// teardowns in the middle of a transfer.
#include <algorithm>
#include <cstring>
#include <map>

#include "device_link/core/EventCodes.h"
#include "tests/support/DownloadCalls.h"
#include "tests/support/ExportSlot.h"

namespace quorvel::exports {
namespace {

using S = SlotState;

// The source under which the download state machine logs. Failures of a block transfer are matched
// against it.
constexpr const char* kMachineSource = "Quorvel - StateMachine 'SoftwareDownload'";
constexpr const char* kSucceeded = "Software download was successful";
constexpr const char* kFailed = "Software Download failed. See console for more details";

using Call = testing::DownloadCall;
using testing::Folded;
using testing::Pattern;
// Every callback the client received, in order. It is a global because OnDownload is a plain
// function. It is cleared in SetUp and before each phase a test checks.
std::vector<Call> g_calls;

// Every start passes context 77 and slot 0, so any other value here fails the test.
void OnDownload(intptr_t context, int32_t driverIndex, int32_t kind, const char* text) {
  EXPECT_EQ(context, 77);
  EXPECT_EQ(driverIndex, 0);
  g_calls.push_back({kind, text});
}

class DownloadExports : public ExportSlot {
 protected:
  void SetUp() override {
    ExportSlot::SetUp();
    g_calls.clear();
  }

  // Starts a custom download on slot 0 with OnDownload as callback and context 77. The vector size
  // is narrowed to int32_t.
  EventCode Download(int32_t start, const std::vector<uint8_t>& data) {
    return QVL_InitialiseCustomDownload(0, start, static_cast<int32_t>(data.size()), data.data(), OnDownload, 77);
  }
  EventCode Upload(int32_t start, int32_t size) { return QVL_InitialiseCustomUpload(0, start, size, OnDownload, 77); }

  // Cycles until the job has reported its end; false when it never did.
  bool FinishJob(int limit = 20000) {
    // Done once the last recorded callback is a success or failure kind. Otherwise it gives up
    // after `limit` cycles.
    return CycleUntil(
        [] {
          return !g_calls.empty() &&
                 (g_calls.back().kind == QVL_DOWNLOAD_SUCCEEDED || g_calls.back().kind == QVL_DOWNLOAD_FAILED);
        },
        limit);
  }

  // Monitoring with a callback that drops every telegram. It is only used to put the slot into the
  // "monitoring and acyclic" guard state.
  void StartMonitoring() {
    MonitoringCallback ignore = [](intptr_t, int32_t, int32_t, const TelegramRecord*) {};
    ASSERT_EQ(QVL_StartMonitoring(0, nullptr, 0, ignore, 0), QVL_OK);
  }

  // The guard table of one start export (`call` with valid arguments).
  void RunStartGuards(const std::string& source, const std::function<int32_t()>& call) {
    auto plain = [&](int32_t code) { return Plain(code, source); };
    // The cases follow the guards' order. Each case reaches one guard after passing all earlier
    // ones, so its code shows which guard is tested first. For example, kAcyclicBusy with
    // monitoring also started gives 100410, not 100411.
    std::vector<GuardCase> cases = {
        {"no adapter", S::kNoAdapter, call, QVL_ADAPTER_NOT_READY, plain(QVL_ADAPTER_NOT_READY)},
        {"firmware failed", S::kFirmwareFailed, call, QVL_ADAPTER_NOT_READY, plain(QVL_ADAPTER_NOT_READY)},
        {"off the bus", S::kReadyOffBus, call, QVL_ADAPTER_NOT_LOGGED_IN, plain(QVL_ADAPTER_NOT_LOGGED_IN)},
        {"not logged in", S::kOnBus, call, QVL_ADAPTER_NOT_LOGGED_IN, plain(QVL_ADAPTER_NOT_LOGGED_IN)},
        {"token change pending", S::kTokenPending, call, QVL_ADAPTER_NOT_LOGGED_IN, plain(QVL_ADAPTER_NOT_LOGGED_IN)},
        // Monitoring is tested before acyclic work, acyclic work before test telegrams.
        {"monitoring and acyclic", S::kAcyclicBusy, call, 100410, plain(100410), nullptr, [&] { StartMonitoring(); }},
        {"acyclic busy", S::kAcyclicBusy, call, 100411, plain(100411)},
        {"status input", S::kLoggedIn, call, 100416, plain(100416), nullptr,
         [&] {
           // Status input and a custom cyclic telegram both give 100416. The status input case
           // waits until the test status shows it active.
           ASSERT_EQ(QVL_SetAdapterStatusInput(0, 1, nullptr, 0), QVL_OK);
           ASSERT_TRUE(CycleUntil([] { return QVL_TestStatus(0) == QVL_TEST_STATUS_INPUT_ACTIVE; }));
         }},
        {"custom cyclic telegram", S::kLoggedIn, call, 100416, plain(100416), nullptr,
         [&] {
           CustomCyclicTelegram telegram{0, 5, 2, {0x12, 0x34}};
           ASSERT_EQ(TEST_SendCustomCyclicTelegram(0, &telegram), QVL_OK);
         }},
        {"download running", S::kLoggedIn, call, 100402, plain(100402), nullptr,
         [&] { ASSERT_EQ(QVL_InitialiseCustomUpload_VEE(0, 0, 100), QVL_OK); }},
    };
    for (GuardCase& c : cases) {
      // The old preparation is copied out first; a replacement that captured c.prepare would call
      // itself.
      auto prepare = c.prepare;
      c.prepare = [prepare] {
        if (prepare) prepare();
        g_calls.clear();
      };
    }
    RunGuards(cases);
    EXPECT_TRUE(g_calls.empty()) << "a refused start called back";
  }
};

TEST_F(DownloadExports, StartGuardsInTheirOrder) {
  std::vector<uint8_t> data(10, 1);
  RunStartGuards("InitialiseCustomDownload", [&] { return Download(0, data); });
  RunStartGuards("InitialiseCustomUpload", [&] { return Upload(0, 10); });
  // The missing section for "Sensor" (100400) would only show once every slot guard passes. Here
  // each case still stops at its slot guard.
  RunStartGuards("InitialiseDownload", [] { return QVL_InitialiseDownload(0, "Sensor", "s.hex", OnDownload, 77); });
}

// In kNoAdapter these cases still give argument codes, so arguments are checked before the slot
// state.
TEST_F(DownloadExports, ArgumentsAreCheckedBeforeTheSlot) {
  const uint8_t byte = 0;
  const std::string down = "InitialiseCustomDownload";
  const std::string up = "InitialiseCustomUpload";
  // Checks run in a fixed order. For example, with start -1 and size 0 the report names arraySize.
  // A start of 0x7FFFFF00 plus 0x101 bytes ends at 0x80000001, past INT32_MAX. 0x1000001 is one
  // byte over 16 MiB.
  RunGuards({
      {"size 0 before start", S::kNoAdapter, [] { return QVL_InitialiseCustomUpload(0, -1, 0, nullptr, 0); },
       QVL_OUT_OF_RANGE, OutOfRange(up, "arraySize", 0)},
      {"negative start", S::kNoAdapter, [] { return QVL_InitialiseCustomUpload_VEE(0, -1, 5); }, QVL_OUT_OF_RANGE,
       OutOfRange(up, "startAddress", -1)},
      {"upload past 0x7FFFFFFF", S::kLoggedIn, [] { return QVL_InitialiseCustomUpload_VEE(0, 0x7FFFFF00, 0x101); },
       QVL_OUT_OF_RANGE, OutOfRange(up, "arraySize", 0x101)},
      {"upload of INT32_MAX", S::kLoggedIn, [] { return QVL_InitialiseCustomUpload_VEE(0, 0, INT32_MAX); },
       QVL_OUT_OF_RANGE, OutOfRange(up, "arraySize", INT32_MAX)},
      {"upload over 16 MiB", S::kLoggedIn, [] { return QVL_InitialiseCustomUpload_VEE(0, 0, 0x1000001); },
       QVL_OUT_OF_RANGE, OutOfRange(up, "arraySize", 0x1000001)},
      {"download size -5", S::kNoAdapter, [&] { return QVL_InitialiseCustomDownload_VEE(0, 0, -5, &byte); },
       QVL_OUT_OF_RANGE, OutOfRange(down, "arraySize", -5)},
      {"download negative start", S::kLoggedIn,
       [&] { return QVL_InitialiseCustomDownload_VEE(0, INT32_MIN, 1, &byte); }, QVL_OUT_OF_RANGE,
       OutOfRange(down, "startAddress", INT32_MIN)},
      // The range covers the page the job pads the byte to.
      {"padding past 0x7FFFFFFF", S::kLoggedIn,
       [&] { return QVL_InitialiseCustomDownload_VEE(0, 0x7FFFFFF0, 1, &byte); }, QVL_OUT_OF_RANGE,
       OutOfRange(down, "arraySize", 1)},
      // A download padded to 0x80000000 bytes or more is no transfer length.
      // Without an adapter no copy of the (here missing) data is made.
      {"download padded to 0x7FFFFF00", S::kNoAdapter,
       [&] { return QVL_InitialiseCustomDownload_VEE(0, 0, 0x7FFFFF00, &byte); }, QVL_ADAPTER_NOT_READY,
       Plain(QVL_ADAPTER_NOT_READY, down)},
      {"download padded to 0x80000000", S::kNoAdapter,
       [&] { return QVL_InitialiseCustomDownload_VEE(0, 0, 0x7FFFFF01, &byte); }, QVL_OUT_OF_RANGE,
       OutOfRange(down, "arraySize", 0x7FFFFF01)},
      {"download of INT32_MAX", S::kNoAdapter, [&] { return QVL_InitialiseCustomDownload_VEE(0, 0, INT32_MAX, &byte); },
       QVL_OUT_OF_RANGE, OutOfRange(down, "arraySize", INT32_MAX)},
      {"null data", S::kNoAdapter, [] { return QVL_InitialiseCustomDownload(0, 0, 1, nullptr, OnDownload, 77); },
       QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, down)},
      {"null target", S::kLoggedIn, [] { return QVL_InitialiseDownload(0, nullptr, "f", OnDownload, 77); },
       QVL_NULL_POINTER, Plain(QVL_NULL_POINTER, "InitialiseDownload")},
      {"null file", S::kNoAdapter, [] { return QVL_InitialiseDownload_VEE(0, "Sensor", nullptr); }, QVL_NULL_POINTER,
       Plain(QVL_NULL_POINTER, "InitialiseDownload")},
      {"target without a section", S::kLoggedIn,
       [] { return QVL_InitialiseDownload(0, "Sensor", "s.hex", OnDownload, 77); }, 100400,
       Plain(100400, "InitialiseDownload")},
      {"uploaded data, size 0", S::kLoggedIn, [] { return QVL_UploadedData(0, 0, nullptr); }, QVL_OUT_OF_RANGE,
       OutOfRange("UploadedData", "arraySize", 0)},
      {"uploaded data, null", S::kNoAdapter, [] { return QVL_UploadedData(0, 4, nullptr); }, QVL_NULL_POINTER,
       Plain(QVL_NULL_POINTER, "UploadedData")},
      {"bad index", S::kLoggedIn, [] { return QVL_InitialiseCustomUpload_VEE(1, 0, 10); },
       QVL_INVALID_ADAPTER_THREAD_INDEX, kNoReport},
      {"progress, bad index", S::kLoggedIn, [] { return QVL_DownloadProgress(-1); }, QVL_INVALID_ADAPTER_THREAD_INDEX,
       kNoReport},
  });
  EXPECT_TRUE(g_calls.empty());
  // Index 3 reads status 0 rather than an error code.
  EXPECT_EQ(QVL_SoftwareDownloadStatus(3), 0);

  // Before any upload there is nothing to copy; without a job no progress.
  Bring(S::kLoggedIn);
  // The buffer is pre-filled with 9s, so a copy would show. The export returns OK, yet nothing is
  // written.
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_EQ(QVL_UploadedData(0, 4, buffer), QVL_OK);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(QVL_DownloadProgress(0), 0);
  ExpectReported(kNoReport);
}

// The four numbers go in the order address object, data object, address sub, data sub. Object
// numbers outside 0..65535 and sub numbers outside 0..255 are refused, checked in that same order.
// The "address objectNo -1" case has all four out of range yet reports only the first.
TEST_F(DownloadExports, SetAddressAndDataPointerGuards) {
  const std::string source = "SetAddressAndDataPointer";
  // Each case gets a thunk that holds its four values by copy.
  auto call = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    return [=] { return QVL_SetAddressAndDataPointer(0, a, b, c, d); };
  };
  RunGuards({
      {"address objectNo 65536", S::kLoggedIn, call(65536, 0x7F00, 58, 59), QVL_OUT_OF_RANGE,
       OutOfRange(source, "objectNoAddressPointer", 65536)},
      {"address objectNo -1", S::kNoAdapter, call(-1, 65536, 256, 256), QVL_OUT_OF_RANGE,
       OutOfRange(source, "objectNoAddressPointer", -1)},
      {"data objectNo", S::kLoggedIn, call(0, 70000, 256, 256), QVL_OUT_OF_RANGE,
       OutOfRange(source, "objectNoDataPointer", 70000)},
      {"address subNo", S::kLoggedIn, call(0, 0, 256, 256), QVL_OUT_OF_RANGE,
       OutOfRange(source, "subNoAddressPointer", 256)},
      {"data subNo", S::kLoggedIn, call(0, 0, 255, -2), QVL_OUT_OF_RANGE, OutOfRange(source, "subNoDataPointer", -2)},
      {"no adapter", S::kNoAdapter, call(1, 2, 3, 4), QVL_ADAPTER_NOT_READY, Plain(QVL_ADAPTER_NOT_READY, source)},
      {"download running", S::kLoggedIn, call(1, 2, 3, 4), 100415, Plain(100415, source), nullptr,
       [] { ASSERT_EQ(QVL_InitialiseCustomUpload_VEE(0, 0, 100), QVL_OK); }},
      // Ready is enough: the pointers are the machine's, the adapter hears them in a job.
      {"on the bus", S::kOnBus, call(0x2000, 0x2001, 7, 8), QVL_OK, kNoReport},
  });
}

TEST_F(DownloadExports, OtherExportsWaitForARunningDownload) {
  Bring(S::kLoggedIn);
  // 100000 bytes, so the job is still transferring after three cycles.
  ASSERT_EQ(Download(0, std::vector<uint8_t>(100000, 3)), QVL_OK);
  Cycles(3);
  // Status word 3 is the data-transfer phase, as the 1, 3, 7, 0 sequence of the next test shows.
  // The driver status record carries the same word.
  ASSERT_EQ(QVL_SoftwareDownloadStatus(0), 3);
  DriverStatusRecord record{};
  ASSERT_EQ(QVL_DriverStatus(0, &record), QVL_OK);
  EXPECT_EQ(record.softwareDownloadStatus, 3);
  Forget();
  AcyclicRequest request = Request(33019, 33);
  // While the download runs, each of these exports refuses with its own busy code.
  EXPECT_EQ(QVL_SendAcyclicRequest(0, &request, nullptr, 0), 100211);
  EXPECT_EQ(QVL_StartMonitoring(
                0, nullptr, 0, [](intptr_t, int32_t, int32_t, const TelegramRecord*) {}, 0),
            100309);
  EXPECT_EQ(QVL_SetToken(0, 2, 3), 100511);
  // Each refusal is reported once.
  EXPECT_EQ(Count(100211) + Count(100309) + Count(100511), 3u);
  ASSERT_TRUE(FinishJob());
  // The restarted device takes the ring down; the adapter logs in again.
  ASSERT_TRUE(CycleUntil([] { return QVL_IsAdapterLoggedIn(0) == 1; }));
  // After the new login, the same request goes through.
  EXPECT_EQ(QVL_SendAcyclicRequest(0, &request, nullptr, 0), QVL_OK);
}

TEST_F(DownloadExports, CustomDownloadAndUploadOfAFewHundredKiB) {
  Bring(S::kLoggedIn);
  constexpr int32_t kStart = 0x00100000;
  // 300 KiB plus 100 bytes, so the size is not a whole number of KiB.
  const std::vector<uint8_t> written = Pattern(300 * 1024 + 100, 1);

  ASSERT_EQ(Download(kStart, written), QVL_OK);
  // The step list and step 1 arrive before the export returns.
  ASSERT_EQ(g_calls.size(), 2u);
  // Collects each distinct status word in order, starting with the one right after the start.
  std::vector<int32_t> words{QVL_SoftwareDownloadStatus(0)};
  std::vector<int32_t> progress;
  ASSERT_TRUE(CycleUntil(
      [&] {
        if (words.back() != QVL_SoftwareDownloadStatus(0)) words.push_back(QVL_SoftwareDownloadStatus(0));
        progress.push_back(QVL_DownloadProgress(0));
        return g_calls.back().kind == QVL_DOWNLOAD_SUCCEEDED;
      },
      20000));
  EXPECT_EQ(words, (std::vector<int32_t>{1, 3, 7, 0}));
  // Rising while the data goes, 0 once it is in.
  auto rest = std::find_if(progress.rbegin(), progress.rend(), [](int32_t p) { return p != 0; }).base();
  // Up to that point progress never falls, it ends at 100, and 50 appears on the way. After the
  // job it reads 0.
  EXPECT_TRUE(std::is_sorted(progress.begin(), rest));
  EXPECT_EQ(*(rest - 1), 100);
  EXPECT_NE(rest, progress.end());
  EXPECT_NE(std::find(progress.begin(), progress.end(), 50), progress.end());
  EXPECT_EQ(progress.back(), 0) << "no job, no progress";
  // The kind-0 callback carries the whole step list, each step ending in a comma.
  EXPECT_EQ(Folded(g_calls),
            (std::vector<Call>{{0,
                                "01/04 Download initialised,02/04 Download prepared,03/04 Data downloaded,04/04 "
                                "Download finished,"},
                               {1, "01/04 Download initialised"},
                               {1, "02/04 Download prepared"},
                               {2, "Data block"},
                               {3, "000..100"},
                               {1, "03/04 Data downloaded"},
                               {1, "04/04 Download finished"},
                               {4, kSucceeded}}));

  // The device restarts after the download; the upload waits for its login.
  ASSERT_TRUE(CycleUntil([] { return QVL_IsAdapterLoggedIn(0) == 1; }));
  // Cleared so only the upload's callbacks are compared.
  g_calls.clear();
  ASSERT_EQ(Upload(kStart, static_cast<int32_t>(written.size())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(Folded(g_calls),
            (std::vector<Call>{{0,
                                "01/04 Upload initialised,02/04 Upload prepared,03/04 Data uploaded,04/04 Upload "
                                "finished,"},
                               {1, "01/04 Upload initialised"},
                               {1, "02/04 Upload prepared"},
                               {2, "Data block"},
                               {3, "000..100"},
                               {1, "03/04 Data uploaded"},
                               {1, "04/04 Upload finished"},
                               {4, kSucceeded}}));
  // The read buffer is 50 bytes longer and filled with 0xEE, so any copy past the upload size
  // would show.
  std::vector<uint8_t> read(written.size() + 50, 0xEE);
  ASSERT_EQ(QVL_UploadedData(0, static_cast<int32_t>(read.size()), read.data()), QVL_OK);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), read.begin())) << "the bytes read back are the bytes written";
  EXPECT_EQ(read[written.size()], 0xEE) << "nothing copied beyond the upload";

  // Nothing failed on the way.
  for (const EventRecord& e : Events()) EXPECT_GE(e.code, 300000) << e.code << " " << e.text;
}

TEST_F(DownloadExports, BlockTransferFaultsGiveTheirCodesAndLeaveTheSlotUsable) {
  struct Case {
    const char* what;
    bool upload;
    std::function<void(SimAdapterFaults&)> fault;
    int32_t code;
  };
  // Each case injects one adapter fault and expects its own event code.
  const Case cases[] = {
      {"download, frozen position", false, [](SimAdapterFaults& f) { f.stallAfterBytes = 5000; }, 100440},
      {"upload, frozen position", true, [](SimAdapterFaults& f) { f.stallAfterBytes = 0; }, 100441},
      {"download, refused range", false,
       [](SimAdapterFaults& f) {
         // A single refused address, 0x30000, lies inside the download span of 0x20000..0x449EF
         // (150000 bytes), so the transfer reaches it.
         f.refusedRange = std::pair<uint32_t, uint32_t>{0x30000, 0x30000};
       },
       100498},
      {"upload, refused range", true,
       [](SimAdapterFaults& f) {
         // Covers the first 64 KiB of the upload, so the refusal comes at its start.
         f.refusedRange = std::pair<uint32_t, uint32_t>{0x20000, 0x2FFFF};
       },
       100499},
      {"download, failed copy", false, [](SimAdapterFaults& f) { f.failAfterBytes = 70; }, 100426},
      {"upload, failed copy", true, [](SimAdapterFaults& f) { f.failAfterBytes = 64; }, 100427},
      {"download, failed write", false,
       [](SimAdapterFaults& f) {
         f.failWriteOf = 0xB0;
         f.failWriteAfter = 1500;
       },
       QVL_USB_COMMUNICATION_ERROR},
      {"upload, failed write", true, [](SimAdapterFaults& f) { f.failWriteOf = 0xB6; }, QVL_USB_COMMUNICATION_ERROR},
  };
  // The same bytes are put into device memory before each case, so an upload has data to read.
  const std::vector<uint8_t> data = Pattern(150000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The slot is brought back to logged in for every case. A fatal failure there stops the loop.
    ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
    flowmeter->WriteMemory(0x20000, data);
    // The fault is set only after login, so it affects only the transfer.
    c.fault(adapter->Protocol().Faults());
    g_calls.clear();
    ASSERT_EQ(c.upload ? Upload(0x20000, 150000) : Download(0x20000, data), QVL_OK);
    ASSERT_TRUE(FinishJob());
    ASSERT_GE(g_calls.size(), 2u);
    // Even a failed transfer reports block progress "100" just before the failure.
    EXPECT_EQ(g_calls[g_calls.size() - 2], (Call{QVL_DOWNLOAD_BLOCK_PROGRESS, "100"}));
    EXPECT_EQ(g_calls.back(), (Call{QVL_DOWNLOAD_FAILED, kFailed}));
    EXPECT_EQ(QVL_SoftwareDownloadStatus(0), 0);
    // The buffer logs the cause, the worker the step's result.
    std::vector<std::pair<std::string, std::string>> failures;
    for (const EventRecord& e : Events()) {
      if (e.code == c.code) failures.emplace_back(e.source, e.text);
    }
    // EventText may return null; the expectation then uses an empty text.
    const char* text = EventText(c.code);
    // Exactly two events carry the code: the buffer's "Data block" failure first, then the code's
    // own text.
    EXPECT_EQ(failures,
              (std::vector<std::pair<std::string, std::string>>{
                  {kMachineSource, std::string("Data block: ") + (c.upload ? "Upload" : "Download") + " failed"},
                  {kMachineSource, text ? text : ""}}));
    // The single byte is read into a zeroed variable and must stay 0.
    uint8_t first = 0;
    if (c.upload) {
      ASSERT_EQ(QVL_UploadedData(0, 1, &first), QVL_OK);
      EXPECT_EQ(first, 0) << "no bytes of a failed upload";
    }

    // The slot is usable: a later download goes through.
    adapter->Protocol().Faults() = {};
    ASSERT_TRUE(CycleUntil([] { return QVL_IsAdapterLoggedIn(0) == 1; }));
    g_calls.clear();
    const std::vector<uint8_t> later = Pattern(1000, 9);
    // A 1000-byte download at 0x90000, outside the region the case used, must succeed and read
    // back from the device.
    ASSERT_EQ(Download(0x90000, later), QVL_OK);
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(g_calls.back(), (Call{QVL_DOWNLOAD_SUCCEEDED, kSucceeded}));
    EXPECT_EQ(flowmeter->ReadMemory(0x90000, 1000), later);
  }
}

TEST_F(DownloadExports, PointersReachTheAdapterInTheNextJob) {
  Bring(S::kLoggedIn);
  flowmeter->SetMemoryPointers(0x2000, 7, 0x2001, 8);
  ASSERT_EQ(QVL_SetAddressAndDataPointer(0, 0x2000, 0x2001, 7, 8), QVL_OK);
  // Setting the pointers does not change the adapter yet; it keeps its earlier values.
  EXPECT_EQ(adapter->Protocol().Pointers(), (std::array<uint32_t, 4>{0x7F00, 58, 0x7F00, 59})) << "not yet";
  const std::vector<uint8_t> data = Pattern(512, 3);
  ASSERT_EQ(Download(0x500, data), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(g_calls.back().kind, QVL_DOWNLOAD_SUCCEEDED);
  // The adapter stores them as address object, address sub, data object, data sub, not in the
  // export's argument order.
  EXPECT_EQ(adapter->Protocol().Pointers(), (std::array<uint32_t, 4>{0x2000, 7, 0x2001, 8}));
  EXPECT_EQ(flowmeter->ReadMemory(0x500, 512), data);
}

TEST_F(DownloadExports, TeardownInTheMiddleOfATransferEndsTheJob) {
  // By the client: unloading reports failure on the calling thread and gives
  // the adapter its reception back.
  Bring(S::kLoggedIn);
  // 200000 bytes, so after ten cycles the job is mid-transfer.
  ASSERT_EQ(Download(0, Pattern(200000, 1)), QVL_OK);
  Cycles(10);
  ASSERT_FALSE(adapter->Protocol().Capturing());
  g_calls.clear();
  worker.reset();
  QVL_DriverUnload();
  // The unload itself delivers progress "100" and the failure to the client.
  EXPECT_EQ(g_calls, (std::vector<Call>{{QVL_DOWNLOAD_BLOCK_PROGRESS, "100"}, {QVL_DOWNLOAD_FAILED, kFailed}}));
  EXPECT_TRUE(adapter->Protocol().Capturing());

  // By the worker itself, once the adapter has gone from the USB: the job
  // fails with it and the slot answers as one without an adapter.
  Bring(S::kLoggedIn);
  ASSERT_EQ(Upload(0, 200000), QVL_OK);
  Cycles(10);
  g_calls.clear();
  Sim().Unplug(*adapter);
  // Waits up to 100 cycles; the next line checks the outcome.
  CycleUntil([] { return QVL_ConnectionStatus(0) == 0; }, 100);
  EXPECT_EQ(QVL_ConnectionStatus(0), 0);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back(), (Call{QVL_DOWNLOAD_FAILED, kFailed}));
  EXPECT_EQ(QVL_SoftwareDownloadStatus(0), 0);
  // A new start now stops at the no-adapter guard.
  EXPECT_EQ(QVL_InitialiseCustomUpload_VEE(0, 0, 10), QVL_ADAPTER_NOT_READY);
}

}  // namespace
}  // namespace quorvel::exports
