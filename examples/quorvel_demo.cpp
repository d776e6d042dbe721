// quorvel-demo: a client of libquorvel.so that runs the library's main road
// on whatever adapter it finds (the simulated one with QUORVEL_USB=sim):
// scan, select, wait for the adapter's firmware, log in to the bus, read a
// few device parameters, record two seconds of bus traffic into a
// telegram-stream file, stop and unload. Events are printed as they come.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"

namespace {

std::atomic<bool> g_firmwareReady{false};
std::atomic<int> g_telegrams{0};

int32_t PrintEvent(intptr_t, const EventRecord* record) {
  std::printf("%s %-40s %7d %s\n", record->time, record->source, record->code, record->text);
  if (record->code == QVL_ADAPTER_FIRMWARE_READY) g_firmwareReady = true;
  return 0;
}

void CountTelegrams(intptr_t, int32_t, int32_t count, const TelegramRecord*) { g_telegrams += count; }

template <typename Predicate>
bool WaitFor(Predicate done, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A parameter read by the polling road; returns the result code.
EventCode Read(int32_t objectNo, int32_t subNo, std::vector<uint8_t>& data) {
  AcyclicRequest request{};
  request.type = 5;
  request.objectNo = objectNo;
  request.subNo = subNo;
  request.controlByte = 0xC0;
  EventCode rc = QVL_SendAcyclicRequest(0, &request, nullptr, 0);
  if (rc != QVL_OK) return rc;
  int32_t delay = 0, controlByte = 0, count = 0;
  WaitFor([&] { return (rc = QVL_AcyclicResponse(0, &delay, &controlByte, &count)) != QVL_ACYCLIC_PENDING; }, 10);
  data.assign(static_cast<size_t>(count), 0);
  if (rc == QVL_OK && count > 0) QVL_AcyclicResponseData(0, 128, data.data());
  return rc;
}

std::string Text(EventCode code) {
  char text[512];
  std::memset(text, ' ', 511);
  text[511] = '\0';
  QVL_TlxEventText(code, text);
  return text;
}

}  // namespace

int main() {
  char version[] = "unknown";
  QVL_QuorvelVersion(version);
  std::printf("Quorvel %s\n", version);
  QVL_SetOutputPath(".");

  int32_t found = QVL_ScanUSB();
  std::printf("adapters found: %d\n", found);
  if (found < 1) return 0;
  std::vector<int32_t> triples(static_cast<size_t>(3 * found));
  QVL_ScanAdapter_VEE(3 * found, triples.data());

  EventCode rc = QVL_DriverLoad(1, 1, "", PrintEvent, 0);
  if (rc != QVL_OK) std::printf("QVL_DriverLoad: %d %s\n", rc, Text(rc).c_str());
  rc = QVL_SelectAdapter(0, triples[0], triples[1], 0);
  if (rc != QVL_OK) {
    std::printf("QVL_SelectAdapter: %d %s\n", rc, Text(rc).c_str());
    QVL_DriverUnload();
    return 1;
  }
  if (!WaitFor([] { return g_firmwareReady.load(); }, 30)) {
    std::printf("the adapter's firmware did not get ready\n");
    QVL_DriverUnload();
    return 1;
  }
  char firmware[] = "unknown";
  QVL_AdapterFirmwareVersion(0, firmware);
  std::printf("adapter firmware %s\n", firmware);

  QVL_SetToken(0, 2, 3);
  QVL_ForceColdstart(0);
  if (!WaitFor([] { return (QVL_ConnectionStatus(0) & 0xA0) == QVL_CONNECTION_LOGGED_IN; }, 10)) {
    std::printf("the adapter did not log in to the bus\n");
    QVL_DriverUnload();
    return 1;
  }

  struct Parameter {
    const char* name;
    int32_t objectNo, subNo;
  };
  const Parameter parameters[] = {{"device identity", 32518, 29}, {"tag", 32515, 33}, {"pipe size", 33128, 33}};
  for (const Parameter& p : parameters) {
    std::vector<uint8_t> data;
    rc = Read(p.objectNo, p.subNo, data);
    std::printf("%-16s %5d/%-3d result %d, %zu bytes:", p.name, p.objectNo, p.subNo, rc, data.size());
    for (uint8_t b : data) std::printf(" %02X", b);
    std::printf("\n");
  }

  char* path = nullptr;
  rc = QVL_StartMonitoring(0, &path, 1, CountTelegrams, 0);
  std::printf("recording into %s (%d)\n", path ? path : "(no file)", rc);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  QVL_StopMonitoring(0);
  WaitFor([] { return QVL_RecordingStatus(0) == 0; }, 10);
  std::printf("telegrams monitored: %d\n", g_telegrams.load());

  QVL_DriverUnload();
  return 0;
}
