// A callback on a slot's worker thread that tries to tear down the slots is
// refused instead of waiting for (or joining) its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "quorvel.h"
#include "sim/Simulator.h"

namespace quorvel {
namespace {

struct FromCallback {
  std::atomic<bool> done{false};
  EventCode load = 0, select = 0, selectOther = 0;
};

int32_t OnEvent(intptr_t context, const EventRecord* record) {
  auto* seen = reinterpret_cast<FromCallback*>(context);
  if (record->driverIndex != 0 || record->code != QVL_ADAPTER_SELECTED || seen->done) return 0;
  QVL_DriverUnload();  // ignored on a worker
  seen->load = QVL_DriverLoad(1, 0, "", nullptr, 0);
  seen->select = QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0);
  seen->selectOther = QVL_SelectAdapter(1, QVL_ADAPTER_CYUSB, -1, 0);  // another slot: allowed
  seen->done = true;
  return 0;
}

TEST(WorkerThread, CallbacksCannotTearDownTheirOwnWorker) {
  setenv("QUORVEL_USB", "sim", 1);
  Simulator::Instance().Clear();
  SimFx2Config config;
  config.firmwareRunning = true;
  config.adapter.hexAddress = 1;
  Simulator::Instance().AddFx2Adapter(config);

  FromCallback seen;
  ASSERT_NE(QVL_DriverLoad(2, 0, "", OnEvent, reinterpret_cast<intptr_t>(&seen)), QVL_OUT_OF_RANGE);
  ASSERT_GE(QVL_ScanUSB(), 1);
  // Forced: test programs running at the same time share the lock file.
  ASSERT_EQ(QVL_SelectAdapter(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 1), QVL_OK);
  for (int i = 0; i < 1000 && !seen.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(seen.done);
  EXPECT_EQ(seen.load, QVL_INVALID_ADAPTER_THREAD_INDEX);
  EXPECT_EQ(seen.select, QVL_INVALID_ADAPTER_THREAD_INDEX);
  EXPECT_EQ(seen.selectOther, QVL_OK);
  EXPECT_EQ(QVL_EnableVerboseMode(0), 2);  // both slots are still loaded

  QVL_DriverUnload();
  EXPECT_EQ(QVL_EnableVerboseMode(0), 0);
  Simulator::Instance().Clear();
}

}  // namespace
}  // namespace quorvel
