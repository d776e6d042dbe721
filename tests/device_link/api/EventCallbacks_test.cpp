// An event callback that calls the exports while the adapter is not ready:
// every export it calls refuses and reports the refusal, and the report must
// not come back into the callback on the same thread (it would call the
// export again, frames without end). Each refusal still goes into the log
// file and the export still returns its code; once the callback has
// returned, the thread's reports reach the callback again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/AcyclicRequests.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace quorvel {
namespace {

using testsupport::Request;

// One export the callback calls, the code it must return and the source
// under which it reports (its log line).
struct RefusingCall {
  std::string what;
  std::function<int32_t()> call;
  int32_t code;
  std::string source;
};

void IgnoreTelegrams(intptr_t, int32_t, int32_t, const TelegramRecord*) {}
void IgnoreStatusInput(intptr_t, int32_t, int32_t) {}

// Every export that refuses while slot 0's adapter is selected but not ready
// (opened, and its firmware found too old or not yet checked), once.
std::vector<RefusingCall> RefusingCalls() {
  constexpr int32_t kNotReady = QVL_ADAPTER_NOT_READY;
  auto version = [] {
    char buffer[16] = "unknown";
    return QVL_AdapterFirmwareVersion(0, buffer);
  };
  auto request = [] {
    AcyclicRequest r = Request(33019, 33);
    return QVL_SendAcyclicRequest(0, &r, nullptr, 0);
  };
  auto sequence = [] {
    AcyclicRequest r = Request(33019, 33);
    return QVL_SendAcyclicSequence(0, 1, &r, 0, nullptr, 0);
  };
  auto cyclic = [] {
    CustomCyclicTelegram telegram{0, 5, 1, {0x12}};
    return TEST_SendCustomCyclicTelegram(0, &telegram);
  };
  auto custom = [] {
    CustomAcyclicTelegram telegram{};
    telegram.dataCount = 136;
    return TEST_SendCustomAcyclicTelegram(0, &telegram, nullptr, 0);
  };
  auto bytes = [] {
    static const uint8_t data[136] = {};
    return data;
  };
  return {
      {"IsAdapterConnected", [] { return QVL_IsAdapterConnected(0); }, kNotReady, "IsAdapterConnected"},
      {"IsAdapterLoggedIn", [] { return QVL_IsAdapterLoggedIn(0); }, kNotReady, "IsAdapterLoggedIn"},
      {"AdapterFirmwareVersion", version, kNotReady, "AdapterFirmwareVersion"},
      {"SetToken", [] { return QVL_SetToken(0, 2, 3); }, kNotReady, "SetToken"},
      {"ForceColdstart", [] { return QVL_ForceColdstart(0); }, kNotReady, "ForceColdstart"},
      {"SetAdapterTimestamp", [] { return QVL_SetAdapterTimestamp(0, 1); }, kNotReady, "AdapterTimestamp"},
      {"SetAdapterChecksumControl", [] { return QVL_SetAdapterChecksumControl(0, 1, QVL_CHECKSUM_CRC_16, -1); },
       kNotReady, "SetAdapterChecksumControl"},
      {"SetAdapterLogoutMode", [] { return QVL_SetAdapterLogoutMode(0, 1); }, kNotReady, "SetLogoutMode"},
      {"SetAdapterLogoutThreshold", [] { return QVL_SetAdapterLogoutThreshold(0, 100); }, kNotReady, "SetLogoutMode"},
      {"SetAdapterStatusInput", [] { return QVL_SetAdapterStatusInput(0, 1, IgnoreStatusInput, 0); }, kNotReady,
       "StatusInput"},
      {"SendAcyclicRequest", request, kNotReady, "SendAcyclicRequest"},
      {"SendAcyclicRequest_VEE", [] { return QVL_SendAcyclicRequest_VEE(0, 5, 33019, 33, 0xC0, 0, nullptr); },
       kNotReady, "SendAcyclicRequest"},
      {"SendAcyclicSequence", sequence, kNotReady, "SendAcyclicSequence"},
      {"StartMonitoring", [] { return QVL_StartMonitoring(0, nullptr, 0, IgnoreTelegrams, 0); }, kNotReady,
       "StartMonitoring"},
      {"StartMonitoring_VEE",
       [] {
         char buffer[16] = {};
         return QVL_StartMonitoring_VEE(0, sizeof buffer, buffer);
       },
       kNotReady, "StartMonitoring"},
      {"SetAddressAndDataPointer", [] { return QVL_SetAddressAndDataPointer(0, 1, 2, 3, 4); }, kNotReady,
       "SetAddressAndDataPointer"},
      {"InitialiseDownload_VEE", [] { return QVL_InitialiseDownload_VEE(0, "Sensor", "missing.hex"); }, kNotReady,
       "InitialiseDownload"},
      {"InitialiseCustomDownload_VEE", [bytes] { return QVL_InitialiseCustomDownload_VEE(0, 0, 4, bytes()); },
       kNotReady, "InitialiseCustomDownload"},
      {"InitialiseCustomUpload_VEE", [] { return QVL_InitialiseCustomUpload_VEE(0, 0, 100); }, kNotReady,
       "InitialiseCustomUpload"},
      {"TEST_SendCustomCyclicTelegram", cyclic, kNotReady, "TEST_SendCustomCyclicTelegram"},
      {"TEST_SendCustomCyclicTelegram_VEE", [bytes] { return TEST_SendCustomCyclicTelegram_VEE(0, 0, 5, 1, bytes()); },
       kNotReady, "TEST_SendCustomCyclicTelegram"},
      {"TEST_SendCustomAcyclicTelegram", custom, kNotReady, "TEST_SendCustomAcyclicTelegram"},
      {"TEST_SendCustomAcyclicTelegram_VEE", [bytes] { return TEST_SendCustomAcyclicTelegram_VEE(0, 136, bytes()); },
       kNotReady, "TEST_SendCustomAcyclicTelegram"},
      // Refusals of arguments, and reports that go to every loaded slot.
      {"DriverStatus without a record", [] { return QVL_DriverStatus(0, nullptr); }, QVL_NULL_POINTER, "DriverStatus"},
      {"SetAcyclicParameter 11", [] { return QVL_SetAcyclicParameter(11); }, QVL_OUT_OF_RANGE, "SetAcyclicParameter"},
      {"AppendToLogFile to every slot",
       [] {
         QVL_AppendToLogFile(-1, QVL_ADAPTER_NOT_READY, "Quorvel - from the callback", "");
         return QVL_OK;
       },
       QVL_OK, "from the callback"},
  };
}

// How deep the callback is nested on this thread. The guard below keeps an
// unbounded recursion from overflowing the stack: the test then fails.
thread_local int t_depth = 0;

// The client's side: the event that starts the table, what the exports
// returned inside the callback, and every event that reached the callback.
struct Client {
  int32_t triggerCode = 0;
  std::string triggerSource;
  std::atomic<bool> armed{false};
  std::atomic<bool> done{false};
  std::atomic<int> deepest{0};
  std::vector<int32_t> results;  // written by the one callback that runs the table
  std::thread::id tableThread;

  std::mutex lock;
  std::vector<std::pair<int32_t, std::string>> events;  // code, source

  void Note(const EventRecord& record) {
    std::lock_guard<std::mutex> guard(lock);
    events.emplace_back(record.code, record.source);
  }
  size_t Seen(int32_t code, const std::string& source) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& [c, s] : events) n += c == code && s == source ? 1 : 0;
    return n;
  }
};

int32_t OnEvent(intptr_t context, const EventRecord* record) {
  auto& client = *reinterpret_cast<Client*>(context);
  client.Note(*record);
  struct Depth {
    Depth() { ++t_depth; }
    ~Depth() { --t_depth; }
  } depth;
  if (t_depth > client.deepest) client.deepest = t_depth;
  if (t_depth > 1) return 0;  // delivered into itself: noted, not followed further
  if (record->driverIndex != 0 || record->code != client.triggerCode || client.triggerSource != record->source) {
    return 0;
  }
  if (!client.armed.exchange(false)) return 0;
  client.tableThread = std::this_thread::get_id();
  for (const RefusingCall& c : RefusingCalls()) client.results.push_back(c.call());
  client.done = true;
  return 0;
}

bool WaitFor(const std::function<bool()>& done) { return testing::WaitUntil(done); }

std::string ReadLogs(const std::string& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// The log lines with this source and code.
size_t LogLines(const std::string& log, const std::string& source, int32_t code) {
  std::istringstream lines(log);
  std::string line;
  size_t n = 0;
  char number[16];
  std::snprintf(number, sizeof number, "% 7d ", code);
  while (std::getline(lines, line)) {
    if (line.find("\"" + source + "\"") != std::string::npos && line.find(number) != std::string::npos) ++n;
  }
  return n;
}

// Where the event that starts the table comes from.
enum class Trigger {
  kWorker,         // the worker's "Adapter selected", on the worker thread
  kExportRefusal,  // an export's refusal, on the client's thread
  kEverySlot,      // QVL_AppendToLogFile with a bad index, on the client's thread
};

class EventCallbacks : public ::testing::TestWithParam<Trigger> {
 protected:
  void SetUp() override {
    setenv("QUORVEL_USB", "sim", 1);
    Simulator::Instance().Clear();
    QVL_SetOutputPath(output_.Path().c_str());
    SimFx2Config config;
    config.firmwareRunning = true;
    config.firmwareVersion = "3.10";  // too old: the adapter is opened and never ready
    config.adapter.hexAddress = 1;
    Simulator::Instance().AddFx2Adapter(config);
  }
  void TearDown() override {
    QVL_DriverUnload();
    QVL_SetOutputPath("");
    Simulator::Instance().Clear();
  }

  testing::TempFolder output_;
  Client client_;
};

TEST_P(EventCallbacks, ExportsRefusingInsideTheCallbackAreLoggedButNotDeliveredIntoIt) {
  const std::vector<RefusingCall> calls = RefusingCalls();
  const int32_t opened = QVL_CONNECTION_ADAPTER_OPENED | QVL_CONNECTION_FIRMWARE_FAILED;
  switch (GetParam()) {
    case Trigger::kWorker:
      client_.triggerCode = QVL_ADAPTER_SELECTED;
      client_.triggerSource = "Quorvel";
      client_.armed = true;
      break;
    case Trigger::kExportRefusal:
      client_.triggerCode = QVL_ADAPTER_NOT_READY;
      client_.triggerSource = "Quorvel - ForceColdstart";
      break;
    case Trigger::kEverySlot:
      client_.triggerCode = QVL_ADAPTER_SELECTED;
      client_.triggerSource = "Client";
      break;
  }

  ASSERT_NE(QVL_DriverLoad(2, 1, Simulator::FirmwareFolder().c_str(), OnEvent, reinterpret_cast<intptr_t>(&client_)),
            QVL_OUT_OF_RANGE);
  ASSERT_GE(QVL_ScanUSB(), 1);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  ASSERT_TRUE(WaitFor([] { return QVL_ConnectionStatus(0) == opened; })) << QVL_ConnectionStatus(0);

  switch (GetParam()) {
    case Trigger::kWorker:
      break;
    case Trigger::kExportRefusal:
      client_.armed = true;
      EXPECT_EQ(QVL_ForceColdstart(0), QVL_ADAPTER_NOT_READY);
      break;
    case Trigger::kEverySlot:
      client_.armed = true;
      QVL_AppendToLogFile(-1, QVL_ADAPTER_SELECTED, "Client", "");
      break;
  }
  ASSERT_TRUE(WaitFor([&] { return client_.done.load(); }));
  EXPECT_EQ(client_.tableThread == std::this_thread::get_id(), GetParam() != Trigger::kWorker);

  EXPECT_EQ(client_.deepest, 1) << "a report made inside the callback was delivered into it on the same thread";
  ASSERT_EQ(client_.results.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(client_.results[i], calls[i].code) << calls[i].what;

  // Outside the callback the thread's reports reach it again.
  const size_t before = client_.Seen(QVL_ADAPTER_NOT_READY, "Quorvel - IsAdapterLoggedIn");
  EXPECT_EQ(QVL_IsAdapterLoggedIn(0), QVL_ADAPTER_NOT_READY);
  EXPECT_EQ(client_.Seen(QVL_ADAPTER_NOT_READY, "Quorvel - IsAdapterLoggedIn"), before + 1);

  // Every refusal made inside the callback is in slot 0's log.
  QVL_DriverUnload();
  const std::string log = ReadLogs(output_.Path());
  for (const RefusingCall& c : calls) {
    int32_t code = c.code == QVL_OK ? QVL_ADAPTER_NOT_READY : c.code;
    EXPECT_GE(LogLines(log, "Quorvel - " + c.source, code), 1u) << c.what << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Triggers, EventCallbacks,
                         ::testing::Values(Trigger::kWorker, Trigger::kExportRefusal, Trigger::kEverySlot),
                         [](const ::testing::TestParamInfo<Trigger>& info) {
                           switch (info.param) {
                             case Trigger::kWorker:
                               return "WorkerEvent";
                             case Trigger::kExportRefusal:
                               return "ExportRefusal";
                             case Trigger::kEverySlot:
                               return "ReportToEverySlot";
                           }
                           return "?";
                         });

}  // namespace
}  // namespace quorvel
