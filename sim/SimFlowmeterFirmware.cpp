// The flowmeter's firmware download side: its software identity, the
// bootloader, the flash from the staging area and the device data a flash
// wipes. The rest of SimFlowmeter is in SimFlowmeter.cpp.
#include <algorithm>
#include <cstring>

#include "sim/SimFlowmeter.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"
#include "telegram/TelegramDecoder.h"

namespace quorvel {
namespace {

// Object number of the device-wide broadcast. Text broadcasts go out on it, and in the bootloader
// a command broadcast on it after the start vector write starts the flash.
constexpr uint16_t kDeviceBroadcastObject = 1;
constexpr uint8_t kBroadcastCommand = 1;  // restart, and the bootloader's start and stop
constexpr uint16_t kStartVectorObjectNo = 0x2324;
constexpr uint8_t kValueSubNo = 0x1D;
constexpr uint16_t kDeviceStatusObjectNo = 0x7E01;
constexpr uint8_t kDeviceStatusSubNo = 0x19;
constexpr uint16_t kStorageObjectNo = 0x7FF7;
constexpr uint16_t kCounter1ObjectNo = 0x2803;
constexpr uint16_t kCounter2ObjectNo = 0x2903;
constexpr uint16_t kProductionObjectNo = 0x7F06;  // also the CG production code of a stream header
constexpr uint16_t kSerialObjectNo = 0x7F04;
// Identity blocks are 32 bytes. Ident puts up to 8 characters of build text at kBuildOffset, so
// bytes 22 to 29 are used and 30 to 31 stay zero.
constexpr size_t kIdentSize = 32;
constexpr size_t kBuildOffset = 22;
// Size of the work area that WorkData fills at firmware_.workAddress and that LoseDeviceData
// erases after a flash.
constexpr size_t kWorkSize = 4096;
// Address in device memory of the 128 bytes that FlashFromStaging reads as the command structure.
constexpr uint32_t kCommandStructure = 0x500;
// The last 12 bytes of an image: 8 bytes of build text, a 2-byte software type at n-4 and a 2-byte
// CRC at n-2, as TakeImage reads them.
constexpr size_t kTrailerSize = 12;
constexpr size_t kMaxImage = 0x80000;
// The values LoseDeviceData zeroes after a flash and marks as unset, so their first later write
// passes whatever their access.
constexpr uint16_t kDeviceValues[] = {kObjectOperatingTime, kCounter1ObjectNo, kCounter2ObjectNo, kProductionObjectNo,
                                      kSerialObjectNo};

// Text longer than 8 characters is cut. For example, "BL-ZR4" at offset 22 fills bytes 22 to 27
// and leaves the rest zero; textOffset plus 8 must stay within 32.
std::vector<uint8_t> Ident(const std::string& text, size_t textOffset) {
  std::vector<uint8_t> bytes(kIdentSize, 0);
  std::memcpy(bytes.data() + textOffset, text.data(), std::min<size_t>(text.size(), 8));
  return bytes;
}

// A device's work area: bytes that differ from page to page.
std::vector<uint8_t> WorkData() {
  std::vector<uint8_t> bytes(kWorkSize);
  // Byte i is (i*13 + i/128 + 1) mod 256. For example, i=0 gives 1, i=1 gives 14, and i=256 gives
  // 3 rather than repeating byte 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 7) + 1);
  return bytes;
}

bool Is(const TelegramRecord& r, uint16_t objectNo, uint8_t subNo) {
  return r.objectNo == objectNo && r.subNo == subNo;
}

}  // namespace

// Called from SetFirmware, so each call resets the ROM image, the wiped-value set, the work area
// and the running build to the settings.
void SimFlowmeter::DefineFirmwareObjects() {
  using enum ObjectAccess;
  const SimFirmwareSettings& f = firmware_;
  std::vector<uint8_t> bootloader = Ident("BL-ZR4", kBuildOffset);
  // Byte 9 carries the verification mode and byte 19 the low byte of the accepted software type;
  // the other fixed bytes are constants of the bootloader identity.
  bootloader[6] = 2;
  bootloader[7] = 1;
  bootloader[8] = 7;
  bootloader[9] = f.verificationMode;
  bootloader[19] = static_cast<uint8_t>(f.acceptedSoftwareType);
  // The same bootloader identity is readable in both modes, so a host can check it before and
  // after entering the bootloader.
  application_.Define(f.bootloaderIdentObjectNo, f.bootloaderIdentSubNo, kReadOnly, kIdentSize, bootloader);
  bootloader_.Define(f.bootloaderIdentObjectNo, f.bootloaderIdentSubNo, kReadOnly, kIdentSize, bootloader);
  // Defined with size 0: HandleFirmwareRequest takes only an empty write to it, which arms the
  // restart into the flash.
  bootloader_.Define(kStartVectorObjectNo, kValueSubNo, kReadWrite, 0);
  application_.Define(kDeviceStatusObjectNo, kDeviceStatusSubNo, kReadOnly, 4, {0x01, 0x00, 0x00, 0x00});
  std::vector<uint8_t> storage(12, 0);
  // The first 4 bytes give the work address in little-endian order; the other 8 stay zero.
  WriteLe32(storage.data(), f.workAddress);
  application_.Define(kStorageObjectNo, kValueSubNo, kReadOnly, 12, storage);
  // Initial counter values, little-endian: 10000 here and 71214 below.
  application_.Define(kCounter1ObjectNo, kValueSubNo, kReadWrite, 4, {0x10, 0x27, 0x00, 0x00});
  application_.Define(kCounter2ObjectNo, kValueSubNo, kReadWrite, 4, {0x2E, 0x16, 0x01, 0x00});
  memory_.Write(f.workAddress, WorkData());
  rom_.clear();
  romBase_ = 0;
  unsetValues_.clear();
  // Defined empty, then StoreSoftwareIdent fills it, which also sets runningBuild_.
  application_.Define(f.softwareIdentObjectNo, f.softwareIdentSubNo, kReadOnly, kIdentSize, {});
  StoreSoftwareIdent(f.buildNumber);
}

// runningBuild_ keeps the whole string, while the identity object holds at most its first 8
// characters.
void SimFlowmeter::StoreSoftwareIdent(const std::string& build) {
  runningBuild_ = build;
  application_.Store(firmware_.softwareIdentObjectNo, firmware_.softwareIdentSubNo, Ident(build, kBuildOffset));
}

// Returns true when the request is consumed here (answered or deliberately left unanswered) and
// false to pass it to normal handling. The fault sets are checked first and apply to every control
// byte.
bool SimFlowmeter::HandleFirmwareRequest(const TelegramRecord& request, const std::vector<uint8_t>& data,
                                         uint32_t tickMs, std::vector<std::vector<uint8_t>>& out) {
  const SimFirmwareFaults::Object object{static_cast<uint16_t>(request.objectNo), static_cast<uint8_t>(request.subNo)};
  if (firmwareFaults_.silentObjects.contains(object)) return true;
  if (firmwareFaults_.refusedObjects.contains(object)) {
    Respond(object.first, object.second, kResponseNotSupported, {}, tickMs, out);
    return true;
  }
  if (request.controlByte != kControlWrite) return false;
  // Only an empty write in bootloader mode arms the start vector; any other write to it falls
  // through.
  if (mode_ == FlowmeterMode::kBootloader && Is(request, kStartVectorObjectNo, kValueSubNo) && data.empty()) {
    startVectorSet_ = true;
    Respond(object.first, object.second, kResponseOk, {}, tickMs, out);
    return true;
  }
  // A device value the flash wiped takes its first write whatever its access.
  const bool unset =
      mode_ == FlowmeterMode::kApplication && request.subNo == kValueSubNo && unsetValues_.contains(object.first);
  // The write must match the stored size exactly; otherwise it goes to normal handling, where the
  // access rights apply again.
  const auto current = application_.Value(object.first, object.second);
  if (!unset || !current || current->size() != data.size()) return false;
  // Erased first, so only the first write after the flash bypasses the access check.
  unsetValues_.erase(object.first);
  application_.Store(object.first, object.second, data);
  if (object.first == kObjectOperatingTime) {
    const float hours = ReadLeFloat(data.data());
    // The ticks since power-on are subtracted as unsigned 32-bit, so a wrapped tick counter still
    // gives the right difference.
    operatingSecondsBefore_ = hours - static_cast<uint32_t>(tickMs - powerOnTick_) / 1000.0;
  }
  Respond(object.first, object.second, kResponseOk, {}, tickMs, out);
  return true;
}

// Only command broadcasts are looked at. In the application only the start broadcast is consumed
// here. In the bootloader the start broadcast is ignored, the device broadcast after an armed
// start vector schedules the flash, and any other command broadcast leaves the bootloader.
bool SimFlowmeter::HandleFirmwareBroadcast(const TelegramRecord& broadcast, uint32_t tickMs,
                                           std::vector<std::vector<uint8_t>>& out) {
  if (broadcast.controlByte != kBroadcastCommand) return false;
  const bool start = broadcast.objectNo == firmware_.bootloaderStartObjectNo;
  if (mode_ == FlowmeterMode::kApplication) {
    if (!start) return false;  // the stop broadcast restarts the software like a restart
    // A negative data count gives empty text and one above 128 is cut to 128. A wrong text is
    // still consumed, so it does not fall through to a restart.
    const std::string text(reinterpret_cast<const char*>(broadcast.raw + kAcyclicDataOffset),
                           static_cast<size_t>(std::clamp(broadcast.dataCount, 0, 128)));
    if (text == firmware_.bootloaderStartText && !firmwareFaults_.ignoreBootloaderStart) EnterBootloader(tickMs);
    return true;
  }
  if (start) return true;
  if (broadcast.objectNo == kDeviceBroadcastObject && startVectorSet_) {
    // The restart into the flash: silent until it is done.
    startVectorSet_ = false;
    restarting_ = true;
    // restarting_ keeps the device silent until PollFirmware takes this event after flashMs.
    firmwareEvents_.push_back({tickMs + firmware_.flashMs, FirmwareEvent::kFlashDone});
    return true;
  }
  LeaveBootloader(tickMs, out);
  return true;
}

// Pending work, the recorded program-write range and the start vector are cleared, so nothing from
// the application survives into the bootloader session.
void SimFlowmeter::EnterBootloader(uint32_t tickMs) {
  mode_ = FlowmeterMode::kBootloader;
  restarting_ = true;
  scheduled_.clear();
  writtenRange_.reset();
  startVectorSet_ = false;
  firmwareEvents_.push_back({tickMs + firmware_.bootloaderStartMs, FirmwareEvent::kBootloaderReady});
}

void SimFlowmeter::LeaveBootloader(uint32_t tickMs, std::vector<std::vector<uint8_t>>& out) {
  if (writtenRange_) {
    const auto [first, end] = *writtenRange_;
    // An image written straight to memory is tried as ROM. For example, writes covering [0x10000,
    // 0x10100) give a 256-byte image with base 0x10000; TakeImage's CRC check decides whether it
    // is taken.
    if (end - first >= kTrailerSize && end - first <= kMaxImage) TakeImage(first, memory_.Read(first, end - first));
    writtenRange_.reset();
  }
  // With this fault the device stays silent in the bootloader state instead of restarting.
  if (firmwareFaults_.softwareDoesNotStart) return;
  StartRestart(kBroadcastColdstartRunning, tickMs, out);
}

void SimFlowmeter::PollFirmware(uint32_t tickMs, std::vector<std::vector<uint8_t>>& out) {
  // The signed difference keeps events due across tick wrap. For example, due 0xFFFFFF00 at tick
  // 0x10 gives +0x110, so the event runs.
  while (!firmwareEvents_.empty() && static_cast<int32_t>(tickMs - firmwareEvents_.front().dueTick) >= 0) {
    const FirmwareEvent event = firmwareEvents_.front().event;
    firmwareEvents_.pop_front();
    // Any event that falls due ends the silent restart period.
    restarting_ = false;
    if (event == FirmwareEvent::kBootloaderReady) {
      if (!firmwareFaults_.silentBootloaderStart) out.push_back(TextBroadcast("BOOTLDR"));
    } else {
      // A failed flash sends nothing, so the host sees no "Flashing done".
      writtenRange_.reset();
      if (!firmwareFaults_.flashFails && FlashFromStaging()) out.push_back(TextBroadcast("Flashing done"));
    }
  }
}

// The command structure at 0x500 names the image: its software type, CRC,
// offset to the staging area, end and base address, and its own CRC.
bool SimFlowmeter::FlashFromStaging() {
  // Layout as read: type at 0, fixed words 0x16 at 2 and 3 at 4, image CRC at 6, offset at 8, end
  // at 12, base at 16, and a CRC-16/XMODEM over the first 20 bytes at 20. Any failed check returns
  // false and changes nothing.
  const std::vector<uint8_t> command = memory_.Read(kCommandStructure, 128);
  if (ReadLe16(command.data() + 20) != Crc16Xmodem(20, command.data())) return false;
  if (ReadLe16(command.data()) != firmware_.acceptedSoftwareType || ReadLe16(command.data() + 2) != 0x16 ||
      ReadLe16(command.data() + 4) != 3) {
    return false;
  }
  const uint32_t offset = ReadLe32(command.data() + 8);
  const uint32_t end = ReadLe32(command.data() + 12);
  const uint32_t base = ReadLe32(command.data() + 16);
  // end <= base is tested first so end - base cannot wrap. For example, base 0x20000, end 0x20400
  // and offset 0x40000 read 1024 bytes at 0x60000.
  if (end <= base || end - base < kTrailerSize || end - base > kMaxImage) return false;
  std::vector<uint8_t> image = memory_.Read(base + offset, end - base);
  // The image trailer's CRC must equal the command's copy before TakeImage also checks it against
  // the image data.
  if (ReadLe16(image.data() + image.size() - 2) != ReadLe16(command.data() + 6)) return false;
  if (!TakeImage(base, std::move(image))) return false;
  LoseDeviceData();
  return true;
}

// Takes the image into ROM when its trailer's CRC holds.
bool SimFlowmeter::TakeImage(uint32_t base, std::vector<uint8_t> image) {
  // Both callers guarantee n >= kTrailerSize. On a CRC mismatch nothing changes.
  const size_t n = image.size();
  if (ReadLe16(image.data() + n - 2) != Crc16Xmodem(n - 2, image.data())) return false;
  firmware_.softwareType = ReadLe16(image.data() + n - 4);
  // The 8 bytes before the type become the build, zero bytes included.
  StoreSoftwareIdent(std::string(image.begin() + static_cast<std::ptrdiff_t>(n - kTrailerSize),
                                 image.begin() + static_cast<std::ptrdiff_t>(n - 4)));
  rom_ = std::move(image);
  romBase_ = base;
  return true;
}

// A new main software starts with the values and work area it does not know
// cleared; the download puts them back.
void SimFlowmeter::LoseDeviceData() {
  // Only values the application table defines are zeroed, at their own size, so the restoring
  // write must have that size.
  for (uint16_t objectNo : kDeviceValues) {
    if (auto value = application_.Value(objectNo, kValueSubNo)) {
      application_.Store(objectNo, kValueSubNo, std::vector<uint8_t>(value->size(), 0));
      unsetValues_.insert(objectNo);
    }
  }
  operatingSecondsBefore_ = 0;
  // The work area becomes erased bytes, and operating time restarts from zero above.
  memory_.Write(firmware_.workAddress, std::vector<uint8_t>(kWorkSize, DeviceMemory::kErased));
}

// Writes are tracked only in the bootloader, as one span from the lowest start to the highest end.
// Gaps count: writes [0x1000, 0x1100) and [0x1200, 0x1210) give [0x1000, 0x1210).
void SimFlowmeter::NoteProgramWrite(uint32_t address, size_t count) {
  if (mode_ != FlowmeterMode::kBootloader || count == 0) return;
  const uint32_t end = address + static_cast<uint32_t>(count);
  if (!writtenRange_) {
    writtenRange_ = {address, end};
  } else {
    writtenRange_ = {std::min(writtenRange_->first, address), std::max(writtenRange_->second, end)};
  }
}

std::vector<uint8_t> SimFlowmeter::TextBroadcast(const std::string& text) const {
  // The text goes out without a terminator on the device object, sub number 0.
  return Broadcast(kBroadcastText, kDeviceBroadcastObject, 0, std::vector<uint8_t>(text.begin(), text.end()));
}

// ---- the test interface --------------------------------------------------------

void SimFlowmeter::SetFirmware(const SimFirmwareSettings& settings) {
  // Redefining under the lock also resets ROM, work area, wiped values and the build.
  std::lock_guard lock(mutex_);
  firmware_ = settings;
  DefineFirmwareObjects();
}

SimFirmwareSettings SimFlowmeter::Firmware() const {
  std::lock_guard lock(mutex_);
  return firmware_;
}

void SimFlowmeter::SetFirmwareFaults(const SimFirmwareFaults& faults) {
  std::lock_guard lock(mutex_);
  firmwareFaults_ = faults;
}

std::string SimFlowmeter::RunningBuild() const {
  std::lock_guard lock(mutex_);
  return runningBuild_;
}

std::vector<uint8_t> SimFlowmeter::RomImage() const {
  std::lock_guard lock(mutex_);
  return rom_;
}

uint32_t SimFlowmeter::RomBase() const {
  std::lock_guard lock(mutex_);
  return romBase_;
}

}  // namespace quorvel
