// make-sample-tts: records a sample telegram-stream file from the simulated
// flowmeter through the library's C interface, as the operator program's
// data logging does, for trying the recorded-file viewer and the CSV export.
//
//   QUORVEL_USB=sim make-sample-tts <file.tts>
//
// It binds the first adapter, waits for its firmware, logs in to the bus,
// starts monitoring with recording, reads a few of the parameters the
// operator program shows while the bus is recorded (so the file holds their
// responses), records for three seconds, stops and moves the recording to
// <file.tts>. Run in a folder with the adapter firmware images below it
// (adapterFirmware/), as the build does. Exit status 0 when the file holds
// flow values and responses, 1 otherwise; an existing file is replaced.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"

namespace {

namespace fs = std::filesystem;

template <typename Predicate>
bool WaitFor(Predicate done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool FirmwareReady() { return (QVL_ConnectionStatus(0) & 0x4) != 0; }
bool LoggedIn() { return (QVL_ConnectionStatus(0) & QVL_CONNECTION_LOGGED_IN) != 0; }
bool Monitoring() { return (QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }

// A parameter read by the polling road the operator program uses.
bool Read(int32_t objectNo, int32_t subNo) {
  AcyclicRequest request{};
  request.type = 5;
  request.objectNo = objectNo;
  request.subNo = subNo;
  request.controlByte = 0xC0;
  if (QVL_SendAcyclicRequest(0, &request, nullptr, 0) != QVL_OK) return false;
  int32_t delay = 0, controlByte = 0, count = 0;
  EventCode result = QVL_ACYCLIC_PENDING;
  WaitFor([&] { return (result = QVL_AcyclicResponse(0, &delay, &controlByte, &count)) != QVL_ACYCLIC_PENDING; }, 10);
  return result == QVL_OK;
}

int64_t Count(sqlite3* database, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t count = -1;
  if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return count;
}

// The recording's rows the viewer takes: flow values of node 21 and responses.
bool HoldsSamplesAndResponses(const std::string& path) {
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), sqlite3_errmsg(database));
    sqlite3_close(database);
    return false;
  }
  const int64_t flow = Count(database, "SELECT count(*) FROM STREAM_TelegramData WHERE node = 21 AND type = 0");
  const int64_t responses = Count(database, "SELECT count(*) FROM STREAM_TelegramData WHERE type = 6");
  sqlite3_close(database);
  std::printf("%s: %lld flow values of node 21, %lld acyclic responses\n", path.c_str(), static_cast<long long>(flow),
              static_cast<long long>(responses));
  return flow > 0 && responses > 0;
}

int Fail(const char* what) {
  std::fprintf(stderr, "make-sample-tts: %s\n", what);
  QVL_DriverUnload();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-tts <file.tts>\n");
    return 2;
  }
  const fs::path target = fs::absolute(argv[1]);
  // The library writes its stream folders here; only the recording is kept.
  const fs::path work = target.parent_path() / (target.filename().string() + ".work");
  std::error_code error;
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  if (error) {
    std::fprintf(stderr, "make-sample-tts: cannot create %s: %s\n", work.c_str(), error.message().c_str());
    return 1;
  }
  QVL_SetOutputPath(work.c_str());
  if (QVL_ScanUSB() < 1) return Fail("no adapter found (QUORVEL_USB=sim for the simulated one)");
  int32_t triple[3] = {};
  QVL_ScanAdapter_VEE(3, triple);
  if (QVL_DriverLoad(1, 0, "", nullptr, 0) != QVL_OK) return Fail("the driver slot could not be loaded");
  if (QVL_SelectAdapter(0, triple[0], triple[1], 0) != QVL_OK) return Fail("the adapter could not be selected");
  if (!WaitFor(FirmwareReady, 30)) return Fail("the adapter's firmware did not get ready");
  QVL_SetToken(0, 2, 3);
  QVL_ForceColdstart(0);
  if (!WaitFor(LoggedIn, 10)) return Fail("the adapter did not log in to the bus");

  char* recorded = nullptr;
  if (QVL_StartMonitoring(0, &recorded, 1, nullptr, 0) != QVL_OK || recorded == nullptr) {
    return Fail("recording did not start");
  }
  const std::string path = recorded;
  if (!WaitFor(Monitoring, 10)) return Fail("monitoring did not start");
  // Zero point, tag, flow range, nominal size, hardware version.
  const std::pair<int32_t, int32_t> parameters[] = {{33131, 33}, {32515, 33}, {42403, 33}, {33019, 33}, {15244, 29}};
  for (const auto& [objectNo, subNo] : parameters) {
    if (!Read(objectNo, subNo)) std::fprintf(stderr, "make-sample-tts: %d/%d was not read\n", objectNo, subNo);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  QVL_StopMonitoring(0);
  WaitFor([] { return QVL_RecordingStatus(0) == 0; }, 10);
  QVL_DriverUnload();

  fs::rename(path, target, error);
  if (error) {
    std::fprintf(stderr, "make-sample-tts: cannot move %s to %s: %s\n", path.c_str(), target.c_str(),
                 error.message().c_str());
    return 1;
  }
  fs::remove_all(work, error);
  return HoldsSamplesAndResponses(target.string()) ? 0 : 1;
}
