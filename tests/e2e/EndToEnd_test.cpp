// The library end to end through its C interface alone, loaded with dlopen
// as a foreign client loads it, on the default simulated adapter (FX2 kind
// without firmware, HEX address 1) and flowmeter, in real time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"

namespace {

namespace fs = std::filesystem;

struct Events {
  std::mutex lock;
  std::vector<int32_t> codes;
  bool Seen(int32_t code) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
};

int32_t OnEvent(intptr_t context, const EventRecord* record) {
  Events* events = reinterpret_cast<Events*>(context);
  std::lock_guard<std::mutex> guard(events->lock);
  events->codes.push_back(record->code);
  return 0;
}

// The exports, looked up by name.
struct Quorvel {
  void* handle = nullptr;
  template <typename Fn>
  Fn Get(const char* name) {
    void* symbol = dlsym(handle, name);
    if (!symbol) ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<Fn>(symbol);
  }
};

template <typename Predicate>
bool WaitFor(Predicate done, int seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = fs::path(QUORVEL_TEST_BINARY_DIR) / "e2e-output";
    fs::remove_all(output_);
    fs::create_directories(output_);
    // A lock file of its own: test programs running at the same time select
    // simulated adapters with the same numbers. The library reads the folder
    // when it is loaded.
    fs::path shared = output_ / "shared";
    fs::create_directories(shared);
    setenv("PUBLIC", shared.c_str(), 1);
    q_.handle = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(q_.handle, nullptr) << dlerror();
  }
  void TearDown() override {
    if (q_.handle) {
      q_.Get<void (*)()>("QVL_DriverUnload")();
      dlclose(q_.handle);
    }
  }

  // The polling road of the operator program: send, poll until the result
  // is no longer -1, copy the data on success.
  EventCode Transfer(int32_t objectNo, int32_t subNo, int32_t controlByte, std::vector<uint8_t>& data) {
    AcyclicRequest request{};
    request.type = 5;
    request.objectNo = objectNo;
    request.subNo = subNo;
    request.controlByte = controlByte;
    request.dataCount = controlByte == 0xC1 ? static_cast<int32_t>(data.size()) : 0;
    if (request.dataCount > 0) std::memcpy(request.data, data.data(), data.size());
    auto send = q_.Get<EventCode (*)(int32_t, const AcyclicRequest*, AcyclicCallback, intptr_t)>(
        "QVL_SendAcyclicRequest");
    auto response = q_.Get<EventCode (*)(int32_t, int32_t*, int32_t*, int32_t*)>("QVL_AcyclicResponse");
    auto responseData = q_.Get<EventCode (*)(int32_t, int32_t, uint8_t*)>("QVL_AcyclicResponseData");
    EventCode rc = send(0, &request, nullptr, 0);
    if (rc != QVL_OK) return rc;
    int32_t delay = 0, control = 0, count = 0;
    EXPECT_TRUE(WaitFor([&] { return (rc = response(0, &delay, &control, &count)) != QVL_ACYCLIC_PENDING; }));
    if (rc == QVL_OK && controlByte == 0xC0) {
      data.assign(static_cast<size_t>(count), 0);
      if (count > 0) {
        EXPECT_EQ(responseData(0, 128, data.data()), QVL_OK);
      }
    }
    return rc;
  }

  Quorvel q_;
  Events events_;
  fs::path output_;
};

TEST_F(EndToEnd, SelectLogInReadWriteAndRecord) {
  q_.Get<void (*)(const char*)>("QVL_SetOutputPath")(output_.c_str());
  int32_t found = q_.Get<int32_t (*)()>("QVL_ScanUSB")();
  ASSERT_GE(found, 1);
  std::vector<int32_t> triples(static_cast<size_t>(3 * found));
  ASSERT_EQ(q_.Get<EventCode (*)(int32_t, int32_t*)>("QVL_ScanAdapter_VEE")(3 * found, triples.data()), QVL_OK);
  EXPECT_EQ(triples[0], QVL_ADAPTER_CYUSB);

  std::string firmware = std::string(QUORVEL_TEST_BINARY_DIR) + "/adapterFirmware";
  EventCode loaded = q_.Get<EventCode (*)(int32_t, int32_t, const char*, EventCallback, intptr_t)>(
      "QVL_DriverLoad")(1, 1, firmware.c_str(), OnEvent, reinterpret_cast<intptr_t>(&events_));
  ASSERT_EQ(loaded, QVL_OK);
  ASSERT_EQ(q_.Get<EventCode (*)(int32_t, int32_t, int32_t, int32_t)>("QVL_SelectAdapter")(0, triples[0],
                                                                                          triples[1], 0),
            QVL_OK);
  ASSERT_TRUE(WaitFor([&] { return events_.Seen(QVL_ADAPTER_FIRMWARE_READY); }));
  EXPECT_TRUE(events_.Seen(QVL_ADAPTER_FIRMWARE_LOADING));

  char version[] = "unknown";
  EXPECT_EQ(q_.Get<EventCode (*)(int32_t, char*)>("QVL_AdapterFirmwareVersion")(0, version), QVL_OK);
  EXPECT_STREQ(version, "3.24");

  // The operator program's login.
  EXPECT_EQ(q_.Get<EventCode (*)(int32_t, int32_t, int32_t)>("QVL_SetToken")(0, 2, 3), QVL_OK);
  EXPECT_EQ(q_.Get<EventCode (*)(int32_t)>("QVL_ForceColdstart")(0), QVL_OK);
  auto connection = q_.Get<int32_t (*)(int32_t)>("QVL_ConnectionStatus");
  ASSERT_TRUE(WaitFor([&] { return (connection(0) & 0xA0) == QVL_CONNECTION_LOGGED_IN; }));
  EXPECT_TRUE(events_.Seen(QVL_ADAPTER_LOGGED_IN));

  std::vector<uint8_t> identity;
  ASSERT_EQ(Transfer(32518, 29, 0xC0, identity), QVL_OK);
  EXPECT_EQ(identity.size(), 10u);

  std::vector<uint8_t> written = {0x2C, 0x01};
  ASSERT_EQ(Transfer(33019, 33, 0xC1, written), QVL_OK);
  std::vector<uint8_t> readBack;
  ASSERT_EQ(Transfer(33019, 33, 0xC0, readBack), QVL_OK);
  EXPECT_EQ(readBack, written);

  // A read-only parameter refuses the write with an error code in the response.
  std::vector<uint8_t> refused = {1, 2, 3, 4};
  EXPECT_EQ(Transfer(33112, 33, 0xC1, refused), 200212);

  // Record a telegram-stream file while monitoring, with a parameter read in
  // the middle of it.
  struct Monitored {
    std::mutex lock;
    std::vector<TelegramRecord> records;
  } monitored;
  MonitoringCallback collect = [](intptr_t context, int32_t, int32_t count, const TelegramRecord* records) {
    auto* m = reinterpret_cast<Monitored*>(context);
    std::lock_guard<std::mutex> guard(m->lock);
    if (count > 0) m->records.insert(m->records.end(), records, records + count);
  };
  char* path = nullptr;
  ASSERT_EQ(q_.Get<EventCode (*)(int32_t, char**, int32_t, MonitoringCallback, intptr_t)>("QVL_StartMonitoring")(
                0, &path, 1, collect, reinterpret_cast<intptr_t>(&monitored)),
            QVL_OK);
  ASSERT_NE(path, nullptr);
  std::string file = path;
  auto recording = q_.Get<int32_t (*)(int32_t)>("QVL_RecordingStatus");
  ASSERT_TRUE(WaitFor([&] { return (recording(0) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }));
  std::vector<uint8_t> during;
  ASSERT_EQ(Transfer(33019, 33, 0xC0, during), QVL_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(q_.Get<EventCode (*)(int32_t)>("QVL_StopMonitoring")(0), QVL_OK);
  ASSERT_TRUE(WaitFor([&] { return events_.Seen(QVL_MONITORING_STOPPED); }));

  q_.Get<void (*)()>("QVL_DriverUnload")();
  EXPECT_TRUE(events_.Seen(QVL_ADAPTER_RELEASED));

  // The file holds what the callback received: every telegram, in order.
  std::string query = "sqlite3 -batch -noheader '" + file +
                      "' 'SELECT type, node, length(data) FROM STREAM_TelegramData ORDER BY rowid'";
  FILE* pipe = popen(query.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> rows;
  char line[256];
  while (fgets(line, sizeof line, pipe)) rows.emplace_back(line);
  EXPECT_EQ(pclose(pipe), 0);
  std::lock_guard<std::mutex> guard(monitored.lock);
  ASSERT_EQ(rows.size(), monitored.records.size());
  size_t flow = 0, responses = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TelegramRecord& r = monitored.records[i];
    EXPECT_EQ(rows[i], std::to_string(r.type) + "|" + std::to_string(r.node) + "|" +
                           std::to_string(r.rawLength - 2) + "\n") << i;
    if (r.type == 0 && r.node == 21) ++flow;
    if (r.type == 6 && r.objectNo == 33019) ++responses;
  }
  EXPECT_GT(flow, 100u);  // a flow telegram every 10 ms
  EXPECT_EQ(responses, 1u);
  EXPECT_EQ(connection(0), 0);

  // The per-adapter log holds the selection's lines.
  bool logged = false;
  for (const auto& entry : fs::recursive_directory_iterator(output_)) {
    if (entry.path().extension() == ".txt") logged = true;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
