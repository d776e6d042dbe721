/*
 * Runs a real slot and adapter worker against a simulated FX2 adapter with a flowmeter, on a fake
 * clock, and journals the library's events and the telegram deliveries. SetUp must finish before
 * tests cycle the worker, and TearDown undoes its steps in reverse order.
 */
#include "tests/support/SlotRig.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/core/LibraryPaths.h"

namespace quorvel::test {
int32_t SlotOnSimulator::OnEvent(intptr_t context, const EventRecord* record) {
  // context is the fixture pointer that SetUp passed to LoadDrivers.
  auto& rig = *reinterpret_cast<SlotOnSimulator*>(context);
  rig.journal_.push_back({record->code, record->source, record->text});
  if (rig.onEvent_) rig.onEvent_(*record);
  return 0;
}

void Monitor::OnTelegrams(intptr_t context, int32_t driverIndex, int32_t count, const TelegramRecord* records) {
  Monitor& monitor = *reinterpret_cast<Monitor*>(context);
  // Deliveries are logged even when count is 0, so counts and driverIndexes grow by one per call
  // while records grows by count.
  monitor.counts.push_back(count);
  monitor.driverIndexes.push_back(driverIndex);
  if (count > 0) monitor.records.insert(monitor.records.end(), records, records + count);
  if (monitor.journal) monitor.journal->push_back({kDelivery, {}, {}, count});
  if (monitor.onDelivery) monitor.onDelivery(count);
}

std::vector<uint8_t> FrameOf(const TelegramRecord& record) {
  // Clamps rawLength to 0..sizeof raw, so a negative length gives an empty frame and an overlong
  // one stops at the array's end.
  size_t length = static_cast<size_t>(std::clamp<int32_t>(record.rawLength, 0, sizeof record.raw));
  return std::vector<uint8_t>(record.raw, record.raw + length);
}

bool FileOpenInProcess(const std::string& path) {
  std::error_code error;
  std::filesystem::path wanted = std::filesystem::canonical(path, error);
  // Compares the resolved path with the target of each descriptor link of this process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == wanted) return true;
  }
  return false;
}

void SlotOnSimulator::SetUp() {
  setenv("QUORVEL_USB", "sim", 1);
  SetSystemClock(&clock_);
  Paths().SetOutputPath(output_.Path());
  Sim().Clear();
  SimFx2Config config;
  config.firmwareRunning = true;
  config.adapter.hexAddress = 7;
  config.adapter.storedUsbNumber = 2;
  adapter_ = &Sim().AddFx2Adapter(config);
  flowmeter_ = &Sim().AddFlowmeter();

  // The fixture pointer goes in as context, so OnEvent can reach the journal.
  Library().LoadDrivers(1, false, Simulator::FirmwareFolder(), &OnEvent, reinterpret_cast<intptr_t>(this));
  Slot().Logger().verbose = true;
  AdapterDescriptor descriptor{};
  descriptor.usbNumber = 1;
  descriptor.hexAddress = 7;
  descriptor.adapterType = QVL_ADAPTER_CYUSB;
  Slot().InstallAdapter(std::make_unique<CyUsbInterface>(Simulator::FirmwareFolder(), descriptor, Slot().Logger()));
  worker_ = std::make_unique<AdapterWorker>(Slot());
  worker_->Start();
  // The worker has ten cycles to reach Ready; otherwise SetUp fails the test.
  ASSERT_TRUE(CycleUntil([&] { return Slot().Connect().IsReady(); }, 10));
}

void SlotOnSimulator::TearDown() {
  // The worker is destroyed before the drivers unload.
  worker_.reset();
  Library().UnloadDrivers();
  Sim().Clear();
  Paths().SetOutputPath("");
  SetSystemClock(nullptr);
}

bool SlotOnSimulator::CycleUntil(const std::function<bool()>& done, int limit) {
  // done is checked before each cycle and once after the last, so at most limit cycles run, and a
  // condition that already holds costs none.
  for (int i = 0; i < limit; ++i) {
    if (done()) return true;
    Cycle();
  }
  return done();
}

void SlotOnSimulator::LogIn() {
  ASSERT_EQ(QVL_SetToken(0, 2, 3), QVL_OK);
  ASSERT_EQ(QVL_ForceColdstart(0), QVL_OK);
  ASSERT_TRUE(CycleUntil([&] { return Slot().Connect().IsLoggedIn(); }));
}

std::vector<int32_t> SlotOnSimulator::Codes() const {
  std::vector<int32_t> codes;
  for (const JournalEntry& entry : journal_) codes.push_back(entry.code);
  return codes;
}

std::vector<JournalEntry> SlotOnSimulator::EventsWith(int32_t code) const {
  std::vector<JournalEntry> found;
  for (const JournalEntry& entry : journal_) {
    if (entry.code == code) found.push_back(entry);
  }
  return found;
}

long SlotOnSimulator::Find(int32_t code, long from) const {
  // A negative from starts at 0. Returns the first matching index at or after from, or -1 when
  // there is none.
  for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < journal_.size(); ++i) {
    if (journal_[i].code == code) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace quorvel::test
