// Download callbacks that call back into the library: an unload from a
// callback that runs inside a download export on the client's thread is
// refused, so the export finishes with its slot intact; and a final report
// on the worker whose callback starts the next job while a second client
// thread starts one too answers both threads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "tests/support/FileDownloadSlot.h"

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

}  // namespace
}  // namespace quorvel::testing
