/*
 * Builds the simulated world and keeps it in step with the clock. One recursive mutex guards the
 * USB bus, the TLX bus, the flowmeters and the adapters. The USB bus gets CatchUpLocked as its
 * catch-up function, so each USB operation first installs the default scenario if it is still
 * pending, then runs the TLX bus and every adapter up to the present tick. Add calls mark the
 * world configured, build devices on the current TlxBus, and point every adapter's protocol at the
 * first flowmeter's memory as its block target.
 */
#include "sim/Simulator.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Clock.h"
#include "sim/SimFirmwareImage.h"

namespace quorvel {

using Guard = std::lock_guard<std::recursive_mutex>;

// Block transfers reach the flowmeter's memory.
class Simulator::FlowmeterMemory final : public SimBlockTarget {
 public:
  explicit FlowmeterMemory(SimFlowmeter& flowmeter) : flowmeter_(flowmeter) {}
  // Each pointer must fit its width before the narrowing casts, so p[1] = 0x100 is rejected rather
  // than read as 0.
  bool Reachable(const std::array<uint32_t, 4>& p) override {
    return p[0] <= 0xFFFF && p[1] <= 0xFF && p[2] <= 0xFFFF && p[3] <= 0xFF &&
           flowmeter_.HasMemoryPointers(static_cast<uint16_t>(p[0]), static_cast<uint8_t>(p[1]),
                                        static_cast<uint16_t>(p[2]), static_cast<uint8_t>(p[3]));
  }
  void WriteBlock(uint32_t address, const std::vector<uint8_t>& bytes) override {
    flowmeter_.WriteMemory(address, bytes);
  }
  std::vector<uint8_t> ReadBlock(uint32_t address, size_t count) override {
    return flowmeter_.ReadMemory(address, count);
  }

 private:
  SimFlowmeter& flowmeter_;
};

// mutex_ is declared before usb_, so the lock handed to the USB bus is already constructed; the
// TLX bus starts at the clock's present tick.
Simulator::Simulator()
    : usb_(mutex_, [this] { CatchUpLocked(); }), bus_(std::make_unique<TlxBus>(SystemClock().TickMs())) {}

Simulator::~Simulator() {
  Guard guard(mutex_);
  RemoveAll();
}

Simulator& Simulator::Instance() {
  static Simulator* simulator = [] {
    auto* created = new Simulator;  // never destroyed: workers may outlive statics
    // Only the process-wide instance starts with the default scenario pending; a directly
    // constructed Simulator stays empty until devices are added.
    created->defaultPending_ = true;
    return created;
  }();
  return *simulator;
}

TlxBus& Simulator::Tlx() {
  Guard guard(mutex_);
  return *bus_;
}

// Callers hold the lock. The order matters: handles go stale first, then adapters drop their
// pointer to blockTarget_, and blockTarget_ goes before the flowmeter it refers to is destroyed.
void Simulator::RemoveAll() {
  usb_.UnplugAll();
  for (auto& adapter : adapters_) adapter->Protocol().SetBlockTarget(nullptr);
  adapters_.clear();
  blockTarget_.reset();
  flowmeters_.clear();
}

void Simulator::Reset() {
  Guard guard(mutex_);
  RemoveAll();
  // A fresh bus reads the clock again, so a fake clock installed before Reset becomes the bus's
  // starting tick; the devices that referred to the old bus were removed just before.
  bus_ = std::make_unique<TlxBus>(SystemClock().TickMs());
  defaultPending_ = true;
}

void Simulator::Clear() {
  Guard guard(mutex_);
  RemoveAll();
  bus_ = std::make_unique<TlxBus>(SystemClock().TickMs());
  defaultPending_ = false;
}

// Takes no lock; every caller already holds mutex_. Clearing the flag makes the default scenario
// install at most once per Reset.
void Simulator::Configured() { defaultPending_ = false; }

void Simulator::InstallDefaultScenario() {
  Guard guard(mutex_);
  Configured();
  SimFx2Config adapter;
  adapter.adapter.hexAddress = 1;
  AddFx2Adapter(adapter);
  AddFlowmeter(SimFlowmeter::kDefaultNode);
}

// Paths follow the adapter count: with two adapters added, the next one gets "1-3". Unplug keeps
// an adapter in the list, so a path is not handed out twice.
std::string Simulator::NextPath() { return "1-" + std::to_string(adapters_.size() + 1); }

void Simulator::UpdateBlockTargets() {
  for (auto& adapter : adapters_) adapter->Protocol().SetBlockTarget(blockTarget_.get());
}

SimFx2Adapter& Simulator::AddFx2Adapter(const SimFx2Config& config) {
  Guard guard(mutex_);
  Configured();
  // NextPath is read before push_back, so it counts only earlier adapters. Block targets are set
  // before Plug, so the adapter reaches flowmeter memory from the moment it is plugged.
  auto adapter = std::make_shared<SimFx2Adapter>(usb_, *bus_, NextPath(), config);
  adapters_.push_back(adapter);
  UpdateBlockTargets();
  adapter->Plug();
  return *adapter;
}

SimEzUsbAdapter& Simulator::AddEzUsbAdapter(const SimEzUsbConfig& config) {
  Guard guard(mutex_);
  Configured();
  auto adapter = std::make_shared<SimEzUsbAdapter>(usb_, *bus_, NextPath(), config);
  adapters_.push_back(adapter);
  UpdateBlockTargets();
  adapter->Plug();
  return *adapter;
}

SimFlowmeter& Simulator::AddFlowmeter(uint8_t node) {
  Guard guard(mutex_);
  Configured();
  flowmeters_.push_back(std::make_unique<SimFlowmeter>(*bus_, node));
  // Only the first flowmeter becomes the block target; later ones leave it unchanged.
  if (!blockTarget_) {
    blockTarget_ = std::make_unique<FlowmeterMemory>(*flowmeters_.front());
    UpdateBlockTargets();
  }
  return *flowmeters_.back();
}

std::vector<SimUsbAdapter*> Simulator::Adapters() {
  Guard guard(mutex_);
  std::vector<SimUsbAdapter*> list;
  // The pointers stay valid until Reset, Clear or destruction removes the adapters.
  for (auto& adapter : adapters_) list.push_back(adapter.get());
  return list;
}

SimUsbAdapter* Simulator::Adapter(size_t index) {
  Guard guard(mutex_);
  return index < adapters_.size() ? adapters_[index].get() : nullptr;
}

SimFlowmeter* Simulator::Flowmeter(size_t index) {
  Guard guard(mutex_);
  return index < flowmeters_.size() ? flowmeters_[index].get() : nullptr;
}

void Simulator::Unplug(SimUsbAdapter& adapter) {
  Guard guard(mutex_);
  // The world is brought to the present first, so everything that happens before now still runs
  // with the cable in its old state.
  CatchUpLocked();
  adapter.Unplug();
}

void Simulator::Replug(SimUsbAdapter& adapter) {
  Guard guard(mutex_);
  CatchUpLocked();
  adapter.Plug();
}

void Simulator::CatchUp() {
  Guard guard(mutex_);
  CatchUpLocked();
}

void Simulator::CatchUpLocked() {
  if (catchingUp_) return;  // re-entered through a device's own USB calls
  catchingUp_ = true;
  // The default scenario is installed lazily here. InstallDefaultScenario takes the recursive lock
  // again, which is allowed.
  if (defaultPending_) InstallDefaultScenario();
  // One tick is read and used for both the bus and every adapter, so they all reach the same time.
  uint32_t now = SystemClock().TickMs();
  bus_->Run(now);
  // Indexing re-reads size() on each step and does not depend on iterators that a reallocation of
  // adapters_ would invalidate.
  for (size_t i = 0; i < adapters_.size(); ++i) adapters_[i]->AdvanceTo(now);
  catchingUp_ = false;
}

std::string Simulator::FirmwareFolder() {
#ifdef QUORVEL_SIM_FIRMWARE_DIR
  // The function-local static computes the folder once per process; a failed write caches the
  // empty string.
  static const std::string folder = [] {
    namespace fs = std::filesystem;
    std::string base = QUORVEL_SIM_FIRMWARE_DIR;
    std::error_code error;
    // When both images already exist, they are reused as they are.
    if (fs::exists(fs::path(base) / "CyUSB" / "current.bin", error) &&
        fs::exists(fs::path(base) / "EzUSB" / "current.bix", error)) {
      return base;
    }
    // Written beside and renamed, so a concurrent reader never sees half a file.
    std::string staging = base + ".tmp" + std::to_string(::getpid());
    if (!SimFirmwareImage::WriteImages(staging)) return std::string();
    for (const char* name : {"CyUSB/current.bin", "EzUSB/current.bix"}) {
      fs::create_directories((fs::path(base) / name).parent_path(), error);
      // The error_code overloads report failures instead of throwing, and the result is not
      // checked here.
      fs::rename(fs::path(staging) / name, fs::path(base) / name, error);
    }
    fs::remove_all(staging, error);
    return base;
  }();
  return folder;
#else
  return std::string();
#endif
}

}  // namespace quorvel
