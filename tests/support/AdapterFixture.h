// A CyUSB adapter object on the simulated hardware, with the fake clock as
// the system clock: one FX2 adapter with running firmware (HEX address 7,
// USB number 0) and a flowmeter at node 21 whose cyclic telegrams are off
// unless a test switches them on. Events reported through the slot's logger
// are collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/SimulatorFixture.h"

namespace quorvel::testing {

class AdapterFixture : public SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    SimFx2Config config;
    config.firmwareRunning = true;
    config.adapter.hexAddress = 7;
    config.adapter.storedUsbNumber = 1;
    Configure(config);
    sim_ = &Sim().AddFx2Adapter(config);
    flowmeter_ = &Sim().AddFlowmeter();
    flowmeter_->SetCyclicPeriodMs(0);
    device_ = MakeDevice("");
    ASSERT_EQ(device_->Open(), 0);
    Protocol().ClearPacketLog();
  }

  void TearDown() override {
    device_.reset();
    SimulatorFixture::TearDown();
  }

  // Lets a test change the adapter before it is plugged in.
  virtual void Configure(SimFx2Config& config) { (void)config; }

  std::unique_ptr<CyUsbInterface> MakeDevice(const std::string& firmwareFolder) {
    AdapterDescriptor descriptor{};
    descriptor.usbNumber = 0;
    descriptor.hexAddress = 7;
    descriptor.adapterType = QVL_ADAPTER_CYUSB;
    descriptor.deviceIndex = 0;
    return std::make_unique<CyUsbInterface>(firmwareFolder, descriptor, logger_);
  }

  SimAdapter& Protocol() { return sim_->Protocol(); }

  // A cold start and the bus's acceptance: the adapter may send.
  void LogIn() {
    ASSERT_EQ(device_->ForceColdstart(), 0);
    Advance(Protocol().Settings().loginDelayMs + 1);
    ASSERT_TRUE(Protocol().LoggedIn());
  }

  std::vector<int32_t> EventCodes() const { return events_.Codes(); }

  EventRecorder events_;
  AdapterLogger& logger_ = events_.Logger();
  SimFx2Adapter* sim_ = nullptr;
  SimFlowmeter* flowmeter_ = nullptr;
  std::unique_ptr<CyUsbInterface> device_;
};

// The 64-byte packet that starts with `bytes`.
inline std::vector<uint8_t> Packet(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> packet(bytes);
  packet.resize(64, 0);
  return packet;
}

}  // namespace quorvel::testing
