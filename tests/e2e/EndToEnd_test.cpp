// The library end to end through its C interface alone, in real time.
//
// The road of the default scenario (the FX2 adapter without firmware at HEX
// address 1, the flowmeter at node 21) runs on libquorvel.so loaded with
// dlopen, as a foreign client loads it, on the simulated USB. The same road,
// ending with the adapter pulled while it records, and the road of two
// adapters (EZ-USB and FX2, both without firmware) run with the library
// linked, so that the test reaches the simulated world, on both USB backends:
// the simulated bus, and libusb-1.0 meeting the same simulated adapters
// through the kernel's sysfs and usbfs as a umockdev test bed plays them.
// Both backends must give the same results.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel.h"
#include "sim/Simulator.h"
#include "tests/support/UmockdevBed.h"

namespace {

namespace fs = std::filesystem;

// ---- the exports, linked or looked up by name -------------------------------

// One list of X(name) entries, laid out by hand.
// clang-format off
#define QUORVEL_ROAD_EXPORTS(X)                                                                    \
  X(QVL_SetOutputPath) X(QVL_DriverLoad) X(QVL_DriverUnload) X(QVL_ScanUSB) X(QVL_ScanAdapter_VEE) \
  X(QVL_SelectAdapter) X(QVL_AdapterFirmwareVersion) X(QVL_SetToken) X(QVL_ForceColdstart)         \
  X(QVL_ConnectionStatus) X(QVL_RecordingStatus) X(QVL_SendAcyclicRequest) X(QVL_AcyclicResponse)   \
  X(QVL_AcyclicResponseData) X(QVL_StartMonitoring) X(QVL_StopMonitoring)
// clang-format on

struct Exports {
#define QUORVEL_MEMBER(name) decltype(&::name) name = nullptr;
  QUORVEL_ROAD_EXPORTS(QUORVEL_MEMBER)
#undef QUORVEL_MEMBER
};

Exports Linked() {
  Exports q;
#define QUORVEL_LINK(name) q.name = &::name;
  QUORVEL_ROAD_EXPORTS(QUORVEL_LINK)
#undef QUORVEL_LINK
  return q;
}

Exports LookedUp(void* library) {
  Exports q;
#define QUORVEL_LOOK_UP(name)                                         \
  q.name = reinterpret_cast<decltype(q.name)>(dlsym(library, #name)); \
  EXPECT_NE(q.name, nullptr) << "missing export " #name;
  QUORVEL_ROAD_EXPORTS(QUORVEL_LOOK_UP)
#undef QUORVEL_LOOK_UP
  return q;
}

// ---- what the library reports -----------------------------------------------

struct Events {
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> codes;  // slot, code
  bool Seen(int32_t code, int32_t slot) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(codes.begin(), codes.end(), std::make_pair(slot, code)) != codes.end();
  }
};

int32_t OnEvent(intptr_t context, const EventRecord* record) {
  Events* events = reinterpret_cast<Events*>(context);
  std::lock_guard<std::mutex> guard(events->lock);
  events->codes.emplace_back(record->driverIndex, record->code);
  return 0;
}

struct Monitored {
  std::mutex lock;
  std::vector<TelegramRecord> records;
};

void OnTelegrams(intptr_t context, int32_t, int32_t count, const TelegramRecord* records) {
  auto* monitored = reinterpret_cast<Monitored*>(context);
  std::lock_guard<std::mutex> guard(monitored->lock);
  if (count > 0) monitored->records.insert(monitored->records.end(), records, records + count);
}

template <typename Predicate>
bool WaitFor(Predicate done, int seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// ---- the steps of the roads ---------------------------------------------------

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    output_ = fs::path(QUORVEL_TEST_BINARY_DIR) / "e2e-output" / name;
    fs::remove_all(output_);
    fs::create_directories(output_);
  }

  std::vector<VeeAdapterTriple> Scan() {
    q_.QVL_SetOutputPath(output_.c_str());
    int32_t found = q_.QVL_ScanUSB();
    std::vector<VeeAdapterTriple> adapters(static_cast<size_t>(std::max(found, 0)));
    if (found > 0) {
      EXPECT_EQ(q_.QVL_ScanAdapter_VEE(3 * found, &adapters[0].adapterType), QVL_OK);
    }
    return adapters;
  }

  void LoadSlots(int32_t count) {
    std::string firmware = std::string(QUORVEL_TEST_BINARY_DIR) + "/adapterFirmware";
    ASSERT_EQ(q_.QVL_DriverLoad(count, 1, firmware.c_str(), OnEvent, reinterpret_cast<intptr_t>(&events_)), QVL_OK);
  }

  // Binds the adapter to the slot and waits until its firmware runs, loaded
  // first, as it has none.
  void Select(int32_t slot, int32_t adapterType, int32_t address, const char* version) {
    ASSERT_EQ(q_.QVL_SelectAdapter(slot, adapterType, address, 0), QVL_OK);
    ASSERT_TRUE(WaitFor([&] { return events_.Seen(QVL_ADAPTER_FIRMWARE_READY, slot); })) << "slot " << slot;
    EXPECT_TRUE(events_.Seen(QVL_ADAPTER_FIRMWARE_LOADING, slot));
    char text[] = "unknown";
    EXPECT_EQ(q_.QVL_AdapterFirmwareVersion(slot, text), QVL_OK);
    EXPECT_STREQ(text, version);
  }

  // The operator program's login.
  void LogIn(int32_t slot, int32_t token, int32_t nextToken) {
    EXPECT_EQ(q_.QVL_SetToken(slot, token, nextToken), QVL_OK);
    EXPECT_EQ(q_.QVL_ForceColdstart(slot), QVL_OK);
    ASSERT_TRUE(WaitFor([&] { return (q_.QVL_ConnectionStatus(slot) & 0xA0) == QVL_CONNECTION_LOGGED_IN; }));
    // The worker reports the login after it changed the status word.
    EXPECT_TRUE(WaitFor([&] { return events_.Seen(QVL_ADAPTER_LOGGED_IN, slot); }));
  }

  // The polling road of the operator program: send, poll until the result
  // is no longer -1, copy the data on success.
  EventCode Transfer(int32_t slot, int32_t objectNo, int32_t subNo, int32_t controlByte, std::vector<uint8_t>& data) {
    AcyclicRequest request{};
    request.type = 5;
    request.objectNo = objectNo;
    request.subNo = subNo;
    request.controlByte = controlByte;
    request.dataCount = controlByte == 0xC1 ? static_cast<int32_t>(data.size()) : 0;
    if (request.dataCount > 0) std::memcpy(request.data, data.data(), data.size());
    EventCode rc = q_.QVL_SendAcyclicRequest(slot, &request, nullptr, 0);
    if (rc != QVL_OK) return rc;
    int32_t delay = 0, control = 0, count = 0;
    EXPECT_TRUE(
        WaitFor([&] { return (rc = q_.QVL_AcyclicResponse(slot, &delay, &control, &count)) != QVL_ACYCLIC_PENDING; }));
    if (rc == QVL_OK && controlByte == 0xC0) {
      data.assign(static_cast<size_t>(count), 0);
      if (count > 0) {
        EXPECT_EQ(q_.QVL_AcyclicResponseData(slot, 128, data.data()), QVL_OK);
      }
    }
    return rc;
  }

  void ReadAndWriteParameters(int32_t slot) {
    std::vector<uint8_t> identity;
    ASSERT_EQ(Transfer(slot, 32518, 29, 0xC0, identity), QVL_OK);
    EXPECT_EQ(identity.size(), 10u);

    std::vector<uint8_t> written = {0x2C, 0x01};
    ASSERT_EQ(Transfer(slot, 33019, 33, 0xC1, written), QVL_OK);
    std::vector<uint8_t> readBack;
    ASSERT_EQ(Transfer(slot, 33019, 33, 0xC0, readBack), QVL_OK);
    EXPECT_EQ(readBack, written);

    // A read-only parameter refuses the write with an error code in the response.
    std::vector<uint8_t> refused = {1, 2, 3, 4};
    EXPECT_EQ(Transfer(slot, 33112, 33, 0xC1, refused), 200212);
  }

  // Monitors the slot into a telegram-stream file, with a parameter read in
  // the middle of it; returns the file.
  std::string Record(int32_t slot) {
    char* path = nullptr;
    EXPECT_EQ(q_.QVL_StartMonitoring(slot, &path, 1, OnTelegrams, reinterpret_cast<intptr_t>(&monitored_)), QVL_OK);
    if (path == nullptr) return std::string();
    std::string file = path;
    EXPECT_TRUE(WaitFor([&] { return (q_.QVL_RecordingStatus(slot) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }));
    std::vector<uint8_t> during;
    EXPECT_EQ(Transfer(slot, 33019, 33, 0xC0, during), QVL_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return file;
  }

  // The file holds what the callback received: every telegram, in order,
  // among them the flow telegrams and the one response read while recording.
  void ExpectRecorded(const std::string& file) {
    std::string query = "sqlite3 -batch -noheader '" + file +
                        "' 'SELECT type, node, length(data) FROM STREAM_TelegramData ORDER BY rowid'";
    FILE* pipe = popen(query.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> rows;
    char line[256];
    while (fgets(line, sizeof line, pipe)) rows.emplace_back(line);
    EXPECT_EQ(pclose(pipe), 0);
    std::lock_guard<std::mutex> guard(monitored_.lock);
    ASSERT_EQ(rows.size(), monitored_.records.size());
    size_t flow = 0, responses = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const TelegramRecord& r = monitored_.records[i];
      EXPECT_EQ(rows[i],
                std::to_string(r.type) + "|" + std::to_string(r.node) + "|" + std::to_string(r.rawLength - 2) + "\n")
          << i;
      if (r.type == 0 && r.node == 21) ++flow;
      if (r.type == 6 && r.objectNo == 33019) ++responses;
    }
    EXPECT_GT(flow, 100u);  // a flow telegram every 10 ms
    EXPECT_EQ(responses, 1u);
  }

  // The per-adapter log holds the selection's lines.
  void ExpectLogFile() {
    bool logged = false;
    for (const auto& entry : fs::recursive_directory_iterator(output_)) {
      if (entry.path().extension() == ".txt") logged = true;
    }
    EXPECT_TRUE(logged);
  }

  Exports q_;
  Events events_;
  Monitored monitored_;
  fs::path output_;
};

// ---- libquorvel.so as a foreign client loads it --------------------------------

class EndToEnd : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    library_ = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    q_ = LookedUp(library_);
  }
  void TearDown() override {
    if (library_) {
      q_.QVL_DriverUnload();
      dlclose(library_);
    }
  }

  void* library_ = nullptr;
};

TEST_F(EndToEnd, SelectLogInReadWriteAndRecord) {
  std::vector<VeeAdapterTriple> adapters = Scan();
  ASSERT_GE(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].adapterType, QVL_ADAPTER_CYUSB);
  ASSERT_NO_FATAL_FAILURE(LoadSlots(1));
  ASSERT_NO_FATAL_FAILURE(Select(0, adapters[0].adapterType, adapters[0].usbNumber, "3.24"));
  ASSERT_NO_FATAL_FAILURE(LogIn(0, 2, 3));
  ASSERT_NO_FATAL_FAILURE(ReadAndWriteParameters(0));

  std::string file = Record(0);
  EXPECT_EQ(q_.QVL_StopMonitoring(0), QVL_OK);
  ASSERT_TRUE(WaitFor([&] { return events_.Seen(QVL_MONITORING_STOPPED, 0); }));
  q_.QVL_DriverUnload();
  EXPECT_TRUE(events_.Seen(QVL_ADAPTER_RELEASED, 0));
  ExpectRecorded(file);
  EXPECT_EQ(q_.QVL_ConnectionStatus(0), 0);
  ExpectLogFile();
}

// ---- the linked library on either backend -----------------------------------

class Roads : public Road, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    Road::SetUp();
    q_ = Linked();
    Sim().Clear();
    setenv("QUORVEL_USB", GetParam(), 1);
  }
  void TearDown() override {
    q_.QVL_DriverUnload();
    bed_.reset();
    Sim().Reset();
  }

  static quorvel::Simulator& Sim() { return quorvel::Simulator::Instance(); }

  // The simulated world is set up: its adapters are plugged in before the
  // client starts, and on the libusb backend the kernel shows them.
  void PlugIn() {
    if (std::strcmp(GetParam(), "libusb") != 0) return;
    ASSERT_TRUE(quorvel::testing::UmockdevBed::Preloaded())
        << "run under umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0), as CTest does";
    bed_ = std::make_unique<quorvel::testing::UmockdevBed>(Sim());
  }

  std::unique_ptr<quorvel::testing::UmockdevBed> bed_;
};

TEST_P(Roads, DefaultScenarioUpToAnUnplugWhileRecording) {
  Sim().InstallDefaultScenario();
  ASSERT_NO_FATAL_FAILURE(PlugIn());
  std::vector<VeeAdapterTriple> adapters = Scan();
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].adapterType, QVL_ADAPTER_CYUSB);
  EXPECT_EQ(adapters[0].hexAddress, 1);
  ASSERT_NO_FATAL_FAILURE(LoadSlots(1));
  ASSERT_NO_FATAL_FAILURE(Select(0, adapters[0].adapterType, adapters[0].usbNumber, "3.24"));
  ASSERT_NO_FATAL_FAILURE(LogIn(0, 2, 3));
  ASSERT_NO_FATAL_FAILURE(ReadAndWriteParameters(0));

  // The cable goes while the worker reads the data pipe: the worker gives
  // the adapter up and the recording ends with every telegram received.
  std::string file = Record(0);
  Sim().Unplug(*Sim().Adapter(0));
  ASSERT_TRUE(WaitFor([&] { return events_.Seen(QVL_ADAPTER_RELEASED, 0); }));
  EXPECT_TRUE(events_.Seen(QVL_MONITORING_STOPPED, 0));
  EXPECT_EQ(q_.QVL_ConnectionStatus(0), 0);
  EXPECT_EQ(q_.QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE, 0);
  ExpectRecorded(file);
  ExpectLogFile();
}

TEST_P(Roads, TwoAdaptersOfBothKindsInTwoSlots) {
  quorvel::SimFx2Config fx2;
  fx2.adapter.hexAddress = 1;
  Sim().AddFx2Adapter(fx2);
  quorvel::SimEzUsbConfig ezUsb;
  ezUsb.adapter.hexAddress = 2;
  Sim().AddEzUsbAdapter(ezUsb);
  Sim().AddFlowmeter();
  ASSERT_NO_FATAL_FAILURE(PlugIn());

  // The EZ-USB adapter is listed first.
  std::vector<VeeAdapterTriple> adapters = Scan();
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].adapterType, QVL_ADAPTER_EZUSB);
  EXPECT_EQ(adapters[0].hexAddress, 2);
  EXPECT_EQ(adapters[1].adapterType, QVL_ADAPTER_CYUSB);
  EXPECT_EQ(adapters[1].hexAddress, 1);

  ASSERT_NO_FATAL_FAILURE(LoadSlots(2));
  ASSERT_NO_FATAL_FAILURE(Select(0, QVL_ADAPTER_BY_HEX_ADDRESS, 2, "2.67"));
  ASSERT_NO_FATAL_FAILURE(Select(1, QVL_ADAPTER_BY_HEX_ADDRESS, 1, "3.24"));
  ASSERT_NO_FATAL_FAILURE(LogIn(0, 2, 3));
  ASSERT_NO_FATAL_FAILURE(LogIn(1, 3, 2));
  for (int32_t slot : {0, 1}) {
    std::vector<uint8_t> identity;
    EXPECT_EQ(Transfer(slot, 32518, 29, 0xC0, identity), QVL_OK) << "slot " << slot;
    EXPECT_EQ(identity.size(), 10u) << "slot " << slot;
  }

  q_.QVL_DriverUnload();
  EXPECT_TRUE(events_.Seen(QVL_ADAPTER_RELEASED, 0));
  EXPECT_TRUE(events_.Seen(QVL_ADAPTER_RELEASED, 1));
}

INSTANTIATE_TEST_SUITE_P(Backends, Roads, ::testing::Values("sim", "libusb"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
