/*
 * Simulates a flowmeter node on the bus. It answers acyclic requests from an object dictionary
 * chosen by mode, serves device memory through address and data pointer objects, reacts to
 * broadcasts such as restart, measuring on and off and error reset, and sends timed cyclic flow
 * telegrams. OnFrame and Poll build their outgoing frames under mutex_ and transmit only after
 * releasing it. Delayed output (responses when a delay is set, the end of a calibration, the end
 * of a restart) waits in the time-ordered scheduled_ queue that Poll drains. Test setters and
 * fault switches share the same mutex.
 */
#include "sim/SimFlowmeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "telegram/LittleEndian.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

constexpr uint8_t kSubSetting = 33;
constexpr uint8_t kSubMeasured = 13;
constexpr uint8_t kSubIdentity = 29;
constexpr uint8_t kUnitMetrePerSecond = 21;
constexpr uint8_t kUnitCubicMetrePerSecond = 28;
// Where the device's own broadcasts (restart progress) come from.
constexpr uint16_t kDeviceBroadcastObject = 1;
// The zero point the calibration finds, in m/s.
constexpr float kCalibratedZero = 0.00125f;

// The first value's bytes come first; these pairs fill the 8-byte objects defined below, and
// PairWithUnit fills the 9-byte ones.
std::vector<uint8_t> Pair(float first, float second) {
  std::vector<uint8_t> bytes = ObjectDictionary::FloatBytes(first);
  std::vector<uint8_t> more = ObjectDictionary::FloatBytes(second);
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

std::vector<uint8_t> PairWithUnit(float first, float second, uint8_t unit) {
  std::vector<uint8_t> bytes = Pair(first, second);
  bytes.push_back(unit);
  return bytes;
}

// Little-endian; Int32 stores the two's-complement bit pattern.
std::vector<uint8_t> Uint16(uint16_t value) {
  std::vector<uint8_t> bytes(2);
  WriteLe16(bytes.data(), value);
  return bytes;
}

std::vector<uint8_t> Int32(int32_t value) {
  std::vector<uint8_t> bytes(4);
  WriteLe32(bytes.data(), static_cast<uint32_t>(value));
  return bytes;
}

// Tick arithmetic modulo 2^32: true when `tick` has reached `due`.
bool Reached(uint32_t tick, uint32_t due) { return static_cast<int32_t>(tick - due) >= 0; }

}  // namespace

// The node number keeps 5 bits (for example 0x23 becomes 3). The first cyclic telegram falls due
// one period after power-on, and attaching last keeps frames from arriving before the objects are
// defined.
SimFlowmeter::SimFlowmeter(TlxBus& bus, uint8_t node)
    : bus_(bus), node_(node & 0x1F), powerOnTick_(bus.NowMs()), nextCyclicTick_(powerOnTick_ + cyclicPeriodMs_) {
  DefineDefaultObjects();
  DefineFirmwareObjects();
  bus_.Attach(this);
}

SimFlowmeter::~SimFlowmeter() { bus_.Detach(this); }

// The device's objects: the 65 parameters of the operator program (settings
// read-write, the rest read-only, 1102/13 a command) with the sizes the
// program reads and writes, and the identity objects of a stream header.
void SimFlowmeter::DefineDefaultObjects() {
  ObjectDictionary& d = application_;
  using enum ObjectAccess;
  // code defines a 1-byte setting, number a read-write float setting, and measured a read-only
  // float measured value.
  auto code = [&d](uint16_t objectNo, ObjectAccess access, uint8_t value) {
    d.Define(objectNo, kSubSetting, access, 1, {value});
  };
  auto number = [&d](uint16_t objectNo, float value) { d.DefineFloat(objectNo, kSubSetting, kReadWrite, value); };
  auto measured = [&d](uint16_t objectNo, float value) { d.DefineFloat(objectNo, kSubMeasured, kReadOnly, value); };

  // Sensor
  code(33175, kReadWrite, 1);
  number(33181, 0.05f);
  // A command object of size 0; reading it starts a calibration in HandleRequest.
  d.Define(kObjectCalibrationCommand, kSubMeasured, kCommand, 0);
  measured(kObjectCalibrationResult, 0.0f);
  number(33131, 0.0008f);
  code(33018, kReadWrite, 1);
  // ModelFlow uses this as the pipe diameter in metres unless 33018 is 2.
  number(33128, 0.025f);
  // When 33018 is 2, ModelFlow takes the diameter from this value in 0.1 mm steps: 250 gives 0.025
  // m, matching 33128.
  d.Define(33019, kSubSetting, kReadWrite, 2, Uint16(250));
  code(33139, kReadWrite, 1);
  number(33129, 2.5f);
  number(33130, 4.2f);
  number(33132, 62.5f);
  code(33097, kReadWrite, 2);
  code(33098, kReadWrite, 0);
  number(33150, 0.02f);
  code(33096, kReadWrite, 2);
  d.Define(42403, kSubSetting, kReadWrite, 9, PairWithUnit(-12.0f, 12.0f, kUnitMetrePerSecond));
  // ModelFlow reverses the sign of the flow when this is 1.
  code(33137, kReadWrite, 0);
  number(33162, 3.0f);
  d.Define(42406, kSubSetting, kReadWrite, 9, PairWithUnit(0.01f, 0.005f, kUnitMetrePerSecond));
  // Sensor information
  code(33110, kReadOnly, 'P');
  code(33111, kReadOnly, 'H');
  d.Define(33112, kSubSetting, kReadOnly, 4, {0xEA, 0x07, 3, 14});  // 2026-03-14
  d.DefineText(32515, kSubSetting, kReadOnly, 16, "S-2026-000123456");
  d.DefineText(33115, kSubSetting, kReadOnly, 28, "V1234567-DN25-PFA-HC4-IP67");
  d.DefineText(15244, kSubIdentity, kReadOnly, 24, "ZR4 Main Rev. 03.07.0012");
  // Outputs
  code(42099, kReadWrite, 2);
  code(10050, kReadWrite, 2);
  number(10048, 0.001f);
  number(10055, 1000.0f);
  d.Define(42425, kSubSetting, kReadWrite, 9, PairWithUnit(0.0f, 0.002f, kUnitCubicMetrePerSecond));
  code(10044, kReadWrite, 1);
  d.Define(42429, kSubSetting, kReadWrite, 8, Pair(-120.0f, 120.0f));
  d.Define(42430, kSubSetting, kReadWrite, 8, Pair(1.0f, 0.5f));
  number(10032, 0.0f);
  code(10052, kReadWrite, 0);
  number(10047, 0.5f);
  number(10065, 10000.0f);
  code(42192, kReadWrite, 41);
  number(10072, 0.001f);
  d.Define(42433, kSubSetting, kReadWrite, 9, PairWithUnit(0.0f, 0.0f, kUnitCubicMetrePerSecond));
  // Character 7 'S': the status output is fitted.
  d.DefineText(32518, kSubIdentity, kReadOnly, 10, "QV10-12S00");
  code(42497, kReadWrite, 12);
  code(38351, kReadWrite, 0);
  // Units
  code(42206, kReadWrite, 19);
  d.DefineText(32391, kSubSetting, kReadWrite, 7, "hl / s");
  number(32389, 10.0f);
  code(42202, kReadWrite, kUnitMetrePerSecond);
  code(42198, kReadWrite, 41);
  d.DefineText(32383, kSubSetting, kReadWrite, 7, "hl");
  number(32381, 10.0f);
  // Measured values; the flow velocity and the operating time are refreshed on every read.
  measured(kObjectFlowVelocity, 0.0f);
  measured(1062, 0.0123f);
  measured(1063, -0.0118f);
  measured(1068, 311.4f);
  measured(1072, 2350.0f);
  measured(1073, 62.7f);
  // kBroadcastResetErrors writes zeros to these five 4-byte status words.
  for (uint16_t statusWord = 1075; statusWord <= 1079; ++statusWord) {
    d.Define(statusWord, kSubMeasured, kReadOnly, 4);
  }
  measured(1089, 296.2f);
  measured(1090, 0.052f);
  d.DefineFloat(kObjectOperatingTime, kSubIdentity, kReadOnly, 0.0f);
  // Identity values of a stream header (CG production is 32518/29 above).
  d.DefineText(32519, kSubSetting, kReadOnly, 10, "4711020305");
  d.DefineText(32521, kSubIdentity, kReadOnly, 10, "4711020306");
  d.Define(32516, kSubIdentity, kReadOnly, 4, Int32(12345678));
}

void SimFlowmeter::OnFrame(const std::vector<uint8_t>& frame, uint32_t tickMs) {
  // Frames this device is sending come back through the bus; ignoring them keeps it from reacting
  // to its own output.
  if (bus_.CurrentSender() == this) {
    return;
  }
  TelegramRecord record;
  DecodeTelegram(frame.data(), frame.size(), record);
  std::vector<std::vector<uint8_t>> out;
  {
    // Frames are transmitted only after this lock is released, because the bus's lock must be
    // taken before mutex_, never after it.
    std::lock_guard lock(mutex_);
    if (record.type == kTelegramAcyclicRequest) {
      // Scripted traffic follows any request, even one the device ignores.
      out = std::move(afterNextRequest_);
      afterNextRequest_.clear();
    }
    if (record.valid != 0) {
      if (record.type == kTelegramAcyclicRequest) {
        HandleRequest(record, tickMs, out);
      } else if (record.type == kTelegramBroadcast) {
        HandleBroadcast(record, tickMs, out);
      }
    }
  }
  Transmit(out);
}

void SimFlowmeter::HandleRequest(const TelegramRecord& request, uint32_t tickMs,
                                 std::vector<std::vector<uint8_t>>& out) {
  if (restarting_) {
    return;
  }
  // A negative count drops every request, a positive one counts down, and 0 is off. A dropped
  // write is not stored either.
  if (dropResponses_ != 0) {
    if (dropResponses_ > 0) {
      --dropResponses_;
    }
    return;
  }
  const auto objectNo = static_cast<uint16_t>(request.objectNo);
  const auto subNo = static_cast<uint8_t>(request.subNo);
  // At most 132 data bytes are copied, whatever the count in the request says.
  const size_t dataCount = std::min<size_t>(static_cast<size_t>(request.dataCount), 132);
  const std::vector<uint8_t> data(request.raw + kAcyclicDataOffset, request.raw + kAcyclicDataOffset + dataCount);
  // The firmware and memory handlers see the request first; when one takes it, the dictionary is
  // not consulted.
  if (HandleFirmwareRequest(request, data, tickMs, out)) {
    return;
  }
  if (HandleMemoryRequest(request, data, tickMs, out)) {
    return;
  }
  const ObjectDictionary& dictionary = mode_ == FlowmeterMode::kApplication ? application_ : bootloader_;
  const DeviceObject* object = dictionary.Find(objectNo, subNo);
  if (object == nullptr) {
    // The bootloader does not know the application's objects and stays silent.
    if (mode_ == FlowmeterMode::kApplication) {
      Respond(objectNo, subNo, kResponseNotSupported, {}, tickMs, out);
    }
    return;
  }

  if (request.controlByte == kControlRead) {
    if (object->access == ObjectAccess::kCommand && objectNo == kObjectCalibrationCommand) {
      // The calibration time is rounded up to 100 ms units and sent in the delayed response.
      // Example: 250 ms gives 3 units, and with no response delay the result follows 300 ms later.
      const uint32_t units = (calibrationDelayMs_ + 99) / 100;
      Respond(objectNo, subNo, kResponseDelayed, Uint16(static_cast<uint16_t>(std::min<uint32_t>(units, 0xFFFF))),
              tickMs, out);
      // A new command restarts a calibration that is still running.
      std::erase_if(scheduled_, [](const Scheduled& s) { return s.action == Action::kCalibrationDone; });
      // isResponse is false, so a running calibration does not hold back cyclic telegrams.
      Schedule({tickMs + responseDelayMs_ + units * 100, Action::kCalibrationDone, {}, false});
      return;
    }
    // The refresh happens before the value is read, so the flow velocity and operating time match
    // the request's tick.
    RefreshLiveObjects(tickMs);
    Respond(objectNo, subNo, kResponseOk, dictionary.Find(objectNo, subNo)->value, tickMs, out);
  } else if (request.controlByte == kControlWrite) {
    // Command and read-only objects both refuse writes.
    if (object->access != ObjectAccess::kReadWrite) {
      Respond(objectNo, subNo, kResponseReadOnly, {}, tickMs, out);
    } else if (data.size() != object->value.size()) {
      Respond(objectNo, subNo, kResponseWrongLength, {}, tickMs, out);
    } else {
      (mode_ == FlowmeterMode::kApplication ? application_ : bootloader_).Store(objectNo, subNo, data);
      Respond(objectNo, subNo, kResponseOk, {}, tickMs, out);
    }
  } else {
    Respond(objectNo, subNo, kResponseBadControl, {}, tickMs, out);
  }
}

// The address and data pointer objects through which block transfers reach
// the memory; false for any other object.
bool SimFlowmeter::HandleMemoryRequest(const TelegramRecord& request, const std::vector<uint8_t>& data, uint32_t tickMs,
                                       std::vector<std::vector<uint8_t>>& out) {
  const auto objectNo = static_cast<uint16_t>(request.objectNo);
  const auto subNo = static_cast<uint8_t>(request.subNo);
  // These objects are checked before any dictionary, so they answer in bootloader mode too.
  // SetMemoryPointers can move them.
  const bool isAddress = objectNo == addressPointerObjectNo_ && subNo == addressPointerSubNo_;
  const bool isData = objectNo == dataPointerObjectNo_ && subNo == dataPointerSubNo_;
  if (!isAddress && !isData) {
    return false;
  }
  if (request.controlByte == kControlRead && isAddress) {
    Respond(objectNo, subNo, kResponseOk, Int32(static_cast<int32_t>(memoryAddress_)), tickMs, out);
  } else if (request.controlByte == kControlRead) {
    // Each data read returns kMemoryReadChunk bytes and advances the address, so successive reads
    // stream through memory.
    const std::vector<uint8_t> bytes = memory_.Read(memoryAddress_, kMemoryReadChunk);
    memoryAddress_ += kMemoryReadChunk;
    Respond(objectNo, subNo, kResponseOk, bytes, tickMs, out);
  } else if (request.controlByte != kControlWrite) {
    Respond(objectNo, subNo, kResponseBadControl, {}, tickMs, out);
  } else if (isAddress ? data.size() != 4 : data.empty() || data.size() > 128) {
    Respond(objectNo, subNo, kResponseWrongLength, {}, tickMs, out);
  } else if (isAddress) {
    memoryAddress_ = ReadLe32(data.data());
    Respond(objectNo, subNo, kResponseOk, {}, tickMs, out);
  } else {
    memory_.Write(memoryAddress_, data);
    NoteProgramWrite(memoryAddress_, data.size());
    // Advancing by the written count makes the next chunk land right after this one.
    memoryAddress_ += static_cast<uint32_t>(data.size());
    Respond(objectNo, subNo, kResponseOk, {}, tickMs, out);
  }
  return true;
}

void SimFlowmeter::Respond(uint16_t objectNo, uint8_t subNo, uint8_t control, const std::vector<uint8_t>& data,
                           uint32_t tickMs, std::vector<std::vector<uint8_t>>& out) {
  FrameOptions options;
  options.crc = useCrc_;
  // Same counting as dropResponses_: a negative count corrupts every response.
  if (corruptResponses_ != 0) {
    options.corruptChecksum = true;
    if (corruptResponses_ > 0) {
      --corruptResponses_;
    }
  }
  std::vector<uint8_t> frame =
      TelegramEncoder::Acyclic(kTelegramAcyclicResponse, node_, subNo, objectNo, control, data, options);
  // A delayed frame is built now, with the settings of this moment, and is marked as a response so
  // that Poll holds cyclic telegrams back until it has gone out.
  if (responseDelayMs_ == 0) {
    out.push_back(std::move(frame));
  } else {
    Schedule({tickMs + responseDelayMs_, Action::kSend, std::move(frame), true});
  }
}

void SimFlowmeter::HandleBroadcast(const TelegramRecord& broadcast, uint32_t tickMs,
                                   std::vector<std::vector<uint8_t>>& out) {
  // During a restart every broadcast is ignored, including a second restart request.
  if (restarting_) {
    return;
  }
  if (HandleFirmwareBroadcast(broadcast, tickMs, out)) {
    return;
  }
  switch (broadcast.controlByte) {
    case kBroadcastRequestColdstart:
      StartRestart(kBroadcastColdstartRunning, tickMs, out);
      break;
    case kBroadcastRequestWarmstart:
      StartRestart(kBroadcastWarmstartRunning, tickMs, out);
      break;
    case kBroadcastMeasuringOff:
      measuring_ = false;
      break;
    case kBroadcastMeasuringOn:
      // Only the switch from off resets the cyclic schedule, so a repeated on does not push the
      // next telegram back.
      if (!measuring_) {
        measuring_ = true;
        nextCyclicTick_ = tickMs + cyclicPeriodMs_;
      }
      break;
    case kBroadcastResetErrors:
      // The status words are cleared in the application dictionary in either mode.
      for (uint16_t statusWord = 1075; statusWord <= 1079; ++statusWord) {
        application_.Store(statusWord, kSubMeasured, std::vector<uint8_t>(4, 0));
      }
      break;
    default:
      break;
  }
}

// A restart drops what the device had still to say and silences it until it
// announces that it measures again.
void SimFlowmeter::StartRestart(uint8_t runningCode, uint32_t tickMs, std::vector<std::vector<uint8_t>>& out) {
  // The announcement goes into out rather than into the queue, so the clear below does not remove
  // it.
  out.push_back(Broadcast(runningCode, kDeviceBroadcastObject, 0, {}));
  // Pending responses and a running calibration are dropped here, so Calibrating() turns false.
  scheduled_.clear();
  restarting_ = true;
  Schedule({tickMs + restartMs_, Action::kRestartDone, {}, false});
}

void SimFlowmeter::Poll(uint32_t tickMs) {
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(mutex_);
    // The queue is ordered by due tick, so draining stops at the first entry not yet due.
    while (!scheduled_.empty() && Reached(tickMs, scheduled_.front().dueTick)) {
      Scheduled entry = std::move(scheduled_.front());
      scheduled_.pop_front();
      switch (entry.action) {
        case Action::kSend:
          out.push_back(std::move(entry.frame));
          break;
        case Action::kCalibrationDone:
          application_.StoreFloat(kObjectCalibrationResult, kSubMeasured, kCalibratedZero);
          out.push_back(
              Broadcast(kBroadcastDelayedResponse, kObjectCalibrationCommand, kSubMeasured, {kResponseOk, 0x00}));
          break;
        case Action::kRestartDone:
          restarting_ = false;
          // The end of a restart always returns to application mode and measuring, even when the
          // restart began in bootloader mode.
          mode_ = FlowmeterMode::kApplication;
          measuring_ = true;
          nextCyclicTick_ = tickMs + cyclicPeriodMs_;
          out.push_back(Broadcast(kBroadcastMeasuringOn, kDeviceBroadcastObject, 0, {}));
          break;
      }
    }
    PollFirmware(tickMs, out);
    // A period of 0 stops cyclic telegrams.
    const bool sending = mode_ == FlowmeterMode::kApplication && measuring_ && !restarting_ && cyclicPeriodMs_ > 0;
    // At most one cyclic telegram is sent per Poll, and none while a response is still scheduled.
    if (sending && Reached(tickMs, nextCyclicTick_) && !ResponseDue()) {
      FrameOptions options;
      options.crc = useCrc_;
      out.push_back(TelegramEncoder::FloatTimestamp(node_, 0, ModelFlow(tickMs), tickMs - powerOnTick_, options));
      nextCyclicTick_ += cyclicPeriodMs_;
      // Example: with a period of 100 and the next telegram due at 1000, a poll at 1350 moves it
      // to 1100, which is still past, so the next one is due at 1450.
      if (Reached(tickMs, nextCyclicTick_)) {
        // Held back for a response: go on from now rather than catch up in a burst.
        nextCyclicTick_ = tickMs + cyclicPeriodMs_;
      }
    }
  }
  Transmit(out);
}

float SimFlowmeter::FlowValue(uint32_t tickMs) const {
  std::lock_guard lock(mutex_);
  return ModelFlow(tickMs);
}

float SimFlowmeter::ModelFlow(uint32_t tickMs) const {
  // The cast keeps the elapsed time correct across a wrap of the tick counter.
  const double seconds = static_cast<uint32_t>(tickMs - powerOnTick_) / 1000.0;
  const double velocity = 2.0 + 0.5 * std::sin(2 * std::numbers::pi * seconds / 60.0) +
                          0.05 * std::sin(2 * std::numbers::pi * seconds / 7.3);
  double diameter = application_.FloatValue(33128, kSubSetting).value_or(0.025f);
  const auto selection = application_.Value(33018, kSubSetting);
  const auto tableSize = application_.Value(33019, kSubSetting);
  if (selection && (*selection)[0] == 2 && tableSize) {
    diameter = ReadLe16(tableSize->data()) * 0.0001;  // 0.1 mm steps
  }
  // Volume flow is velocity times pipe area. Example: 2 m/s and 0.025 m give 2·π·0.000625/4 ≈
  // 0.00098 m³/s.
  double flow = velocity * std::numbers::pi * diameter * diameter / 4.0;
  const auto direction = application_.Value(33137, kSubSetting);
  if (direction && (*direction)[0] == 1) {
    flow = -flow;
  }
  return static_cast<float>(flow);
}

void SimFlowmeter::RefreshLiveObjects(uint32_t tickMs) {
  const double seconds = static_cast<uint32_t>(tickMs - powerOnTick_) / 1000.0;
  // Without the 7.3 s term, this velocity differs slightly from the one ModelFlow uses for the
  // cyclic flow.
  const double velocity = 2.0 + 0.5 * std::sin(2 * std::numbers::pi * seconds / 60.0);
  application_.StoreFloat(kObjectFlowVelocity, kSubMeasured, static_cast<float>(velocity));
  // Hours in service before this power-on, plus the time since.
  application_.StoreFloat(kObjectOperatingTime, kSubIdentity, static_cast<float>(operatingSecondsBefore_ + seconds));
}

std::vector<uint8_t> SimFlowmeter::Broadcast(uint8_t code, uint16_t objectNo, uint8_t subNo,
                                             const std::vector<uint8_t>& data) const {
  FrameOptions options;
  options.crc = useCrc_;
  return TelegramEncoder::Acyclic(kTelegramBroadcast, node_, subNo, objectNo, code, data, options);
}

void SimFlowmeter::Schedule(Scheduled entry) {
  // Inserting before the first strictly later entry keeps entries with the same due tick in the
  // order they were scheduled; the difference is taken modulo 2^32.
  auto at = std::find_if(scheduled_.begin(), scheduled_.end(),
                         [&entry](const Scheduled& s) { return static_cast<int32_t>(s.dueTick - entry.dueTick) > 0; });
  scheduled_.insert(at, std::move(entry));
}

bool SimFlowmeter::ResponseDue() const {
  return std::any_of(scheduled_.begin(), scheduled_.end(), [](const Scheduled& s) { return s.isResponse; });
}

// Called without mutex_, so the bus may take its own lock.
void SimFlowmeter::Transmit(const std::vector<std::vector<uint8_t>>& frames) {
  for (const std::vector<uint8_t>& frame : frames) {
    bus_.Transmit(this, frame);
  }
}

ObjectDictionary SimFlowmeter::Dictionary() const {
  std::lock_guard lock(mutex_);
  // Returns the application dictionary by value.
  return application_;
}

void SimFlowmeter::DefineObject(uint16_t objectNo, uint8_t subNo, ObjectAccess access, std::vector<uint8_t> value) {
  std::lock_guard lock(mutex_);
  // The size is taken before value is moved from.
  const size_t size = value.size();
  application_.Define(objectNo, subNo, access, size, std::move(value));
}

void SimFlowmeter::RemoveObject(uint16_t objectNo, uint8_t subNo) {
  std::lock_guard lock(mutex_);
  application_.Remove(objectNo, subNo);
}

bool SimFlowmeter::StoreObject(uint16_t objectNo, uint8_t subNo, const std::vector<uint8_t>& value) {
  std::lock_guard lock(mutex_);
  return application_.Store(objectNo, subNo, value);
}

std::optional<std::vector<uint8_t>> SimFlowmeter::ObjectValue(uint16_t objectNo, uint8_t subNo) const {
  std::lock_guard lock(mutex_);
  return application_.Value(objectNo, subNo);
}

void SimFlowmeter::DefineBootloaderObject(uint16_t objectNo, uint8_t subNo, ObjectAccess access,
                                          std::vector<uint8_t> value) {
  std::lock_guard lock(mutex_);
  const size_t size = value.size();
  bootloader_.Define(objectNo, subNo, access, size, std::move(value));
}

void SimFlowmeter::SetCyclicPeriodMs(uint32_t periodMs) {
  const uint32_t now = bus_.NowMs();  // before our lock: the bus's lock comes first
  std::lock_guard lock(mutex_);
  cyclicPeriodMs_ = periodMs;
  // The schedule restarts from now, so the first telegram comes one full period later.
  nextCyclicTick_ = now + periodMs;
}

void SimFlowmeter::SetResponseDelayMs(uint32_t delayMs) {
  std::lock_guard lock(mutex_);
  responseDelayMs_ = delayMs;
}

void SimFlowmeter::SetCalibrationDelayMs(uint32_t delayMs) {
  std::lock_guard lock(mutex_);
  calibrationDelayMs_ = delayMs;
}

void SimFlowmeter::SetRestartMs(uint32_t restartMs) {
  std::lock_guard lock(mutex_);
  restartMs_ = restartMs;
}

void SimFlowmeter::SetUseCrc(bool useCrc) {
  std::lock_guard lock(mutex_);
  useCrc_ = useCrc;
}

void SimFlowmeter::QueueAfterNextRequest(std::vector<uint8_t> frame) {
  std::lock_guard lock(mutex_);
  afterNextRequest_.push_back(std::move(frame));
}

void SimFlowmeter::DropResponses(int32_t count) {
  std::lock_guard lock(mutex_);
  dropResponses_ = count;
}

void SimFlowmeter::CorruptResponses(int32_t count) {
  std::lock_guard lock(mutex_);
  corruptResponses_ = count;
}

void SimFlowmeter::SendStatusInput(bool on) {
  // The frame is built under the lock and transmitted after it is released, as in OnFrame.
  const std::string text = on ? "Son" : "Soff";
  std::vector<uint8_t> frame;
  {
    std::lock_guard lock(mutex_);
    frame =
        Broadcast(kBroadcastText, kObjectStatusInput, kSubStatusInput, std::vector<uint8_t>(text.begin(), text.end()));
  }
  bus_.Transmit(this, frame);
}

FlowmeterMode SimFlowmeter::Mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void SimFlowmeter::SetMode(FlowmeterMode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

bool SimFlowmeter::Measuring() const {
  std::lock_guard lock(mutex_);
  // Reports the same condition Poll uses for sending, apart from the period.
  return measuring_ && !restarting_ && mode_ == FlowmeterMode::kApplication;
}

bool SimFlowmeter::Restarting() const {
  std::lock_guard lock(mutex_);
  return restarting_;
}

bool SimFlowmeter::Calibrating() const {
  std::lock_guard lock(mutex_);
  return std::any_of(scheduled_.begin(), scheduled_.end(),
                     [](const Scheduled& s) { return s.action == Action::kCalibrationDone; });
}

DeviceMemory SimFlowmeter::Memory() const {
  std::lock_guard lock(mutex_);
  return memory_;
}

void SimFlowmeter::WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  memory_.Write(address, bytes);
  // Test writes are noted like writes through the data pointer.
  NoteProgramWrite(address, bytes.size());
}

std::vector<uint8_t> SimFlowmeter::ReadMemory(uint32_t address, size_t count) const {
  std::lock_guard lock(mutex_);
  return memory_.Read(address, count);
}

bool SimFlowmeter::HasMemoryPointers(uint16_t addressObjectNo, uint8_t addressSubNo, uint16_t dataObjectNo,
                                     uint8_t dataSubNo) const {
  std::lock_guard lock(mutex_);
  return addressObjectNo == addressPointerObjectNo_ && addressSubNo == addressPointerSubNo_ &&
         dataObjectNo == dataPointerObjectNo_ && dataSubNo == dataPointerSubNo_;
}

void SimFlowmeter::SetMemoryPointers(uint16_t addressObjectNo, uint8_t addressSubNo, uint16_t dataObjectNo,
                                     uint8_t dataSubNo) {
  std::lock_guard lock(mutex_);
  addressPointerObjectNo_ = addressObjectNo;
  addressPointerSubNo_ = addressSubNo;
  dataPointerObjectNo_ = dataObjectNo;
  dataPointerSubNo_ = dataSubNo;
}

void SimFlowmeter::InstallDatabase(const std::vector<uint8_t>& image) {
  std::lock_guard lock(mutex_);
  // An image longer than kDatabaseSize is cut to that size.
  memory_.Write(kDatabaseAddress, std::span(image.data(), std::min(image.size(), kDatabaseSize)));
}

std::vector<uint8_t> SimFlowmeter::DatabaseHeader() const {
  std::lock_guard lock(mutex_);
  return memory_.Read(kDatabaseAddress, kDatabaseHeaderSize);
}

}  // namespace quorvel
