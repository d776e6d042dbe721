/*
 * Brings one adapter from closed into service, then applies the exports' setting requests, one per
 * worker Step. Step picks its work from the connection status word. An empty or only-opened word
 * leads to bring-up. A token request on an opened, firmware-ready adapter leads to a token change,
 * whatever the bus bits. Any other word leads to the request handler. The last* atomics mirror the
 * adapter's settings as taken from status packets: EvaluateAdapterStatus updates them and the bus
 * bits and reports each change, and ChecksumControl compares request fields against them.
 */
#include "device_link/machines/StateMachineConnect.h"
#include "device_link/core/EventCodes.h"

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/AdapterLogger.h"

namespace quorvel {
namespace {

// Bits that status packets set and clear; Step masks them out so a token request is recognised
// whether or not the adapter is on the bus or logged in.
constexpr int32_t kBusBits = QVL_CONNECTION_BUS_CONNECTED | QVL_CONNECTION_LOGGED_IN | QVL_CONNECTION_LOGOUT_ON_ERROR;

}  // namespace

StateMachineConnect::StateMachineConnect(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger& logger)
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
  // With only ADAPTER_OPENED set, OpenAndCheck skips the open and resumes at the firmware check.
  if (word == 0 || word == QVL_CONNECTION_ADAPTER_OPENED) return OpenAndCheck();
  if ((word & ~kBusBits) ==
      (QVL_CONNECTION_TOKEN_REQUEST | QVL_CONNECTION_ADAPTER_OPENED | QVL_CONNECTION_FIRMWARE_READY))
    return ChangeToken();
  return CarryOutRequest();
}

EventCode StateMachineConnect::OpenAndCheck() {
  TlxDevice& device = *Device();
  // A fresh open restarts the mirrors at their initial values, so the first status packet reports
  // any differing checksum or threshold setting.
  if (Flags() == 0) {
    lastChecksumParameter_ = 0;
    lastLogoutThreshold_ = 0;
    lastChecksumAlgorithm_ = 0;
    lastChecksumCheck_ = 1;
    EventCode rc = device.Open();
    if (rc != QVL_OK) {
      // StoreFlags replaces the whole word, so later Steps no longer reach OpenAndCheck until the
      // word is cleared again (Reset stores 0).
      StoreFlags(QVL_CONNECTION_OPEN_FAILED);
      return rc;
    }
    SetFlags(QVL_CONNECTION_ADAPTER_OPENED);
    Report(kAdapterSelected);
  }
  EventCode rc = device.CheckFirmware();
  if (rc != QVL_OK) {
    // With FIRMWARE_FAILED added, the word no longer equals ADAPTER_OPENED, so the check is not
    // repeated on the next Step.
    SetFlags(QVL_CONNECTION_FIRMWARE_FAILED);
    return rc;
  }
  device.ReadToken();
  SetFlags(QVL_CONNECTION_FIRMWARE_READY);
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
  // The request bit goes even when the write failed, so a failed token write is not retried; its
  // code is returned to the worker.
  ClearFlags(QVL_CONNECTION_TOKEN_REQUEST);
  Report(kCyclicAddressSet);
  return rc;
}

EventCode StateMachineConnect::CarryOutRequest() {
  TlxDevice& device = *Device();
  int32_t word = Flags();
  // Only one request is served per Step, in this fixed order; the other set bits stay for the
  // following Steps.
  if (word & QVL_CONNECTION_COLDSTART_REQUEST) {
    ClearFlags(QVL_CONNECTION_COLDSTART_REQUEST);
    return device.ForceColdstart();
  }
  if (word & QVL_CONNECTION_TIMESTAMP_REQUEST) {
    ClearFlags(QVL_CONNECTION_TIMESTAMP_REQUEST);
    return device.SetTimestamp(timestampRequest.load() != 0);
  }
  if (word & QVL_CONNECTION_STATUS_INPUT_REQUEST) {
    ClearFlags(QVL_CONNECTION_STATUS_INPUT_REQUEST);
    return device.SetStatusInput(statusInputRequest.load() != 0);
  }
  if (word & QVL_CONNECTION_LOGOUT_MODE_REQUEST) {
    ClearFlags(QVL_CONNECTION_LOGOUT_MODE_REQUEST);
    return device.SetLogoutOnTelegramError(logoutOnErrorRequest.load() != 0);
  }
  if (word & QVL_CONNECTION_LOGOUT_THRESHOLD_REQUEST) {
    ClearFlags(QVL_CONNECTION_LOGOUT_THRESHOLD_REQUEST);
    return device.SetLogoutThreshold(logoutThresholdRequest.load());
  }
  if (word & QVL_CONNECTION_CHECKSUM_REQUEST) {
    ClearFlags(QVL_CONNECTION_CHECKSUM_REQUEST);
    return ChecksumControl();
  }
  return QVL_OK;
}

EventCode StateMachineConnect::ChecksumControl() {
  TlxDevice& device = *Device();
  int32_t parameter = checksumParameterRequest.load();
  // A setting equal to the one last seen in a status packet is not sent. For example, a check
  // request of 0 against a last value of 1 sends SetChecksumCheck(false). The first failing
  // command returns at once, and the request bit is already cleared, so the rest is not retried.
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
  // The algorithm is not compared: any non-zero request is sent.
  if (algorithm != 0) return device.SetChecksumAlgorithm(algorithm);
  return QVL_OK;
}

void StateMachineConnect::EvaluateAdapterStatus(const AdapterStatus& status) {
  // All tests use this one snapshot of the word. Connecting is handled first and disconnecting
  // last, so "connected" comes before "logged in" and "logged out" before "disconnected".
  int32_t word = Flags();
  if (status.onBus && !(word & QVL_CONNECTION_BUS_CONNECTED)) {
    SetFlags(QVL_CONNECTION_BUS_CONNECTED);
    Report(kConnectedToTlx);
  }
  if (status.logoutOnError && !(word & QVL_CONNECTION_LOGOUT_ON_ERROR)) {
    SetFlags(QVL_CONNECTION_LOGOUT_ON_ERROR);
    Report(kLogoutOnErrorEnabled);
  } else if (!status.logoutOnError && (word & QVL_CONNECTION_LOGOUT_ON_ERROR)) {
    ClearFlags(QVL_CONNECTION_LOGOUT_ON_ERROR);
    Report(kLogoutOnErrorDisabled);
  }
  if (status.logoutThreshold != lastLogoutThreshold_.load()) {
    lastLogoutThreshold_ = status.logoutThreshold;
    Report(kLogoutThresholdChanged);
  }
  if (status.checksumAlgorithm != lastChecksumAlgorithm_.load() || status.checksumCheck != lastChecksumCheck_.load() ||
      status.checksumParameter != lastChecksumParameter_.load()) {
    lastChecksumAlgorithm_ = status.checksumAlgorithm;
    lastChecksumCheck_ = status.checksumCheck;
    lastChecksumParameter_ = status.checksumParameter;
    // The device gets the algorithm the adapter now reports.
    if (TlxDevice* device = Device()) device->checksumAlgorithm = status.checksumAlgorithm;
    Report(kChecksumSettingsChanged);
  }
  if (status.loggedIn && !(word & QVL_CONNECTION_LOGGED_IN)) {
    SetFlags(QVL_CONNECTION_LOGGED_IN);
    Report(kAdapterLoggedIn);
  } else if (!status.loggedIn && (word & QVL_CONNECTION_LOGGED_IN)) {
    ClearFlags(QVL_CONNECTION_LOGGED_IN);
    Report(kAdapterLoggedOut);
  }
  if (!status.onBus && (word & QVL_CONNECTION_BUS_CONNECTED)) {
    ClearFlags(QVL_CONNECTION_BUS_CONNECTED);
    Report(kDisconnectedFromTlx);
  }
}

}  // namespace quorvel
