// Download callbacks that call back into the library: an unload from a
// callback that runs inside a download export on the client's thread is
// refused, so the export finishes with its slot intact; and a final report
// on the worker whose callback starts the next job while a second client
// thread starts one too answers both threads. And a job's reports reach
// the client one at a time and in order, the final one last, while the
// callback of its first report still runs on the export's thread and the
// job goes on, or is ended, on other threads. And nothing of the next job
// gets in between a job's end and its final report. And a start is taken
// once the slot's status word reads 0, also while the failing step's log
// line is still held up in the event callback.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"
#include "tests/support/FileDownloadSlot.h"
#include "tests/support/HexText.h"
#include "tests/support/SimulatorFixture.h"
#include "tests/support/SteppedClock.h"
#include "tests/support/Watchdog.h"

namespace quorvel::testing {
namespace {

using Call = DownloadCall;

// A callback's attempt to unload the slots, and what the slot said after it.
struct Unloader {
  int32_t kind = -1;  // the download report that unloads, or -1
  int32_t code = 0;   // the event that unloads, or 0
  bool tried = false;
  EventCode statusAfter = -1;  // QVL_DriverStatus of slot 0 right after the unload
  EventCode load = -1;         // a load's result, tried after the unload
  std::vector<Call> calls;

  void Unload() {
    if (tried) return;
    tried = true;
    QVL_DriverUnload();
    DriverStatusRecord record{};
    statusAfter = QVL_DriverStatus(0, &record);
    load = QVL_DriverLoad(2, 0, "", nullptr, 0);
  }
};

void UnloadOnKind(intptr_t context, int32_t, int32_t kind, const char* text) {
  auto* u = reinterpret_cast<Unloader*>(context);
  u->calls.push_back({kind, text});
  if (kind == u->kind) u->Unload();
}

int32_t UnloadOnEvent(intptr_t context, const EventRecord* record) {
  auto* u = reinterpret_cast<Unloader*>(context);
  if (record->code == u->code) u->Unload();
  return 0;
}

class DownloadCallbacks : public FileDownloadSlot {
 protected:
  // The slot's events go to `callback` from now on (the fixture's collector
  // is replaced: it is not made for reports from several threads).
  void ReportEventsTo(EventCallback callback, void* context) {
    Driver().Logger().eventCallback = callback;
    Driver().Logger().eventContext = reinterpret_cast<intptr_t>(context);
  }

  EventCode StartUpload(DownloadCallback callback, void* context) {
    return QVL_InitialiseCustomUpload(0, 0x100, 10, callback, reinterpret_cast<intptr_t>(context));
  }
};

struct UnloadCase {
  std::string what;
  int32_t kind;  // the download report that unloads, or -1
  int32_t code;  // the event that unloads, or 0
  // Makes the export call whose callback unloads; returns its result.
  std::function<EventCode(Unloader&)> call;
  EventCode result;
};

// Every callback that runs on the client's thread inside a download export:
// the creation reports of an accepted job, the final report of a refused one,
// the final report of an ended job that the next start deletes, and the log
// lines of the creation. An unload or load there is refused (the slot stays
// loaded), the export returns its usual result, and the client unloads
// afterwards.
TEST_F(DownloadCallbacks, UnloadFromACallbackInsideAnExportIsRefused) {
  const std::vector<uint8_t> data(64, 0x5A);
  auto download = [&](Unloader& u) {
    return QVL_InitialiseCustomDownload(0, 0x100, static_cast<int32_t>(data.size()), data.data(), UnloadOnKind,
                                        reinterpret_cast<intptr_t>(&u));
  };
  const std::vector<UnloadCase> cases = {
      {"step list of an accepted job", QVL_DOWNLOAD_STEP_LIST, 0, download, QVL_OK},
      {"step 1 of an accepted job", QVL_DOWNLOAD_STEP_DONE, 0, download, QVL_OK},
      {"final report of a refused target", QVL_DOWNLOAD_FAILED, 0,
       [&](Unloader& u) {
         Configure("[Other]\nDownloadType=0\n");
         return QVL_InitialiseDownload(0, "DBL Missing", folder.File("none.bin").c_str(), UnloadOnKind,
                                       reinterpret_cast<intptr_t>(&u));
       },
       kUnsupportedDownloadTarget},
      {"final report of an ended job deleted by the next start", QVL_DOWNLOAD_SUCCEEDED, 0,
       [&](Unloader& u) {
         EXPECT_EQ(StartUpload(UnloadOnKind, &u), QVL_OK);
         // The job has cleared the word; the worker deletes it one cycle later.
         EXPECT_TRUE(CycleUntil([] { return QVL_SoftwareDownloadStatus(0) == 0; }));
         EXPECT_TRUE(u.calls.empty() || u.calls.back().kind != QVL_DOWNLOAD_SUCCEEDED) << "not yet reported";
         return QVL_InitialiseCustomUpload_VEE(0, 0x100, 10);
       },
       QVL_OK},
      {"event of the job's first log line", -1, kDownloadRequested, download, QVL_OK},
  };
  for (const UnloadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Bring(exports::SlotState::kLoggedIn));
    QVL_EnableVerboseMode(1);  // the job's log lines are detail events
    Unloader u;
    u.kind = c.kind;
    u.code = c.code;
    ReportEventsTo(UnloadOnEvent, &u);
    EXPECT_EQ(c.call(u), c.result);
    EXPECT_TRUE(u.tried) << "the callback never came";
    EXPECT_EQ(u.statusAfter, QVL_OK) << "the unload inside the callback went through";
    EXPECT_EQ(u.load, QVL_INVALID_ADAPTER_THREAD_INDEX);
    EXPECT_EQ(QVL_EnableVerboseMode(1), 1) << "the load inside the callback replaced the slots";
    DriverStatusRecord record{};
    EXPECT_EQ(QVL_DriverStatus(0, &record), QVL_OK) << "the slot is gone after the export";
    worker.reset();
    QVL_DriverUnload();
    EXPECT_EQ(QVL_DriverStatus(0, &record), QVL_INVALID_ADAPTER_THREAD_INDEX) << "an unload outside callbacks";
  }
}

// What the threads of the next test saw.
struct Chain {
  std::vector<Call> calls;  // the download reports, in order
  int succeeded = 0;
  std::promise<void> secondClientGo;
  std::promise<EventCode> secondClientDone;
  EventCode nextStart = -1;  // the result of the start inside the final report
};

void StartNextOnSuccess(intptr_t context, int32_t, int32_t kind, const char* text) {
  auto* chain = reinterpret_cast<Chain*>(context);
  chain->calls.push_back({kind, text});
  if (kind != QVL_DOWNLOAD_SUCCEEDED || ++chain->succeeded != 1) return;
  // Let the second client reach its start export first: it then holds or
  // waits for the slot while this report is still being delivered.
  chain->secondClientGo.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  chain->nextStart = QVL_InitialiseCustomUpload(0, 0x200, 10, StartNextOnSuccess, context);
}

// The final report of a job runs on the worker and its callback starts the
// next job, while a second client thread starts one at the same moment. Both
// starts are answered: the callback's job runs to its end, the second client
// hears that a download is pending. A lock-order fault deadlocks here; the
// run is bounded so that it fails instead of hanging.
TEST_F(DownloadCallbacks, FinalReportStartsTheNextJobWhileAnotherClientStartsOne) {
  ASSERT_NO_FATAL_FAILURE(Bring(exports::SlotState::kLoggedIn));
  ReportEventsTo(nullptr, nullptr);
  Chain chain;
  ASSERT_EQ(StartUpload(StartNextOnSuccess, &chain), QVL_OK);

  std::thread secondClient([&] {
    chain.secondClientGo.get_future().wait();
    chain.secondClientDone.set_value(QVL_InitialiseCustomUpload_VEE(0, 0x300, 10));
  });
  std::future<EventCode> secondResult = chain.secondClientDone.get_future();
  std::promise<bool> finished;
  std::future<bool> workerDone = finished.get_future();
  std::thread workerThread([&] {
    // The worker of the slot: cycles until both jobs have reported their end,
    // letting the second client finish its call after the first report.
    bool waited = false;
    for (int i = 0; i < 20000 && chain.succeeded < 2; ++i) {
      Cycle();
      if (chain.succeeded == 1 && !waited) {
        secondResult.wait();
        waited = true;
      }
    }
    finished.set_value(chain.succeeded == 2);
  });

  if (workerDone.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "FinalReportStartsTheNextJobWhileAnotherClientStartsOne: deadlocked\n");
    std::abort();  // the threads cannot be joined
  }
  workerThread.join();
  secondClient.join();
  EXPECT_TRUE(workerDone.get());
  EXPECT_EQ(chain.nextStart, QVL_OK);
  EXPECT_EQ(secondResult.get(), kDownloadPending);
  ASSERT_GE(chain.calls.size(), 4u);
  EXPECT_EQ(chain.calls.back(), (Call{QVL_DOWNLOAD_SUCCEEDED, kSucceeded}));
  // The first job's final report comes before the second job's step list.
  size_t firstEnd = 0;
  while (firstEnd < chain.calls.size() && chain.calls[firstEnd].kind != QVL_DOWNLOAD_SUCCEEDED) ++firstEnd;
  ASSERT_LT(firstEnd + 1, chain.calls.size());
  EXPECT_EQ(chain.calls[firstEnd + 1].kind, QVL_DOWNLOAD_STEP_LIST);
}

// A failing step of a job, its log line of the failure held on the worker,
// and a client thread that waits for the slot's status word to read 0 and
// then starts a job.
struct HeldFailure {
  int32_t code = 0;  // the line the worker is held at
  std::string text;  // its text, where the code is logged twice; empty: any
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;  // the worker stands in the callback of that line
  bool letGo = false;
  std::vector<Call> calls;  // the failing job's reports

  void LetGo() {
    std::lock_guard<std::mutex> guard(lock);
    letGo = true;
    changed.notify_all();
  }
  bool Ended() {
    std::lock_guard<std::mutex> guard(lock);
    return !calls.empty() && calls.back().kind >= QVL_DOWNLOAD_SUCCEEDED;
  }
};

int32_t HoldAtFailure(intptr_t context, const EventRecord* record) {
  auto* h = reinterpret_cast<HeldFailure*>(context);
  if (record->code != h->code || (!h->text.empty() && h->text != record->text)) return 0;
  std::unique_lock<std::mutex> guard(h->lock);
  if (h->held) return 0;
  h->held = true;
  h->changed.notify_all();
  h->changed.wait(guard, [&] { return h->letGo; });
  return 0;
}

void CollectHeldJob(intptr_t context, int32_t, int32_t kind, const char* text) {
  auto* h = reinterpret_cast<HeldFailure*>(context);
  std::lock_guard<std::mutex> guard(h->lock);
  h->calls.push_back({kind, text});
}

// A job's step that fails and then still logs why (its event callback runs
// in that step): the worker is held in that callback while a client thread
// polls QVL_SoftwareDownloadStatus. Once the word reads 0 the job has ended
// for the client, and a start is taken: it never meets the job still
// running (100402), and the ended job's final report comes once, last. The
// word is read while the worker is certainly held; it lets go the moment
// the word shows the job still running.
TEST_F(DownloadCallbacks, AStartOnceTheStatusWordReadsZeroIsTaken) {
  testing::Watchdog watchdog("AStartOnceTheStatusWordReadsZeroIsTaken", std::chrono::seconds(240));
  // The main firmware job's backup files go to a folder of this test's own.
  TempFolder backups;
  QVL_SetOutputPath(backups.Path().c_str());
  struct Restore {
    ~Restore() { QVL_SetOutputPath(""); }
  } restore;
  const std::string pointers =
      "AddressPointerObjectNo=32512\nAddressPointerSubNo=58\nDataPointerObjectNo=32512\nDataPointerSubNo=59\n";
  const std::string firmware = "SoftwareType=5\n" + pointers +
                               "SWIdentObjectNo=15232\nSWIdentSubNo=29\nBLIdentObjectNo=15233\nBLIdentSubNo=29\n"
                               "BLStartObjectNo=15248\nBLStartText=StartBootloader\nBLStopObjectNo=15249\n";
  const std::string ini = "[DB ZR4]\nDownloadType=0\nExpectedID=ZR4M\n" + pointers + "[Module]\nDownloadType=4\n" +
                          firmware + "[ZR4 Main]\nDownloadType=3\nAddressOffset=262144\n" + firmware;
  const DbFile database(kCompactDb);
  auto hexFile = [&] {
    const std::string path = folder.File("image.hex");
    WriteText(path, HexFile(0x8000, FirmwareImage(40000, "B0020000", 5)));
    return path;
  };
  struct Case {
    const char* what;
    const char* target;
    std::function<std::string()> file;  // writes it; its path
    std::function<void()> prepare;      // the device and the adapter
    int32_t code;                       // the line logged once the job has ended
    std::string text = {};
  };
  const std::string tableText = EventText(kBlockDownloadToDeviceFailed);
  const std::vector<Case> cases = {
      {"database, its file missing", "DB ZR4", [&] { return folder.File("missing.bin"); }, [] {}, kBinFileDenied},
      {"language group, the device's header of another database", "DBL ZR4",
       [&] { return WriteBin("lg.bin", database); },
       [&] {
         flowmeter->InstallDatabase(database.bytes);
         std::vector<uint8_t> byte = flowmeter->ReadMemory(150, 1);
         flowmeter->WriteMemory(150, {static_cast<uint8_t>(byte[0] ^ 0x10)});
       },
       kLanguageGroupIncompatible},
      {"module firmware, its image's transfer fails", "Module", hexFile,
       [&] { adapter->Protocol().Faults().failAfterBytes = 20000; }, kBlockDownloadToDeviceFailed, tableText},
      // The step hands the job on to the restore of the device's data.
      {"main firmware, its image's transfer fails", "ZR4 Main", hexFile,
       [&] {
         flowmeter->InstallDatabase(database.bytes);
         adapter->Protocol().Faults().failAfterBytes = 36000;
       },
       kBlockDownloadToDeviceFailed, tableText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BringLoggedIn(0x2000));
    Configure(ini);
    c.prepare();
    HeldFailure h;
    h.code = c.code;
    h.text = c.text;
    ReportEventsTo(HoldAtFailure, &h);
    // The slot's events leave `h` before it goes, also after a failed assertion.
    struct Detach {
      std::function<void()> detach;
      ~Detach() { detach(); }
    } detach{[this] { ReportEventsTo(nullptr, nullptr); }};
    ASSERT_EQ(QVL_InitialiseDownload(0, c.target, c.file().c_str(), CollectHeldJob, reinterpret_cast<intptr_t>(&h)),
              QVL_OK);

    std::atomic<bool> stopped{false};
    std::thread slotWorker([&] {
      EXPECT_TRUE(CycleUntil([&] { return h.Ended(); }, 40000)) << "no final report";
      stopped = true;
      h.LetGo();
    });
    {
      std::unique_lock<std::mutex> guard(h.lock);
      h.changed.wait(guard, [&] { return h.held || stopped; });
    }
    while (QVL_SoftwareDownloadStatus(0) != 0 && !stopped) {
      h.LetGo();
      std::this_thread::yield();
    }
    const EventCode next = QVL_InitialiseCustomUpload_VEE(0, 0x100, 10);
    h.LetGo();
    slotWorker.join();
    adapter->Protocol().Faults() = {};

    EXPECT_TRUE(h.held) << "the failure was never logged";
    EXPECT_EQ(next, QVL_OK);
    std::lock_guard<std::mutex> guard(h.lock);
    ASSERT_FALSE(h.calls.empty());
    EXPECT_EQ(h.calls.back(), (Call{QVL_DOWNLOAD_FAILED, kFailed}));
    EXPECT_EQ(std::count_if(h.calls.begin(), h.calls.end(), [](const Call& x) { return x.kind >= 4; }), 1);
  }
}

// What a client sees of one job's reports while the callback of its step
// list is held up: a C client that keeps its trace in a context of its own
// and frees that context on the final report.
struct SlowClient {
  std::vector<Call> calls;
};

struct ReportWatch {
  std::mutex lock;
  std::condition_variable changed;
  std::set<intptr_t> live;            // contexts not yet freed
  std::vector<Call> trace;            // the freed context's reports, in the order received
  std::vector<Call> afterFinal;       // reports that came for a freed context
  std::atomic<int> inside{0};         // callbacks of the job running now
  std::atomic<int> overlaps{0};       // callbacks that began while another ran
  std::thread::id finalThread;        // where the final report came
  bool inStepList = false;            // the step list's callback has begun
  bool letGo = false;                 // it may return
  std::chrono::milliseconds hold{0};  // how long it waits for `letGo` at most
};

// The watch of the job under test; none between jobs, when reports are not looked at.
std::atomic<ReportWatch*> g_watch{nullptr};

constexpr const char* kSucceededText = "Software download was successful";

void SlowOnStepList(intptr_t context, int32_t, int32_t kind, const char* text) {
  ReportWatch* watched = g_watch.load();
  if (watched == nullptr) return;
  ReportWatch& w = *watched;
  if (w.inside.fetch_add(1) != 0) ++w.overlaps;
  std::unique_lock<std::mutex> guard(w.lock);
  if (w.live.count(context) == 0) {
    w.afterFinal.push_back({kind, text});
  } else if (kind == QVL_DOWNLOAD_STEP_LIST) {
    reinterpret_cast<SlowClient*>(context)->calls.push_back({kind, text});
    w.inStepList = true;
    w.changed.notify_all();
    // Not a timed assertion: the bound only ends a wait that nothing ends.
    w.changed.wait_for(guard, w.hold, [&] { return w.letGo; });
  } else {
    auto* client = reinterpret_cast<SlowClient*>(context);
    client->calls.push_back({kind, text});
    if (kind == QVL_DOWNLOAD_SUCCEEDED || kind == QVL_DOWNLOAD_FAILED) {
      w.trace = std::move(client->calls);
      w.finalThread = std::this_thread::get_id();
      w.live.erase(context);
      delete client;
    }
  }
  --w.inside;
}

// How a job whose step-list callback is held up on the export's thread ends.
enum class JobEnd {
  kRunning,  // the callback returns while the job runs; the worker goes on to its end
  kSuccess,  // the worker runs it to its end and deletes it
  kFailure,  // a block transfer fails, the worker deletes it
  kRelease,  // QVL_SelectAdapter releases the adapter on another thread once it has ended
  kUnload,   // QVL_DriverUnload on another thread while it runs
  kUnplug,   // the adapter leaves the USB; the worker releases it
};

struct OrderCase {
  const char* what;
  JobEnd end;
  int32_t finalKind;
};

// A client's step-list callback takes long (a log line, a window update)
// while the job goes on without it: the worker steps it to its end, a block
// transfer fails, a release, an unload or an unplug ends it. Whatever ends
// it, the client gets the job's reports one at a time (never two callbacks
// at once), in the order the job made them, the step list and step 1 first
// and the final report last and once; nothing comes for the context the
// client freed on the final report, and nothing after the export that ended
// the job has returned. The job runs on the test's thread, one cycle at a
// time, while the export's thread is inside the step list's callback.
TEST_F(DownloadCallbacks, ReportsComeInOrderWhileTheFirstOneIsHeldUp) {
  testing::Watchdog watchdog("ReportsComeInOrderWhileTheFirstOneIsHeldUp", std::chrono::seconds(240));
  constexpr int32_t kAddress = 0x1000;
  constexpr int32_t kSize = 256;

  // The reports of an undisturbed job.
  ASSERT_NO_FATAL_FAILURE(Bring(exports::SlotState::kLoggedIn));
  std::vector<Call> undisturbed;
  ASSERT_EQ(
      QVL_InitialiseCustomUpload(0, kAddress, kSize, CollectDownloadCall, reinterpret_cast<intptr_t>(&undisturbed)),
      QVL_OK);
  ASSERT_TRUE(CycleUntil([&] { return !undisturbed.empty() && undisturbed.back().kind == QVL_DOWNLOAD_SUCCEEDED; }));
  ASSERT_GE(undisturbed.size(), 4u);

  const std::vector<OrderCase> cases = {
      {"running on", JobEnd::kRunning, QVL_DOWNLOAD_SUCCEEDED}, {"success", JobEnd::kSuccess, QVL_DOWNLOAD_SUCCEEDED},
      {"failure", JobEnd::kFailure, QVL_DOWNLOAD_FAILED},       {"release", JobEnd::kRelease, QVL_DOWNLOAD_SUCCEEDED},
      {"unload", JobEnd::kUnload, QVL_DOWNLOAD_FAILED},         {"unplug", JobEnd::kUnplug, QVL_DOWNLOAD_FAILED},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Bring(exports::SlotState::kLoggedIn));
    ReportEventsTo(nullptr, nullptr);  // the collector is not made for several threads
    if (c.end == JobEnd::kFailure) adapter->Protocol().Faults().failAfterBytes = 64;
    ReportWatch watch;
    g_watch = &watch;
    // The export that ends the job waits for nothing of the test: the step
    // list's callback waits for it to return, at most 2 s; the others are
    // let go once the job has ended.
    const bool endedByExport = c.end == JobEnd::kRelease || c.end == JobEnd::kUnload;
    watch.hold = endedByExport ? std::chrono::seconds(2) : std::chrono::seconds(120);
    auto* client = new SlowClient;
    const auto context = reinterpret_cast<intptr_t>(client);
    watch.live.insert(context);

    std::promise<EventCode> started;
    std::future<EventCode> result = started.get_future();
    std::thread exportThread(
        [&] { started.set_value(QVL_InitialiseCustomUpload(0, kAddress, kSize, SlowOnStepList, context)); });
    {
      std::unique_lock<std::mutex> guard(watch.lock);
      if (!watch.changed.wait_for(guard, std::chrono::seconds(60), [&] { return watch.inStepList; })) {
        std::fprintf(stderr, "the step list never came\n");
        std::abort();  // the export's thread cannot be joined
      }
    }

    // Where the test's own thread stands when the job's end is made: the
    // number of reports the client had then.
    size_t reportsWhenEnded = 0;
    auto letGo = [&] {
      std::lock_guard<std::mutex> guard(watch.lock);
      watch.letGo = true;
      watch.changed.notify_all();
    };
    auto received = [&] {
      std::lock_guard<std::mutex> guard(watch.lock);
      return watch.live.count(context) ? client->calls.size() : watch.trace.size() + watch.afterFinal.size();
    };
    auto endingExport = [&](const std::function<void()>& end) {
      std::thread ending([&] {
        end();
        reportsWhenEnded = received();
        letGo();
      });
      ending.join();
    };
    switch (c.end) {
      case JobEnd::kRunning:
        Cycle();
        letGo();
        break;
      case JobEnd::kSuccess:
      case JobEnd::kFailure:
        // Ended, then deleted by the worker one cycle later.
        EXPECT_TRUE(CycleUntil([] { return QVL_SoftwareDownloadStatus(0) == 0; }));
        Cycle();
        letGo();
        break;
      case JobEnd::kRelease:
        EXPECT_TRUE(CycleUntil([] { return QVL_SoftwareDownloadStatus(0) == 0; }));
        endingExport([] { EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, -1, 0), QVL_OK); });
        break;
      case JobEnd::kUnload:
        Cycles(3);
        worker.reset();
        endingExport([] { QVL_DriverUnload(); });
        break;
      case JobEnd::kUnplug:
        Cycles(3);
        Sim().Unplug(*adapter);
        EXPECT_TRUE(CycleUntil([&] { return !Driver().HasAdapter(); }));
        letGo();
        break;
    }
    exportThread.join();
    EXPECT_EQ(result.get(), QVL_OK);
    const bool endedByWorker = c.end == JobEnd::kRunning || c.end == JobEnd::kSuccess || c.end == JobEnd::kFailure;
    if (endedByWorker) {
      // The export has returned with the step list and step 1; the worker
      // delivers the rest in its next cycle.
      EXPECT_TRUE(CycleUntil([&] {
        std::lock_guard<std::mutex> guard(watch.lock);
        return watch.live.count(context) == 0;
      }));
    }

    std::lock_guard<std::mutex> guard(watch.lock);
    g_watch = nullptr;
    EXPECT_EQ(watch.overlaps, 0) << "a callback of the job ran while another ran";
    EXPECT_TRUE(watch.afterFinal.empty())
        << watch.afterFinal.size() << " reports after the final one, the first of kind "
        << watch.afterFinal.front().kind << ": " << watch.afterFinal.front().text;
    if (watch.live.count(context) != 0) {
      ADD_FAILURE() << "no final report";
      delete client;
      continue;
    }
    const std::vector<Call>& trace = watch.trace;
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], undisturbed[0]);
    EXPECT_EQ(trace[1], undisturbed[1]);
    EXPECT_EQ(trace.back().kind, c.finalKind);
    if (c.finalKind == QVL_DOWNLOAD_SUCCEEDED) {
      EXPECT_EQ(trace, undisturbed);
    }
    // The steps come in their order, each once.
    std::vector<std::string> steps;
    for (const Call& call : trace) {
      if (call.kind == QVL_DOWNLOAD_STEP_DONE) steps.push_back(call.text.substr(0, 5));
    }
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], "0" + std::to_string(i + 1) + "/04");
    if (endedByExport) {
      EXPECT_EQ(reportsWhenEnded, trace.size()) << "reports came after the export that ended the job";
    }
    if (endedByWorker) {
      EXPECT_EQ(watch.finalThread, std::this_thread::get_id()) << "the final report did not come on the worker";
    }
  }
}

// The same on the slot's own worker thread, as a plain C client has it: a
// step list's callback that takes a while, or none at all, while the worker
// runs the job on at its own pace.
class DownloadReportsOnTheWorker : public SimulatorFixture {
 protected:
  void TearDown() override {
    g_watch = nullptr;
    QVL_DriverUnload();
    SimulatorFixture::TearDown();
  }
};

TEST_F(DownloadReportsOnTheWorker, ASlowStepListKeepsTheOrder) {
  testing::Watchdog watchdog("ASlowStepListKeepsTheOrder", std::chrono::seconds(240));
  AddFx2(1, true);
  Sim().AddFlowmeter();
  EventCode loaded = QVL_DriverLoad(1, 0, Simulator::FirmwareFolder().c_str(), nullptr, 0);
  ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
  ASSERT_EQ(QVL_ScanUSB(), 1);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  ASSERT_TRUE(WaitUntil([] { return (QVL_ConnectionStatus(0) & 0x6) == 0x6; }));
  ASSERT_EQ(QVL_SetToken(0, 2, 3), QVL_OK);
  ASSERT_EQ(QVL_ForceColdstart(0), QVL_OK);
  ASSERT_TRUE(WaitUntil([] { return (QVL_ConnectionStatus(0) & 0xA0) == QVL_CONNECTION_LOGGED_IN; }));

  std::vector<Call> undisturbed;
  for (int ms : {0, 50, 500}) {
    SCOPED_TRACE(std::to_string(ms) + " ms over the step list");
    ReportWatch watch;
    watch.hold = std::chrono::milliseconds(ms);  // never let go: the callback takes `ms`
    g_watch = &watch;
    auto* client = new SlowClient;
    const auto context = reinterpret_cast<intptr_t>(client);
    {
      std::lock_guard<std::mutex> guard(watch.lock);
      watch.live.insert(context);
    }
    ASSERT_EQ(QVL_InitialiseCustomUpload(0, 0x1000, 256, SlowOnStepList, context), QVL_OK);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> guard(watch.lock);
      return watch.live.count(context) == 0;
    })) << "no final report";
    // The export has returned, and its thread delivers nothing after that.
    std::lock_guard<std::mutex> guard(watch.lock);
    g_watch = nullptr;
    EXPECT_EQ(watch.overlaps, 0) << "a callback of the job ran while another ran";
    EXPECT_TRUE(watch.afterFinal.empty()) << watch.afterFinal.size() << " reports after the final one";
    ASSERT_GE(watch.trace.size(), 3u);
    EXPECT_EQ(watch.trace[0].kind, QVL_DOWNLOAD_STEP_LIST);
    EXPECT_EQ(watch.trace[1], (Call{QVL_DOWNLOAD_STEP_DONE, "01/04 Upload initialised"}));
    EXPECT_EQ(watch.trace.back(), (Call{QVL_DOWNLOAD_SUCCEEDED, kSucceededText}));
    EXPECT_NE(watch.finalThread, std::this_thread::get_id()) << "the final report did not come on the worker";
    if (undisturbed.empty()) undisturbed = Folded(watch.trace);
    EXPECT_EQ(Folded(watch.trace), undisturbed);
  }
}

// What a client sees of an upload whose last step is done and whose final
// report the worker has not yet made: the worker stands at the gate of the
// test's clock, after the cycle in which the job ended, while a second
// client thread starts the next upload.
enum class InFinal {
  kNothing,            // the final report only looks at the slot
  kReadsUpload,        // it lets the worker run on and then reads the uploaded bytes
  kStartsNext,         // it starts the next upload itself
  kStartsNextThatEnds  // it starts the next upload and returns once the worker has run that to its end
};

struct WindowCase {
  const char* what;
  InFinal inFinal;
  EventCode secondStart;  // the second client's start
  std::string outline;    // the jobs' step lists and ends, in the order received (WindowClient::Outline)
};

struct WindowClient;

// One job of the client: its name in the trace and the client.
struct WindowJob {
  char name;
  WindowClient* client;
};

struct WindowClient {
  explicit WindowClient(testing::SteppedClock& c, InFinal what) : clock(c), inFinal(what) {}

  testing::SteppedClock& clock;
  const InFinal inFinal;
  WindowJob jobs[3] = {{'A', this}, {'B', this}, {'C', this}};
  std::mutex lock;
  std::vector<std::pair<char, Call>> trace;  // every job's reports, in the order received
  std::vector<std::thread::id> threads;      // the thread of each
  int32_t statusInFinal = -1;                // SoftwareDownloadStatus inside A's final report
  std::vector<uint8_t> uploadedInFinal;      // QVL_UploadedData inside A's final report
  EventCode nextStart = -1;                  // the start inside A's final report

  size_t FinalReports() {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count_if(trace.begin(), trace.end(), [](const auto& entry) {
      return entry.second.kind == QVL_DOWNLOAD_SUCCEEDED || entry.second.kind == QVL_DOWNLOAD_FAILED;
    }));
  }
  // A has reported its last step.
  bool LastStepDone() {
    std::lock_guard<std::mutex> guard(lock);
    return std::any_of(trace.begin(), trace.end(), [](const auto& entry) {
      return entry.first == 'A' && entry.second.kind == QVL_DOWNLOAD_STEP_DONE && entry.second.text.starts_with("04/");
    });
  }
  // Each job's step list ("A<") and final report ("A>"), in the order received.
  std::string Outline() {
    std::lock_guard<std::mutex> guard(lock);
    std::string outline;
    for (const auto& [name, call] : trace) {
      if (call.kind == QVL_DOWNLOAD_STEP_LIST) outline += std::string(outline.empty() ? "" : " ") + name + "<";
      if (call.kind == QVL_DOWNLOAD_SUCCEEDED || call.kind == QVL_DOWNLOAD_FAILED)
        outline += std::string(" ") + name + ">";
    }
    return outline;
  }
  // The thread of the job's final report; none before it.
  std::thread::id FinalThread(char name) {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < trace.size(); ++i) {
      const int32_t kind = trace[i].second.kind;
      if (trace[i].first == name && (kind == QVL_DOWNLOAD_SUCCEEDED || kind == QVL_DOWNLOAD_FAILED)) return threads[i];
    }
    return {};
  }
};

constexpr int32_t kWindowSize = 10;
constexpr int32_t kWindowAddress[3] = {0x100, 0x200, 0x300};
constexpr uint8_t kWindowByte[3] = {0x11, 0x22, 0x33};

void OnWindowReport(intptr_t context, int32_t, int32_t kind, const char* text) {
  const WindowJob& job = *reinterpret_cast<WindowJob*>(context);
  WindowClient& c = *job.client;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.trace.push_back({job.name, {kind, text}});
    c.threads.push_back(std::this_thread::get_id());
  }
  if (job.name != 'A' || kind != QVL_DOWNLOAD_SUCCEEDED) return;
  const int32_t status = QVL_SoftwareDownloadStatus(0);
  std::vector<uint8_t> uploaded;
  EventCode nextStart = -1;
  switch (c.inFinal) {
    case InFinal::kNothing:
      break;
    case InFinal::kReadsUpload:
      // However long the report takes: the worker runs any job it has to its
      // end meanwhile.
      EXPECT_TRUE(c.clock.PassUntil([] { return QVL_SoftwareDownloadStatus(0) == 0; }));
      uploaded.assign(kWindowSize, 0);
      EXPECT_EQ(QVL_UploadedData(0, kWindowSize, uploaded.data()), QVL_OK);
      break;
    case InFinal::kStartsNext:
    case InFinal::kStartsNextThatEnds:
      nextStart = QVL_InitialiseCustomUpload(0, kWindowAddress[2], kWindowSize, OnWindowReport,
                                             reinterpret_cast<intptr_t>(&c.jobs[2]));
      // The job ends (its status word 0) before the report returns; it is not
      // yet deleted: the worker stands at the gate after the cycle in which
      // it ended.
      if (c.inFinal == InFinal::kStartsNextThatEnds) {
        EXPECT_TRUE(c.clock.PassUntil([] { return QVL_SoftwareDownloadStatus(0) == 0; }));
      }
      break;
  }
  std::lock_guard<std::mutex> guard(c.lock);
  c.statusInFinal = status;
  c.uploadedInFinal = std::move(uploaded);
  c.nextStart = nextStart;
}

// The slot on a worker thread of its own, whose sleeps the test can stop at
// the gate of its clock.
class DownloadWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVEL_USB", "sim", 1);
    SetSystemClock(&clock);
    Simulator::Instance().Clear();
    SimFx2Config config;
    config.firmwareRunning = true;
    config.adapter.hexAddress = 1;
    Simulator::Instance().AddFx2Adapter(config);
    SimFlowmeter& flowmeter = Simulator::Instance().AddFlowmeter();
    for (int i = 0; i < 3; ++i) {
      flowmeter.WriteMemory(kWindowAddress[i], std::vector<uint8_t>(kWindowSize, kWindowByte[i]));
    }
  }
  // Also after a failed assertion: the worker is let go, so that the unload
  // can stop it; the clients' contexts outlive their jobs.
  void TearDown() override {
    clock.Release();
    QVL_DriverUnload();
    clients.clear();
    SetSystemClock(nullptr);
    Simulator::Instance().Reset();
  }

  // The worker reports "Adapter selected" in its first cycle.
  static int32_t NoteWorker(intptr_t context, const EventRecord* record) {
    if (record->code == QVL_ADAPTER_SELECTED) {
      reinterpret_cast<std::atomic<std::thread::id>*>(context)->store(std::this_thread::get_id());
    }
    return 0;
  }

  testing::SteppedClock clock;
  std::atomic<std::thread::id> worker{};
  std::vector<std::unique_ptr<WindowClient>> clients;
};

// A job's final report belongs to it, whichever thread starts the next job
// and when: a second client thread that starts an upload between the job's
// last step and its final report (the worker stands at the gate after the
// cycle in which the job ended) does not get in ahead of that report, which
// it delivers on its own thread. Inside it no job runs yet, the bytes
// uploaded are the job's own however long the report takes, and a start
// made there is accepted. Then the second client takes the slot as it finds
// it when the report has returned: its job follows the report; or it is
// refused as while a job runs, when the report has started one that still
// runs; or, when that one has ended meanwhile, it delivers that job's final
// report too and then makes its own. The worker runs only as far as the test
// lets it, so each case meets the same state however the threads are
// scheduled.
TEST_F(DownloadWindow, NoJobGetsInBetweenAJobsEndAndItsFinalReport) {
  testing::Watchdog watchdog("NoJobGetsInBetweenAJobsEndAndItsFinalReport", std::chrono::seconds(240));
  EventCode loaded =
      QVL_DriverLoad(1, 0, Simulator::FirmwareFolder().c_str(), NoteWorker, reinterpret_cast<intptr_t>(&worker));
  ASSERT_TRUE(loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED) << loaded;
  ASSERT_EQ(QVL_ScanUSB(), 1);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  ASSERT_TRUE(testing::WaitUntil([] { return (QVL_ConnectionStatus(0) & 0x6) == 0x6; }));
  ASSERT_EQ(QVL_SetToken(0, 2, 3), QVL_OK);
  ASSERT_EQ(QVL_ForceColdstart(0), QVL_OK);
  ASSERT_TRUE(testing::WaitUntil([] { return (QVL_ConnectionStatus(0) & 0xA0) == QVL_CONNECTION_LOGGED_IN; }));
  ASSERT_NE(worker.load(), std::thread::id());
  clock.Gate(worker.load());
  clock.AwaitGate();

  const std::vector<WindowCase> cases = {
      {"the final report looks at the slot", InFinal::kNothing, QVL_OK, "A< A> B< B>"},
      {"the final report reads its upload", InFinal::kReadsUpload, QVL_OK, "A< A> B< B>"},
      {"the final report starts the next job", InFinal::kStartsNext, kDownloadPending, "A< A> C< C>"},
      {"the final report starts a job that ends before it returns", InFinal::kStartsNextThatEnds, QVL_OK,
       "A< A> C< C> B< B>"},
  };
  for (const WindowCase& wc : cases) {
    SCOPED_TRACE(wc.what);
    WindowClient& c = *clients.emplace_back(std::make_unique<WindowClient>(clock, wc.inFinal));
    // The step list and step 1 reach the client before the export returns,
    // from this thread: the worker makes none of the job's reports meanwhile.
    ASSERT_EQ(QVL_InitialiseCustomUpload(0, kWindowAddress[0], kWindowSize, OnWindowReport,
                                         reinterpret_cast<intptr_t>(&c.jobs[0])),
              QVL_OK);
    // The job ends in a step; it is deleted no earlier than in the next cycle.
    ASSERT_TRUE(clock.PassUntil([] { return QVL_SoftwareDownloadStatus(0) == 0; }));
    ASSERT_TRUE(c.LastStepDone());
    ASSERT_EQ(c.FinalReports(), 0u) << "the job was deleted in the cycle in which it ended";

    EventCode second = -1;
    std::thread::id secondThread;
    std::thread secondClient([&] {
      secondThread = std::this_thread::get_id();
      second = QVL_InitialiseCustomUpload(0, kWindowAddress[1], kWindowSize, OnWindowReport,
                                          reinterpret_cast<intptr_t>(&c.jobs[1]));
    });
    secondClient.join();

    EventCode nextStart = -1;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      nextStart = c.nextStart;
    }
    const size_t accepted = 1 + (second == QVL_OK ? 1 : 0) + (nextStart == QVL_OK ? 1 : 0);
    ASSERT_TRUE(clock.PassUntil([&] { return c.FinalReports() == accepted && QVL_SoftwareDownloadStatus(0) == 0; }))
        << "a job never reported its end";

    EXPECT_EQ(c.Outline(), wc.outline);
    EXPECT_EQ(c.FinalThread('A'), secondThread) << "A's final report did not come from the start that deleted A";
    if (wc.inFinal == InFinal::kStartsNextThatEnds) {
      EXPECT_EQ(c.FinalThread('C'), secondThread) << "C's final report did not come from the start that deleted C";
    }
    std::lock_guard<std::mutex> guard(c.lock);
    EXPECT_EQ(second, wc.secondStart);
    EXPECT_EQ(c.statusInFinal, 0) << "a job was installed ahead of the final report";
    if (wc.inFinal == InFinal::kReadsUpload) {
      EXPECT_EQ(c.uploadedInFinal, std::vector<uint8_t>(kWindowSize, kWindowByte[0])) << "not the job's own bytes";
    }
    if (wc.inFinal == InFinal::kStartsNext || wc.inFinal == InFinal::kStartsNextThatEnds) {
      EXPECT_EQ(nextStart, QVL_OK) << "the final report could not start the next job";
    }
    // A's reports, its final one last, come before anything of the next job;
    // each job succeeds, and the last one's bytes are the uploaded ones.
    EXPECT_EQ(std::count_if(c.trace.begin(), c.trace.end(),
                            [](const auto& e) { return e.second.kind == QVL_DOWNLOAD_FAILED; }),
              0);
    auto firstOther = std::find_if(c.trace.begin(), c.trace.end(), [](const auto& e) { return e.first != 'A'; });
    ASSERT_NE(firstOther, c.trace.begin());
    EXPECT_EQ(std::prev(firstOther)->second, (Call{QVL_DOWNLOAD_SUCCEEDED, kSucceededText}));
    for (auto it = firstOther; it != c.trace.end(); ++it) EXPECT_NE(it->first, 'A') << "a report of A after its end";
    const int last = wc.outline.at(wc.outline.size() - 2) - 'A';  // the job that ended last: 0 A, 1 B, 2 C
    std::vector<uint8_t> uploaded(kWindowSize, 0);
    EXPECT_EQ(QVL_UploadedData(0, kWindowSize, uploaded.data()), QVL_OK);
    EXPECT_EQ(uploaded, std::vector<uint8_t>(kWindowSize, kWindowByte[last]));
  }
}

}  // namespace
}  // namespace quorvel::testing
