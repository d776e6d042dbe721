// SimulatorFixture: a test fixture with an empty simulated world on a fake
// clock, so that every time-out and every wait of the adapter layers runs in simulated
// time. Tests add the adapters they need; the library's USB layers reach
// them through the active bus (QUORVEL_USB=sim).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/Clock.h"
#include "sim/Simulator.h"

namespace quorvel::testing {

class SimulatorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVEL_USB", "sim", 1);  // as CTest runs the tests
    SetSystemClock(&clock_);
    Sim().Clear();
  }
  void TearDown() override {
    Sim().Clear();
    SetSystemClock(nullptr);
    Sim().Reset();
  }

  static Simulator& Sim() { return Simulator::Instance(); }
  SimUsbBus& Bus() { return Sim().Bus(); }

  // A simulated FX2 or EZ-USB adapter with this HEX address, plugged in now.
  SimFx2Adapter& AddFx2(uint8_t hexAddress, bool firmwareRunning = false, std::string version = "3.24") {
    return Sim().AddFx2Adapter(Config<SimFx2Config>(hexAddress, firmwareRunning, std::move(version)));
  }
  SimEzUsbAdapter& AddEzUsb(uint8_t hexAddress, bool firmwareRunning = false, std::string version = "2.67") {
    return Sim().AddEzUsbAdapter(Config<SimEzUsbConfig>(hexAddress, firmwareRunning, std::move(version)));
  }

  // Moves simulated time on and lets the hardware catch up with it.
  void Advance(uint32_t ms) {
    clock_.Advance(ms);
    Sim().CatchUp();
  }

  FakeClock clock_;

 private:
  template <typename AdapterConfig>
  static AdapterConfig Config(uint8_t hexAddress, bool firmwareRunning, std::string version) {
    AdapterConfig config;
    config.adapter.hexAddress = hexAddress;
    config.firmwareRunning = firmwareRunning;
    config.firmwareVersion = std::move(version);
    return config;
  }
};

}  // namespace quorvel::testing
