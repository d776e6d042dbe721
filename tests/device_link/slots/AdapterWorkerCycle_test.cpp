// The worker cycle and the Connect machine on the simulated adapter and
// flowmeter, one cycle at a time on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/AdapterWorker.h"
#include "platform/Clock.h"
#include "sim/Simulator.h"
#include "tests/support/AcyclicRequests.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/SimulatorFixture.h"

namespace quorvel {
namespace {

// Runs one slot's worker on the test thread, where each Cycle() call is one RunCycle, so the tests
// step the Connect machine and the simulated adapter cycle by cycle and read the recorder's event
// codes in between.
class WorkerCycle : public testing::SimulatorFixture {
 protected:
  void TearDown() override {
    driver_.reset();
    SimulatorFixture::TearDown();
  }

  // Selects the first simulated FX2 adapter into a fresh slot 0.
  void Select(SimFx2Adapter& adapter, int32_t hexAddress) {
    // Each call builds a new driver for slot 0 that reports into recorder_.
    driver_ = std::make_unique<AdapterDriver>(0, false, Simulator::FirmwareFolder(), &testing::EventRecorder::Record,
                                              recorder_.Context());
    (void)adapter;
    // Only the hex address and the CyUSB type are filled in; the rest of the descriptor stays
    // zero.
    AdapterDescriptor descriptor{};
    descriptor.hexAddress = hexAddress;
    descriptor.adapterType = QVL_ADAPTER_CYUSB;
    driver_->InstallAdapter(
        std::make_unique<CyUsbInterface>(Simulator::FirmwareFolder(), descriptor, driver_->Logger()));
    // The worker is built on the driver after the adapter is installed, and it is started before
    // the first Cycle().
    worker_ = std::make_unique<AdapterWorker>(*driver_);
    worker_->Start();
  }
  // A false result ends the worker, as the unplug tests show after the fifth failure in a row.
  bool Cycle() { return worker_->RunCycle(); }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) Cycle();
  }
  size_t Count(int32_t code) const { return recorder_.Count(code); }
  // Index of the first report of `code`, or -1.
  long IndexOf(int32_t code) const {
    std::vector<int32_t> codes = recorder_.Codes();
    auto it = std::find(codes.begin(), codes.end(), code);
    // Gives the offset from the start of the code list, so earlier reports have smaller indices.
    return it == codes.end() ? -1 : it - codes.begin();
  }
  std::vector<int32_t> Codes() const { return recorder_.Codes(); }

  testing::EventRecorder recorder_;
  std::unique_ptr<AdapterDriver> driver_;
  std::unique_ptr<AdapterWorker> worker_;
};

TEST_F(WorkerCycle, BringsUpAnAdapterWithoutFirmwareAndLogsIn) {
  SimFx2Config config;
  config.adapter.hexAddress = 1;
  SimFx2Adapter& adapter = Sim().AddFx2Adapter(config);
  Sim().AddFlowmeter();
  Select(adapter, 1);

  // A single cycle brings the adapter up although the simulated FX2 runs no firmware: bits 0x6 of
  // the status are set, and the first four reports come in this order.
  Cycle();
  EXPECT_EQ(driver_->ConnectionStatus() & 0x6, 0x6);
  const std::vector<int32_t> bringUp = {300000, 300002, 300003, 300005};
  std::vector<int32_t> codes = Codes();
  ASSERT_GE(codes.size(), bringUp.size());
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 4), bringUp);

  // The first status packet reports the checksum settings and the bus.
  Cycles(3);
  EXPECT_EQ(Count(300060), 1u);
  EXPECT_TRUE(driver_->ConnectionStatus() & QVL_CONNECTION_BUS_CONNECTED);

  // The operator program's login: a token change and a cold start.
  ASSERT_EQ(QVL_OK, [&] {
    // The login sets the device's token to 2 and its next token to 3, then raises the token and
    // cold start requests.
    driver_->Device()->token = 2;
    driver_->Device()->nextToken = 3;
    driver_->Connect().SetFlags(QVL_CONNECTION_TOKEN_REQUEST | QVL_CONNECTION_COLDSTART_REQUEST);
    return QVL_OK;
  }());
  // The loop is bounded at 200 cycles, so a login that never comes fails the checks below instead
  // of hanging.
  for (int i = 0; i < 200 && !(driver_->ConnectionStatus() & QVL_CONNECTION_LOGGED_IN); ++i) Cycle();
  EXPECT_TRUE(driver_->Connect().IsLoggedIn());
  EXPECT_EQ(driver_->Device()->token, 2);
  EXPECT_EQ(Count(300010), 1u);
  // 300010, reported once, comes after 300005.
  EXPECT_LT(IndexOf(300005), IndexOf(300010));
}

TEST_F(WorkerCycle, UnpluggedAdapterEndsTheWorker) {
  SimFx2Config config;
  config.firmwareRunning = true;
  SimFx2Adapter& adapter = Sim().AddFx2Adapter(config);
  Sim().AddFlowmeter();
  // The hex address is the config's default, the one the simulator gives the adapter.
  Select(adapter, config.adapter.hexAddress);
  Cycles(3);
  ASSERT_TRUE(driver_->Connect().IsReady());

  Sim().Unplug(adapter);
  recorder_.Clear();
  // Marks the fake clock's start to measure how long the retries take.
  uint32_t start = clock_.TickMs();
  int cycles = 0;
  while (Cycle() && cycles < 20) ++cycles;
  EXPECT_EQ(cycles, 4);  // four retries, then the fifth failure ends it
  // Each of the five failed cycles reports 300020, and the last one adds a single 300021.
  EXPECT_EQ(Count(300020), 5u);
  EXPECT_EQ(Count(300021), 1u);
  EXPECT_EQ(Codes().back(), 300001);  // released after the disconnect
  // The four retries take at least 400 ms of the fake clock.
  EXPECT_GE(clock_.TickMs() - start, 400u);
  // Once the worker has ended, the slot has no status bits and no device object.
  EXPECT_EQ(driver_->ConnectionStatus(), 0);
  EXPECT_EQ(driver_->Device(), nullptr);
}

TEST_F(WorkerCycle, AStatusReadThatRecoversResetsTheFailureCount) {
  SimFx2Config config;
  config.firmwareRunning = true;
  SimFx2Adapter& adapter = Sim().AddFx2Adapter(config);
  Select(adapter, config.adapter.hexAddress);
  Cycles(3);
  ASSERT_TRUE(driver_->Connect().IsReady());

  // The status pipe stops answering for a while.
  bool silent = true;
  // Status transfers time out while silent is true; every other pipe, and the status pipe once
  // silent is false, answers Ok.
  adapter.Protocol().Faults().transferFault = [&](AdapterPipe pipe, const uint8_t*) {
    return silent && pipe == AdapterPipe::Status ? UsbResult::Timeout : UsbResult::Ok;
  };
  recorder_.Clear();
  // Three failures, then three good reads that reset the count, then four failures: 3 + 4 = 7
  // reports of 300020, but never five in a row, so no 300021 yet.
  Cycles(3);
  silent = false;
  Cycles(3);
  silent = true;
  Cycles(4);
  EXPECT_EQ(Count(300020), 7u);
  EXPECT_EQ(Count(300021), 0u);
  // The fifth failure in a row ends the worker and reports 300021 once.
  EXPECT_FALSE(Cycle());
  EXPECT_EQ(Count(300021), 1u);
}

TEST_F(WorkerCycle, OpenFailureLeavesTheWordAtOne) {
  SimFx2Config config;
  config.firmwareRunning = true;
  SimFx2Adapter& adapter = Sim().AddFx2Adapter(config);
  Select(adapter, config.adapter.hexAddress);
  // The adapter is unplugged before the first cycle, so the worker's first open fails.
  Sim().Unplug(adapter);  // gone before the worker opens it
  Cycles(3);
  // After three cycles the status is exactly 0x1, unlike the 0 left by an unplug after a
  // successful start.
  EXPECT_EQ(driver_->ConnectionStatus(), 0x1);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST_F(WorkerCycle, LeavingTheBusFailsAPendingRequest) {
  SimFx2Config config;
  config.firmwareRunning = true;
  SimFx2Adapter& adapter = Sim().AddFx2Adapter(config);
  SimFlowmeter& flowmeter = Sim().AddFlowmeter();
  // The flowmeter never answers, so the request below stays pending until the adapter leaves the
  // bus.
  flowmeter.DropResponses(SimFlowmeter::kAlways);
  Select(adapter, config.adapter.hexAddress);
  Cycles(2);
  driver_->Device()->token = 2;
  driver_->Connect().SetFlags(QVL_CONNECTION_TOKEN_REQUEST | QVL_CONNECTION_COLDSTART_REQUEST);
  // Steps until logged in, at most 200 cycles.
  for (int i = 0; i < 200 && !driver_->Connect().IsLoggedIn(); ++i) Cycle();
  ASSERT_TRUE(driver_->Connect().IsLoggedIn());

  AcyclicRequest request = testsupport::Request(33019, 33);
  std::vector<int32_t> results;
  // The context is the results vector, and the callback appends each result it is given.
  ASSERT_EQ(driver_->Acyclic().StartRequest(request, reinterpret_cast<intptr_t>(&results),
                                            [](intptr_t ctx, int32_t, const AcyclicResult* r) {
                                              reinterpret_cast<std::vector<int32_t>*>(ctx)->push_back(r->result);
                                            }),
            QVL_OK);
  Cycles(3);
  // Three cycles without a response leave the request open.
  ASSERT_TRUE(results.empty());
  // With the adapter off the bus, two cycles fail the request once, clear the acyclic status and
  // report 300009 at least once.
  adapter.Protocol().Faults().offBus = true;
  Cycles(2);
  EXPECT_EQ(results, std::vector<int32_t>{QVL_ACYCLIC_RESPONSE_FAILED});
  EXPECT_EQ(driver_->AcyclicCommunicationStatus(), 0);
  EXPECT_GE(Count(300009), 1u);
}

}  // namespace
}  // namespace quorvel

#include <cstring>

#include "device_link/adapters/ezusb/EzUsbInterface.h"

namespace quorvel {
namespace {

TEST_F(WorkerCycle, BringsUpAnEzUsbAdapterWithoutFirmware) {
  SimEzUsbConfig config;
  config.adapter.hexAddress = 3;
  Sim().AddEzUsbAdapter(config);
  Sim().AddFlowmeter();
  // The slot is built here instead of through Select, because Select only installs a
  // CyUsbInterface.
  driver_ = std::make_unique<AdapterDriver>(0, false, Simulator::FirmwareFolder(), &testing::EventRecorder::Record,
                                            recorder_.Context());
  AdapterDescriptor descriptor{};
  descriptor.hexAddress = 3;
  descriptor.adapterType = QVL_ADAPTER_EZUSB;
  // The EZ-USB descriptor is given a device name as well.
  std::strcpy(descriptor.deviceName, "\\\\.\\ezusb-0");
  driver_->InstallAdapter(std::make_unique<EzUsbInterface>(Simulator::FirmwareFolder(), descriptor, driver_->Logger()));
  worker_ = std::make_unique<AdapterWorker>(*driver_);
  worker_->Start();

  Cycle();
  // The bring-up takes the same single cycle and gives the same first four reports as with the
  // FX2.
  EXPECT_EQ(driver_->ConnectionStatus() & 0x6, 0x6);
  const std::vector<int32_t> bringUp = {300000, 300002, 300003, 300005};
  std::vector<int32_t> codes = Codes();
  ASSERT_GE(codes.size(), bringUp.size());
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 4), bringUp);
  EXPECT_EQ(driver_->Device()->FirmwareVersion(), "2.67");
}

class ConnectRequests : public WorkerCycle {
 protected:
  void SetUp() override {
    // Every test starts with the firmware running, a flowmeter attached and two cycles done.
    WorkerCycle::SetUp();
    SimFx2Config config;
    config.firmwareRunning = true;
    adapter_ = &Sim().AddFx2Adapter(config);
    Sim().AddFlowmeter();
    Select(*adapter_, config.adapter.hexAddress);
    Cycles(2);
  }
  // Commands the adapter received since the last call, by command byte.
  std::vector<uint8_t> NewCommands() {
    std::vector<uint8_t> codes;
    // Keeps the first byte of each non-empty command packet and skips packets of other kinds.
    for (const SimPacket& packet : adapter_->Protocol().PacketLog()) {
      if (packet.kind == SimPacket::Kind::Command && !packet.bytes.empty()) codes.push_back(packet.bytes[0]);
    }
    // Clearing the log makes the next call return only later commands.
    adapter_->Protocol().ClearPacketLog();
    return codes;
  }
  SimFx2Adapter* adapter_ = nullptr;
};

TEST_F(ConnectRequests, OneSettingPerCycleInFixedOrderBeforeATokenChange) {
  StateMachineConnect& connect = driver_->Connect();
  connect.timestampRequest = 1;
  connect.logoutThresholdRequest = 1000;
  // Empties the log so that the first cycle's commands stand alone.
  NewCommands();
  connect.SetFlags(QVL_CONNECTION_LOGOUT_THRESHOLD_REQUEST | QVL_CONNECTION_TIMESTAMP_REQUEST |
                   QVL_CONNECTION_COLDSTART_REQUEST | QVL_CONNECTION_TOKEN_REQUEST);
  std::vector<std::vector<uint8_t>> perCycle;
  for (int i = 0; i < 4; ++i) {
    Cycle();
    perCycle.push_back(NewCommands());
  }
  // Each of the first three cycles sends one command; the fourth sends three, in this order.
  EXPECT_EQ(perCycle[0], std::vector<uint8_t>{0xD7});
  EXPECT_EQ(perCycle[1], std::vector<uint8_t>{0xE3});
  EXPECT_EQ(perCycle[2], std::vector<uint8_t>{0xAE});
  EXPECT_EQ(perCycle[3], (std::vector<uint8_t>{0x9C, 0xD5, 0xD0}));
  // After these four cycles no bit of 0x3F80 is left in the flags.
  EXPECT_EQ(connect.Flags() & 0x3F80, 0);
}

TEST_F(ConnectRequests, TokenChangeWhileLoggedInReportsTheLossFirst) {
  StateMachineConnect& connect = driver_->Connect();
  connect.SetFlags(QVL_CONNECTION_COLDSTART_REQUEST);
  // A cold start alone logs in, within at most 100 cycles.
  for (int i = 0; i < 100 && !connect.IsLoggedIn(); ++i) Cycle();
  ASSERT_TRUE(connect.IsLoggedIn());
  ASSERT_TRUE(connect.Flags() & QVL_CONNECTION_BUS_CONNECTED);

  recorder_.Clear();
  driver_->Device()->token = 5;
  connect.SetFlags(QVL_CONNECTION_TOKEN_REQUEST);
  Cycle();
  // One cycle after the token request gives 300011, 300009 and 300005, in this order.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{300011, 300009, 300005}));
  // No bit of 0xB0 is left, and the simulated adapter now holds token 5.
  EXPECT_EQ(connect.Flags() & 0xB0, 0);
  EXPECT_EQ(adapter_->Protocol().Token(), 5);
}

TEST_F(ConnectRequests, ChecksumControlSendsOnlyWhatDiffers) {
  StateMachineConnect& connect = driver_->Connect();
  AdapterStatus last = connect.LastStatus();
  NewCommands();
  // Parameter and check repeat the adapter's last status, so only the algorithm differs.
  connect.checksumParameterRequest = last.checksumParameter;  // threshold -1: keep the adapter's
  connect.checksumCheckRequest = last.checksumCheck;
  connect.checksumAlgorithmRequest = QVL_CHECKSUM_ADDITIVE;
  connect.SetFlags(QVL_CONNECTION_CHECKSUM_REQUEST);
  Cycle();
  // Only one command goes out, for the one value that differs.
  EXPECT_EQ(NewCommands(), std::vector<uint8_t>{0xDC});
  recorder_.Clear();
  // Two further cycles give one 300060 report, and the device then holds the additive algorithm.
  Cycles(2);
  EXPECT_EQ(Count(300060), 1u);
  EXPECT_EQ(driver_->Device()->checksumAlgorithm, QVL_CHECKSUM_ADDITIVE);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A parameter read through the worker: request sent in one cycle, its echo
// and the response received in the next ones.
TEST_F(ConnectRequests, AParameterReadTakesTwoCycles) {
  StateMachineConnect& connect = driver_->Connect();
  connect.SetFlags(QVL_CONNECTION_COLDSTART_REQUEST);
  for (int i = 0; i < 100 && !connect.IsLoggedIn(); ++i) Cycle();
  ASSERT_TRUE(connect.IsLoggedIn());
  Cycles(250);  // past the drain of the start-up reads: the data pipe is idle

  AcyclicRequest request = testsupport::Request(33019, 33);
  // With no callback and context 0, the result is fetched with ReadResponse below.
  ASSERT_EQ(driver_->Acyclic().StartRequest(request, 0, nullptr), QVL_OK);
  int cycles = 0;
  // Counts cycles until the busy bit clears, capped at 100.
  while ((driver_->AcyclicCommunicationStatus() & QVL_ACYCLIC_BUSY) && cycles < 100) {
    Cycle();
    ++cycles;
  }
  int32_t delay = 0, controlByte = 0, dataCount = 0;
  EXPECT_EQ(driver_->Acyclic().ReadResponse(delay, controlByte, dataCount), QVL_OK);
  EXPECT_EQ(controlByte, 0x41);
  EXPECT_EQ(dataCount, 2);
  // The result must come within two cycles of the request; RecordProperty writes the count into
  // the test's report.
  EXPECT_LE(cycles, 2) << "cycles from the request to its result";
  RecordProperty("parameterReadCycles", cycles);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST_F(ConnectRequests, StartsInOneCycleFlushTheDataPipeOnce) {
  StateMachineConnect& connect = driver_->Connect();
  connect.SetFlags(QVL_CONNECTION_COLDSTART_REQUEST);
  for (int i = 0; i < 100 && !connect.IsLoggedIn(); ++i) Cycle();
  Cycles(250);  // reception of the start-up has drained
  NewCommands();

  // Status input and a parameter request both start before the same cycle.
  ASSERT_EQ(driver_->Test().RequestStatusInputOn(0, nullptr), QVL_OK);
  AcyclicRequest request = testsupport::Request(33019, 33);
  ASSERT_EQ(driver_->Acyclic().StartRequest(request, 0, nullptr), QVL_OK);
  Cycle();
  std::vector<uint8_t> commands = NewCommands();
  // The two starts together put a single 0x9E command in that cycle, and the status input is
  // active after it.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x9E), 1);
  EXPECT_TRUE(driver_->TestStatus() & QVL_TEST_STATUS_INPUT_ACTIVE);
}

// Once the last machine stops needing telegrams the worker skips one read,
// then reads every cycle for about 5 s, and then stops until the next start,
// which flushes the data pipe first. A stopped circular buffer ends it at once.
TEST_F(ConnectRequests, ReadingDrainsForAboutFiveSecondsAfterTheLastMachineStops) {
  struct Case {
    const char* name;
    bool stopBuffer;
  };
  for (const Case& c : {Case{"drains", false}, Case{"circular buffer stopped", true}}) {
    SCOPED_TRACE(c.name);
    // Each case first runs 250 cycles, so reading left over from earlier starts has ended.
    Cycles(250);
    int reads = 0;
    // Counts data-pipe transfers and lets each one succeed.
    adapter_->Protocol().Faults().transferFault = [&](AdapterPipe pipe, const uint8_t*) {
      if (pipe == AdapterPipe::Data) ++reads;
      return UsbResult::Ok;
    };
    auto readsInACycle = [&] {
      reads = 0;
      Cycle();
      return reads;
    };
    ASSERT_EQ(driver_->Test().RequestStatusInputOn(0, nullptr), QVL_OK);
    Cycle();
    driver_->Test().RequestStatusInputOff();
    // The cycle right after the off request still reads.
    EXPECT_GT(readsInACycle(), 0);  // still needed when this cycle read
    if (c.stopBuffer) {
      ASSERT_EQ(driver_->Device()->StopCircularBuffer(), QVL_OK);
    }
    // The next cycle reads nothing in both cases, whether because of the skipped read or the
    // stopped buffer.
    EXPECT_EQ(readsInACycle(), 0);
    if (c.stopBuffer) {
      ASSERT_EQ(driver_->Device()->StartCircularBuffer(), QVL_OK);
    } else {
      // Over 400 cycles the last read must fall between 4000 and 6100 ms after the skipped cycle,
      // that is, about five seconds.
      uint32_t drainStart = clock_.TickMs();
      uint32_t lastRead = drainStart;
      for (int i = 0; i < 400; ++i) {
        if (readsInACycle() > 0) lastRead = clock_.TickMs();
      }
      EXPECT_GT(lastRead - drainStart, 4000u);
      EXPECT_LT(lastRead - drainStart, 6100u);
    }
    // A new start after either ending sends one 0x9E command in its first cycle.
    NewCommands();
    ASSERT_EQ(driver_->Test().RequestStatusInputOn(0, nullptr), QVL_OK);
    Cycle();
    std::vector<uint8_t> commands = NewCommands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x9E), 1);
    driver_->Test().RequestStatusInputOff();
    // The status input and the hook are reset, so the next case starts from the same state.
    adapter_->Protocol().Faults().transferFault = nullptr;
  }
}

TEST_F(ConnectRequests, TeardownFailsAPendingRequestOnTheCallingThread) {
  StateMachineConnect& connect = driver_->Connect();
  connect.SetFlags(QVL_CONNECTION_COLDSTART_REQUEST);
  for (int i = 0; i < 100 && !connect.IsLoggedIn(); ++i) Cycle();
  // The flowmeter stops answering after the login, so the request started below gets no response.
  Sim().Flowmeter()->DropResponses(SimFlowmeter::kAlways);

  struct Seen {
    std::vector<int32_t> results;
    std::thread::id thread;
  } seen;
  AcyclicRequest request = testsupport::Request(33019, 33);
  ASSERT_EQ(driver_->Acyclic().StartRequest(request, reinterpret_cast<intptr_t>(&seen),
                                            [](intptr_t ctx, int32_t, const AcyclicResult* r) {
                                              auto* s = reinterpret_cast<Seen*>(ctx);
                                              s->results.push_back(r->result);
                                              s->thread = std::this_thread::get_id();
                                            }),
            QVL_OK);
  Cycles(2);
  recorder_.Clear();
  // The worker goes first, then the driver; the pending request must fail once, with its callback
  // on this thread, and the teardown's last report must be the release.
  worker_.reset();
  driver_.reset();
  EXPECT_EQ(seen.results, std::vector<int32_t>{QVL_ACYCLIC_RESPONSE_FAILED});
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  ASSERT_FALSE(Codes().empty());
  EXPECT_EQ(Codes().back(), QVL_ADAPTER_RELEASED);
}

}  // namespace
}  // namespace quorvel
