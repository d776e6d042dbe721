/*
 * Tests how a slot picks its USB adapter, first through FindListedAdapter's lookup in a descriptor
 * list by hex address or by type and USB number, then through QVL_SelectAdapter on slots loaded
 * over the simulator. The fixture loads the slots with Record as event callback and itself as
 * context, so the export's own reports land in reports_. It empties the shared lock file's
 * LockedAdapters value before and after each test. SlotAdapter reads which adapter object a slot
 * holds, and Locked reads which entries the lock file lists, both as text like "Ez0/h5", so each
 * case can compare the slot with the file. A forked child holds an entry for another process,
 * which shows the refusal across programs and the entry's seven-second life.
 */
#include "device_link/slots/AdapterSelection.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device_link/adapters/AdapterLock.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/adapters/ezusb/EzUsbInterface.h"
#include "device_link/core/LibraryPaths.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "platform/IniFile.h"
#include "tests/support/Records.h"
#include "tests/support/SimulatorFixture.h"

namespace quorvel {
namespace {

using testing::Listed;

TEST(FindListedAdapter, ByHexAddressOrByTypeAndUsbNumber) {
  // As the cases read, Listed takes type, USB number and hex address; hex address 5 is listed
  // twice, so looking it up by hex address gives 100103 and no position.
  const std::vector<AdapterDescriptor> list = {Listed(1, 0, 5), Listed(1, 3, 7), Listed(2, 0, 5), Listed(2, 1, 9)};
  // Type 0 looks the address up as a hex address, types 1 and 2 as a USB number of that type;
  // position indexes list and counts only when result is 0.
  const struct {
    int32_t type;
    int32_t address;
    EventCode result;
    size_t position;
  } cases[] = {
      {0, 7, 0, 1}, {0, 9, 0, 3}, {0, 5, 100103, 0}, {0, 4, 100100, 0}, {1, 0, 0, 0},
      {2, 0, 0, 2}, {2, 1, 0, 3}, {1, 1, 100101, 0}, {2, 9, 100101, 0}, {3, 0, 100101, 0},
  };
  for (const auto& c : cases) {
    AdapterDescriptor found{};
    EXPECT_EQ(FindListedAdapter(list, c.type, c.address, &found), c.result) << c.type << "/" << c.address;
    if (c.result == 0) {
      // Compares every byte of the descriptor, so the match must be a full copy of the listed
      // entry, not only share its address.
      EXPECT_EQ(std::memcmp(&found, &list[c.position], sizeof found), 0) << c.type << "/" << c.address;
    }
  }
}

// A clock whose time stands still: sleeping passes real time (briefly), not
// its own.
class StillClock final : public Clock {
 public:
  explicit StillClock(int64_t calendarSeconds) : seconds_(calendarSeconds) {}
  // TickMs is fixed at 1000 and Now gives a default LocalTime; nothing in this class ever changes
  // seconds_.
  uint32_t TickMs() override { return 1000; }
  int64_t CalendarSeconds() override { return seconds_; }
  LocalTime Now() override { return {}; }
  // Ignores the requested length and sleeps one millisecond of real time, so a waiting loop in the
  // child still yields while the clock stays put.
  void SleepMs(uint32_t) override { usleep(1000); }

 private:
  int64_t seconds_;
};

// One report that Record kept: the event's driver index, code and text.
struct Report {
  int32_t slot;
  int32_t code;
  std::string text;
};

class AdapterSelectionTest : public testing::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    lockFile_ = Paths().AdapterLockFilePath();
    // Every check below reads this file, so a missing path stops the test; the empty value then
    // starts each test without entries.
    ASSERT_FALSE(lockFile_.empty());
    WriteLocks("");
  }
  void TearDown() override {
    // The unload runs before the file is emptied, so whatever the release leaves in the file is
    // wiped before the next test.
    QVL_DriverUnload();
    WriteLocks("");
    SimulatorFixture::TearDown();
  }

  void Load(int32_t slots) {
    // Record gets this fixture as its context, so the reports of these slots reach reports_.
    ASSERT_EQ(QVL_DriverLoad(slots, 0, Simulator::FirmwareFolder().c_str(), &Record, reinterpret_cast<intptr_t>(this)),
              0);
  }

  void AddFx2(uint8_t hexAddress, uint8_t stored) {
    SimFx2Config config;
    config.adapter.hexAddress = hexAddress;
    // The stored USB number is not the number a selection uses: the FX2 added with 3, 2 is
    // selected below as CyUSB 1.
    config.adapter.storedUsbNumber = stored;
    Sim().AddFx2Adapter(config);
  }
  void AddEzUsb(uint8_t hexAddress) {
    SimEzUsbConfig config;
    config.adapter.hexAddress = hexAddress;
    Sim().AddEzUsbAdapter(config);
  }

  // "Ez0/h5" or "Cy1/h3" for the slot's adapter object, "" without one.
  static std::string SlotAdapter(int32_t slot) {
    std::string text;
    // WithDevice hands the slot's adapter object, or null, to the lambda; text stays empty for
    // null.
    Library().Driver(slot)->WithDevice([&](TlxDevice* device) {
      if (device == nullptr) return;
      // The class must agree with the descriptor's type and be exactly one of the two.
      bool ez = dynamic_cast<EzUsbInterface*>(device) != nullptr;
      bool cy = dynamic_cast<CyUsbInterface*>(device) != nullptr;
      // The worker may rewrite the descriptor (CyUSB open): read it under its lock.
      const AdapterDescriptor descriptor = device->Descriptor();
      EXPECT_EQ(ez, descriptor.adapterType == QVL_ADAPTER_EZUSB) << "class by type";
      EXPECT_NE(ez, cy);
      text = (ez ? "Ez" : "Cy") + std::to_string(descriptor.usbNumber) + "/h" + std::to_string(descriptor.hexAddress);
    });
    return text;
  }

  std::string Locks() { return IniFile(lockFile_).ReadString("Quorvel", "LockedAdapters", "<none>"); }
  // The adapters with entries, "Ez0/h5 Cy1/h3", whenever their workers
  // refreshed them last.
  std::string Locked() {
    std::string text;
    // Each parsed entry becomes "Ez" or "Cy" by its adapterType, followed by its USB number and
    // hex address, joined by spaces in the file's order.
    for (const auto& e : ParseAdapterLocks(Locks())) {
      text += std::string(text.empty() ? "" : " ") + (e.adapterType == QVL_ADAPTER_EZUSB ? "Ez" : "Cy") +
              std::to_string(e.usbNumber) + "/h" + std::to_string(e.hexAddress);
    }
    return text;
  }
  void WriteLocks(const std::string& value) {
    ASSERT_TRUE(IniFile(lockFile_).Write("Quorvel", "LockedAdapters", value));
  }
  std::string Entry(const char* kind, int usb, int hex, int64_t secondsAgo = 0) {
    // Builds one entry with type 1 for "Ez" and 2 otherwise, refreshed secondsAgo before the
    // fixture clock's calendar time; with secondsAgo -30 the time lies in the future.
    return FormatAdapterLocks({{usb, hex, std::string(kind) == "Ez" ? 1 : 2, clock_.CalendarSeconds() - secondsAgo}});
  }

  // The export's own reports; the slots' workers report under other sources.
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> guard(reportsLock_);
    // Takes the collected reports and leaves the list empty, so each call returns only what came
    // since the previous one.
    return std::exchange(reports_, {});
  }

  static int32_t Record(intptr_t context, const EventRecord* record) {
    auto* self = reinterpret_cast<AdapterSelectionTest*>(context);
    // Reports under other sources are dropped, and every event returns 0 whether kept or not.
    if (std::string(record->source) != "Quorvel - SelectAdapter") return 0;
    // reports_ is only touched under reportsLock_, here and in Reports().
    std::lock_guard<std::mutex> guard(self->reportsLock_);
    self->reports_.push_back({record->driverIndex, record->code, record->text});
    return 0;
  }

  std::string lockFile_;
  std::mutex reportsLock_;
  std::vector<Report> reports_;
};

TEST_F(AdapterSelectionTest, SelectsReselectsAndReleases) {
  AddEzUsb(5);
  AddFx2(3, 2);
  Load(1);
  ASSERT_EQ(QVL_ScanUSB(), 2);

  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 5, 0), 0);
  EXPECT_EQ(SlotAdapter(0), "Ez0/h5");
  EXPECT_EQ(Locked(), "Ez0/h5") << "claimed at once";

  clock_.Advance(2000);
  // Selecting another adapter on the same slot replaces the first one, both in the slot and in the
  // lock file.
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, 1, 0), 0);
  EXPECT_EQ(SlotAdapter(0), "Cy1/h3");
  EXPECT_EQ(Locked(), "Cy1/h3") << "the previous adapter's entry is gone";

  // The slot's own adapter is selected again after its release.
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 3, 0), 0);
  EXPECT_EQ(SlotAdapter(0), "Cy1/h3");

  // Address -1 releases the slot: it then holds no adapter object, and the value left in the file
  // is empty rather than missing.
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, -1, 0), 0);
  EXPECT_EQ(SlotAdapter(0), "");
  EXPECT_EQ(Locks(), "");
  // Neither the successful selections nor the release make a report under the export's source.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(AdapterSelectionTest, FailuresAndWhatTheyLeave) {
  AddFx2(5, 1);
  AddFx2(5, 2);
  AddEzUsb(7);
  Load(1);
  ASSERT_EQ(QVL_ScanUSB(), 3);
  // The range failures report texts that quote the rejected value.
  const std::string range256 = "Value 'adapterAddress': <256> is out of range";
  const std::string rangeMinus2 = "Value 'adapterAddress': <-2> is out of range";
  const struct {
    int32_t slot, type, address;
    EventCode result;
    const char* text;  // of the report; null: none
    const char* left;  // the slot's adapter afterwards, selected before as Ez0/h7
  } cases[] = {
      {1, 0, 7, 100500, nullptr, "Ez0/h7"},
      {-1, 0, 7, 100500, nullptr, "Ez0/h7"},
      {0, 0, 256, 100520, range256.c_str(), "Ez0/h7"},
      {0, 2, -2, 100520, rangeMinus2.c_str(), "Ez0/h7"},
      {0, 0, 5, 100103, "Ambiguous HEX address", ""},
      {0, 0, 9, 100100, "Unknown HEX address", ""},
      {0, 2, 5, 100101, "Unknown USB address", ""},
      {0, 1, 1, 100101, "Unknown USB address", ""},
  };
  for (const auto& c : cases) {
    // Each case starts from slot 0 holding Ez0/h7, the only EZ-USB adapter, and the next line
    // discards what that selection reported.
    ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_EZUSB, 0, 0), 0);
    Reports();
    // Only one slot is loaded, so slots 1 and -1 give 100500 without a report and keep the
    // adapter; addresses 256 and -2 give 100520 with a report and keep it too; failed lookups
    // report and leave both the slot and the file empty.
    EXPECT_EQ(QVL_SelectAdapter(c.slot, c.type, c.address, 0), c.result) << c.type << "/" << c.address;
    std::vector<Report> reports = Reports();
    if (c.text == nullptr) {
      EXPECT_TRUE(reports.empty()) << c.type << "/" << c.address;
    } else {
      ASSERT_EQ(reports.size(), 1u) << c.type << "/" << c.address;
      EXPECT_EQ(reports[0].code, c.result);
      EXPECT_EQ(reports[0].text, c.text);
    }
    // After every case, what the slot holds and what the file lists must agree.
    EXPECT_EQ(SlotAdapter(0), c.left) << c.type << "/" << c.address;
    EXPECT_EQ(Locked(), c.left) << c.type << "/" << c.address;
  }
}

TEST_F(AdapterSelectionTest, AnotherSlotHoldsItFromItsSelectionOn) {
  AddFx2(3, 1);
  AddFx2(4, 2);
  Load(3);
  ASSERT_EQ(QVL_ScanUSB(), 2);
  // Slot 0's adapter is selected, but its worker cannot open it.
  std::unique_ptr<UsbDeviceHandle> held;
  // The test opens the first FX2 it added, hex address 3, through the bus itself, so slot 0's
  // worker finds it taken.
  ASSERT_EQ(Bus().Open(Sim().Adapter(0)->Path(), &held), UsbResult::Ok);
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, 0, 0), 0);
  // The selection still succeeds, while bit 0x2 of the connection status stays clear.
  EXPECT_EQ(QVL_ConnectionStatus(0) & 0x2, 0);

  const struct {
    int32_t type, address;
    int32_t force;
    EventCode result;
  } cases[] = {
      {QVL_ADAPTER_BY_HEX_ADDRESS, 3, 0, 100102},
      {QVL_ADAPTER_CYUSB, 0, 0, 100102},
      {QVL_ADAPTER_CYUSB, 0, 1, 100102},  // forcing skips the lock file only
      {QVL_ADAPTER_BY_HEX_ADDRESS, 4, 0, 0},
  };
  for (const auto& c : cases) {
    // Slot 1 is refused with 100102 for hex 3 and for CyUSB 0, which is the same adapter, even
    // when forced, and gets hex 4; each of the three refusals reports once.
    EXPECT_EQ(QVL_SelectAdapter(1, c.type, c.address, c.force), c.result) << c.type << "/" << c.address;
  }
  std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].slot, 1);
  EXPECT_EQ(reports[0].text, "Adapter already in use");
  EXPECT_EQ(SlotAdapter(1), "Cy1/h4");

  // Free again once slot 0 lets it go.
  ASSERT_EQ(QVL_SelectAdapter(0, 0, -1, 0), 0);
  held.reset();
  EXPECT_EQ(QVL_SelectAdapter(2, QVL_ADAPTER_BY_HEX_ADDRESS, 3, 0), 0);
  EXPECT_EQ(SlotAdapter(2), "Cy0/h3");
}

TEST_F(AdapterSelectionTest, EntryOfAnotherProgramBlocksForSevenSeconds) {
  AddFx2(3, 2);
  Load(1);
  ASSERT_EQ(QVL_ScanUSB(), 1);
  const struct {
    int64_t secondsAgo;
    int32_t force;
    EventCode result;
  } cases[] = {
      {3, 0, QVL_ADAPTER_LOCKED},
      {6, 0, QVL_ADAPTER_LOCKED},
      {-30, 0, QVL_ADAPTER_LOCKED},
      {3, 1, 0},
      {3, 0x100, QVL_ADAPTER_LOCKED},  // only the low byte counts
      {7, 0, 0},
      {3600, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case releases slot 0 first, then writes an Ez entry refreshed now with the same USB
    // number and hex address, followed by a Cy entry that is secondsAgo old.
    ASSERT_EQ(QVL_SelectAdapter(0, 0, -1, 0), 0);
    WriteLocks(Entry("Ez", 1, 3) + Entry("Cy", 1, 3, c.secondsAgo));
    // Only the Cy entry blocks: entries 3 s and 6 s old, and one 30 s in the future, refuse;
    // entries 7 s and 3600 s old pass. Force 1 passes at 3 s, while 0x100 has a low byte of 0 and
    // is refused.
    EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, 1, c.force), c.result) << c.secondsAgo << "/" << c.force;
    EXPECT_EQ(SlotAdapter(0), c.result == 0 ? "Cy1/h3" : "") << c.secondsAgo;
    if (c.result != 0) {
      EXPECT_EQ(Locks(), Entry("Ez", 1, 3) + Entry("Cy", 1, 3, c.secondsAgo)) << "a refusal leaves the file alone";
    } else {
      // A success keeps the Ez entry and adds the slot's own Cy entry after it.
      EXPECT_EQ(Locked(), "Ez1/h3 Cy1/h3") << c.secondsAgo;
    }
  }
  EXPECT_TRUE(Reports().empty()) << "200101 is not reported";
}

TEST_F(AdapterSelectionTest, SecondProcessCannotSelectWhatTheFirstHolds) {
  AddFx2(1, 0xFF);
  // ready carries the child's 'y' or 'n' after its selection, and done tells the child to end.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    // The first program takes the adapter and ends without releasing it;
    // its time stands still, so its entry keeps the time of the selection.
    StillClock still(clock_.CalendarSeconds());
    SetSystemClock(&still);
    // The child loads with no callback and an empty folder, scans, and selects hex 1; any failing
    // step gives 'n'.
    bool ok = QVL_DriverLoad(1, 0, "", nullptr, 0) == 0 && QVL_ScanUSB() == 1 &&
              QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0) == 0;
    char byte = ok ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(done[0], &byte, 1);
    // _exit ends the child without running exit handlers or static destructors, so its slot is
    // never unloaded and its entry stays in the file.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  // This process runs on the same clock, which the fork copied.
  Load(1);
  ASSERT_EQ(QVL_ScanUSB(), 1);
  // Both selections name the one FX2, by hex address and as CyUSB 0, and both are refused.
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_ADAPTER_LOCKED);
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, 0, 0), QVL_ADAPTER_LOCKED);
  EXPECT_EQ(SlotAdapter(0), "");

  byte = 'x';
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  int status = 0;
  // The child has ended before the clock moves, so nothing refreshes its entry any more.
  ASSERT_EQ(waitpid(first, &status, 0), first);
  // Its entry stays behind and stops blocking 7 seconds after it was made.
  clock_.Advance(6000);
  // Six seconds after the child's selection time the entry still blocks; at seven it no longer
  // does, and this process's entry replaces it.
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, 0, 0), QVL_ADAPTER_LOCKED);
  clock_.Advance(1000);
  EXPECT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_CYUSB, 0, 0), 0);
  EXPECT_EQ(Locked(), "Cy0/h1");
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
}  // namespace quorvel
