#include "device_link/machines/StateMachineConnect.h"
#include "device_link/core/EventCodes.h"

#include "device_link/core/AdapterLogger.h"
#include "device_link/adapters/TlxDevice.h"

namespace quorvel {
namespace {

constexpr int32_t kOpenFailed = 0x1;
constexpr int32_t kOpened = 0x2;
constexpr int32_t kFirmwareReady = 0x4;
constexpr int32_t kFirmwareFailed = 0x8;
constexpr int32_t kOnBus = 0x10;
constexpr int32_t kLoggedIn = 0x20;
constexpr int32_t kLogoutOnError = 0x40;
constexpr int32_t kTokenRequest = 0x80;
constexpr int32_t kColdstartRequest = 0x100;
constexpr int32_t kTimestampRequest = 0x200;
constexpr int32_t kStatusInputRequest = 0x400;
constexpr int32_t kChecksumRequest = 0x800;
constexpr int32_t kLogoutModeRequest = 0x1000;
constexpr int32_t kLogoutThresholdRequest = 0x2000;
constexpr int32_t kBusBits = kOnBus | kLoggedIn | kLogoutOnError;

}  // namespace

StateMachineConnect::StateMachineConnect(int32_t driverIndex, std::unique_ptr<TlxDevice>& device,
                                         AdapterLogger& logger)
    : AbstractStateMachine(driverIndex, "Quorvel", device), logger_(logger) {}

void StateMachineConnect::Report(EventCode code) { LogMessage(logger_, code, "", "Quorvel"); }

AdapterStatus StateMachineConnect::LastStatus() const {
  AdapterStatus status;
  status.checksumParameter = lastChecksumParameter_.load();
  status.logoutThreshold = lastLogoutThreshold_.load();
  status.checksumAlgorithm = lastChecksumAlgorithm_.load();
  status.checksumCheck = lastChecksumCheck_.load();
  return status;
}

EventCode StateMachineConnect::Step() {
  TlxDevice* device = Device();
  if (!device) return QVL_OK;
  int32_t word = Flags();
  if (word == 0 || word == kOpened) return OpenAndCheck();
  if ((word & ~kBusBits) == (kTokenRequest | kOpened | kFirmwareReady)) return ChangeToken();
  return CarryOutRequest();
}

EventCode StateMachineConnect::OpenAndCheck() {
  TlxDevice& device = *Device();
  if (Flags() == 0) {
    lastChecksumParameter_ = 0;
    lastLogoutThreshold_ = 0;
    lastChecksumAlgorithm_ = 0;
    lastChecksumCheck_ = 1;
    EventCode rc = device.Open();
    if (rc != QVL_OK) {
      StoreFlags(kOpenFailed);
      return rc;
    }
    SetFlags(kOpened);
    Report(kAdapterSelected);
  }
  EventCode rc = device.CheckFirmware();
  if (rc != QVL_OK) {
    SetFlags(kFirmwareFailed);
    return rc;
  }
  device.ReadToken();
  SetFlags(kFirmwareReady);
  Report(kAdapterFirmwareReady);
  Report(kCyclicAddressSet);
  device.SetTimestamp(true);
  return QVL_OK;
}

EventCode StateMachineConnect::ChangeToken() {
  // The token write logs the adapter off the bus: report the bus bits as
  // lost, as a status packet without them would.
  EvaluateAdapterStatus(LastStatus());
  EventCode rc = Device()->WriteToken();
  ClearFlags(kTokenRequest);
  Report(kCyclicAddressSet);
  return rc;
}

EventCode StateMachineConnect::CarryOutRequest() {
  TlxDevice& device = *Device();
  int32_t word = Flags();
  if (word & kColdstartRequest) {
    ClearFlags(kColdstartRequest);
    return device.ForceColdstart();
  }
  if (word & kTimestampRequest) {
    ClearFlags(kTimestampRequest);
    return device.SetTimestamp(timestampRequest.load() != 0);
  }
  if (word & kStatusInputRequest) {
    ClearFlags(kStatusInputRequest);
    return device.SetStatusInput(statusInputRequest.load() != 0);
  }
  if (word & kLogoutModeRequest) {
    ClearFlags(kLogoutModeRequest);
    return device.SetLogoutOnTelegramError(logoutOnErrorRequest.load() != 0);
  }
  if (word & kLogoutThresholdRequest) {
    ClearFlags(kLogoutThresholdRequest);
    return device.SetLogoutThreshold(logoutThresholdRequest.load());
  }
  if (word & kChecksumRequest) {
    ClearFlags(kChecksumRequest);
    return ChecksumControl();
  }
  return QVL_OK;
}

EventCode StateMachineConnect::ChecksumControl() {
  TlxDevice& device = *Device();
  int32_t parameter = checksumParameterRequest.load();
  if (parameter != lastChecksumParameter_.load()) {
    EventCode rc = device.SetChecksumParameter(parameter);
    if (rc != QVL_OK) return rc;
  }
  uint8_t check = checksumCheckRequest.load();
  if (check != lastChecksumCheck_.load()) {
    EventCode rc = device.SetChecksumCheck(check != 0);
    if (rc != QVL_OK) return rc;
  }
  int32_t algorithm = checksumAlgorithmRequest.load();
  if (algorithm != 0) return device.SetChecksumAlgorithm(algorithm);
  return QVL_OK;
}

void StateMachineConnect::EvaluateAdapterStatus(const AdapterStatus& status) {
  int32_t word = Flags();
  if (status.onBus && !(word & kOnBus)) {
    SetFlags(kOnBus);
    Report(kConnectedToTlx);
  }
  if (status.logoutOnError && !(word & kLogoutOnError)) {
    SetFlags(kLogoutOnError);
    Report(kLogoutOnErrorEnabled);
  } else if (!status.logoutOnError && (word & kLogoutOnError)) {
    ClearFlags(kLogoutOnError);
    Report(kLogoutOnErrorDisabled);
  }
  if (status.logoutThreshold != lastLogoutThreshold_.load()) {
    lastLogoutThreshold_ = status.logoutThreshold;
    Report(kLogoutThresholdChanged);
  }
  if (status.checksumAlgorithm != lastChecksumAlgorithm_.load() ||
      status.checksumCheck != lastChecksumCheck_.load() ||
      status.checksumParameter != lastChecksumParameter_.load()) {
    lastChecksumAlgorithm_ = status.checksumAlgorithm;
    lastChecksumCheck_ = status.checksumCheck;
    lastChecksumParameter_ = status.checksumParameter;
    if (TlxDevice* device = Device()) device->checksumAlgorithm = status.checksumAlgorithm;
    Report(kChecksumSettingsChanged);
  }
  if (status.loggedIn && !(word & kLoggedIn)) {
    SetFlags(kLoggedIn);
    Report(kAdapterLoggedIn);
  } else if (!status.loggedIn && (word & kLoggedIn)) {
    ClearFlags(kLoggedIn);
    Report(kAdapterLoggedOut);
  }
  if (!status.onBus && (word & kOnBus)) {
    ClearFlags(kOnBus);
    Report(kDisconnectedFromTlx);
  }
}

}  // namespace quorvel
