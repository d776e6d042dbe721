// StateMachineConnect: brings a selected adapter into service and keeps it
// there.
//
// Its first Step opens the adapter, checks (and if need be loads) its
// firmware, reads the bus token and switches adapter time stamps on. Later
// Steps carry out the setting requests of the exports, one per cycle in a
// fixed order, and token changes. The worker hands it every adapter status
// packet (EvaluateAdapterStatus), which sets the bus bits of
// ConnectionStatus and reports each change.
//
// Request fields are written by client threads before their request bit is
// set; the worker clears the bit before it sends the command.
#pragma once

#include <atomic>

#include "device_link/adapters/AdapterStatus.h"
#include "device_link/machines/AbstractStateMachine.h"

namespace quorvel {

struct AdapterLogger;

class StateMachineConnect final : public AbstractStateMachine {
 public:
  StateMachineConnect(int32_t driverIndex, std::unique_ptr<TlxDevice>& device, AdapterLogger& logger);

  EventCode Step() override;
  void AcknowledgeStart() override {}
  bool StartRequested() override { return false; }
  bool NeedsTelegrams() override { return false; }
  void Reset() override { StoreFlags(0); }

  void EvaluateAdapterStatus(const AdapterStatus& status);

  // Ready: adapter opened and firmware ready.
  bool IsReady() const { return (Flags() & 0x6) == 0x6; }
  // Usable for acyclic work: ready, logged in, no token change pending.
  bool IsLoggedIn() const { return IsReady() && (Flags() & 0xA0) == 0x20; }

  // Request fields; written by the exports before they set the request bit.
  std::atomic<uint8_t> timestampRequest{0};
  std::atomic<uint8_t> statusInputRequest{0};
  std::atomic<uint8_t> checksumCheckRequest{0};
  std::atomic<uint8_t> logoutOnErrorRequest{0};
  std::atomic<int32_t> checksumParameterRequest{0};
  std::atomic<int32_t> logoutThresholdRequest{0};
  std::atomic<int32_t> checksumAlgorithmRequest{QVL_CHECKSUM_CRC_16};

  // The adapter's settings as last taken over from a status packet. Written
  // by the worker; read by client threads field by field.
  AdapterStatus LastStatus() const;

 private:
  EventCode OpenAndCheck();
  EventCode ChangeToken();
  EventCode CarryOutRequest();
  EventCode ChecksumControl();
  void Report(EventCode code);

  AdapterLogger& logger_;
  std::atomic<int32_t> lastChecksumParameter_{0};
  std::atomic<int32_t> lastLogoutThreshold_{0};
  std::atomic<int32_t> lastChecksumAlgorithm_{0};
  std::atomic<uint8_t> lastChecksumCheck_{1};
};

}  // namespace quorvel
