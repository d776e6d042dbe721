// Simulator: the simulated hardware as one world: the TLX bus, the devices on
// it and the adapters on the simulated USB, all on the library's clock.
//
// The world is lazy: every USB operation first brings it to the clock's
// present (CatchUp), so with the fake clock every test sees exact simulated
// time and the real clock gives real-time behaviour without threads. The
// adapters appear to the library only through Bus(), the backend that
// `QUORVEL_USB=sim` selects, as real adapters appear through libusb.
//
// The process-wide Instance() starts with the default scenario: one FX2
// adapter at HEX address 1 without firmware (its image reports "3.24") and a
// flowmeter at node 21. It is installed at the first use of the bus unless
// the world was configured before (Clear or an Add call). Tests configure
// more through this interface: several adapters of both kinds, faults
// (SimAdapter::Faults), unplugging. Reset returns to the default scenario;
// a test that installs a fake clock resets the world after installing it, so
// the bus starts at the fake clock's present.
//
// Thread-safe: every call takes the world's lock (Mutex()).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimEzUsbAdapter.h"
#include "sim/SimFlowmeter.h"
#include "sim/SimFx2Adapter.h"
#include "sim/SimUsbBus.h"
#include "sim/TlxBus.h"

namespace quorvel {

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The process-wide world behind `QUORVEL_USB=sim`; never destroyed.
  static Simulator& Instance();

  SimUsbBus& Bus() { return usb_; }
  TlxBus& Tlx();
  std::recursive_mutex& Mutex() { return mutex_; }

  // Removes every device; the default scenario comes back at the next use.
  void Reset();
  // Removes every device; the world stays empty until devices are added.
  void Clear();
  void InstallDefaultScenario();

  // Devices are plugged in on the paths "1-1", "1-2", ... in the order added.
  SimFx2Adapter& AddFx2Adapter(const SimFx2Config& config = {});
  SimEzUsbAdapter& AddEzUsbAdapter(const SimEzUsbConfig& config = {});
  // The first flowmeter is the device that the adapters' block transfers reach.
  SimFlowmeter& AddFlowmeter(uint8_t node = SimFlowmeter::kDefaultNode);

  std::vector<SimUsbAdapter*> Adapters();
  SimUsbAdapter* Adapter(size_t index);
  SimFlowmeter* Flowmeter(size_t index = 0);

  // Pulls the adapter's cable (it loses power and firmware) or plugs it back.
  void Unplug(SimUsbAdapter& adapter);
  void Replug(SimUsbAdapter& adapter);

  // Brings the world to the clock's present.
  void CatchUp();

  // The folder with the simulator's firmware images ("CyUSB/current.bin",
  // "EzUSB/current.bix"), written when missing; empty when it cannot be.
  static std::string FirmwareFolder();

 private:
  class FlowmeterMemory;

  void RemoveAll();
  void CatchUpLocked();
  void Configured();
  std::string NextPath();
  void UpdateBlockTargets();

  std::recursive_mutex mutex_;
  SimUsbBus usb_;
  std::unique_ptr<TlxBus> bus_;
  std::vector<std::unique_ptr<SimFlowmeter>> flowmeters_;
  std::unique_ptr<FlowmeterMemory> blockTarget_;
  std::vector<std::shared_ptr<SimUsbAdapter>> adapters_;
  bool defaultPending_ = false;
  bool catchingUp_ = false;
};

}  // namespace quorvel
