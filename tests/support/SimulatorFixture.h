// SimulatorFixture: a test fixture with an empty simulated world on a fake
// clock, so that every time-out and every wait of the adapter layers runs in simulated
// time. Tests add the adapters they need; the library's USB layers reach
// them through the active bus (QUORVEL_USB=sim).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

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

  // Moves simulated time on and lets the hardware catch up with it.
  void Advance(uint32_t ms) {
    clock_.Advance(ms);
    Sim().CatchUp();
  }

  FakeClock clock_;
};

}  // namespace quorvel::testing
