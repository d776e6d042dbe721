// UmockdevBed: the simulated adapters as the Linux kernel shows USB devices
// to libusb-1.0, on a umockdev test bed, so that the library's libusb backend
// runs unchanged against the simulated hardware.
//
// A bed mirrors the simulator's USB (Simulator::Bus()): every plugged device
// becomes a device of the test bed, with the sysfs attributes and descriptors
// libusb reads, built from the device model, and a usbfs node whose ioctls
// are answered by the same device model through the simulated bus's handles:
// claim and release (a release puts interface 0 back to alternate setting 0,
// as the kernel does when usbfs lets go of it), kernel driver detach and
// reattach, set interface, control and bulk URBs, discard and reap (without
// waiting, as libusb reaps). Control URBs carry vendor requests; any other
// request stalls. Like usbfs, a URB or a set interface claims interface 0
// when the file has not.
//
// A device that leaves the simulated bus (pulled, or re-enumerating after a
// firmware load) leaves the test bed with a "remove" event: its URBs in flight
// end with -ESHUTDOWN, as the kernel ends them, and its open files answer
// ENODEV. A device that arrives is configured (alternate setting 0, as the
// kernel's enumeration leaves it), numbered with the next device number of
// its bus and announced with an "add" event, which libusb's hotplug monitor
// takes in at its next device list.
//
// Time: a URB the device does not answer yet (the model gives Timeout) stays
// in flight and is tried again every couple of milliseconds and once more
// when libusb discards it at its own (real-time) time-out. The simulator may
// run on the real clock or on a fake clock that the test advances.
//
// Threads and lifetime: the process needs umockdev's preload library
// (LD_PRELOAD; CTest runs the programs so). One umockdev test bed serves the
// whole process, since libusb's context, which watches it, lives as long;
// its folder goes at exit. A UmockdevBed mirrors the world from construction
// to destruction (tests make one at a time); ioctls are answered on umockdev's
// worker thread and the mirror runs on a thread of the bed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/Simulator.h"

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace quorvel::testing {

class UmockdevBed {
 public:
  // Whether umockdev's preload library is in this process; without it libusb
  // sees the machine's own USB.
  static bool Preloaded();

  explicit UmockdevBed(Simulator& world);
  ~UmockdevBed();
  UmockdevBed(const UmockdevBed&) = delete;
  UmockdevBed& operator=(const UmockdevBed&) = delete;

  // Brings the test bed to the simulated bus's present at once (the bed's
  // thread does so every couple of milliseconds).
  void Sync();

  // The device number the device on `path` has now; 0 when none is there.
  int DeviceNumber(const std::string& path);
  // Binds interface 0 of the device on `path` to a kernel driver, as one that
  // matched the device would be.
  void BindKernelDriver(const std::string& path, const std::string& driver);
  // The driver interface 0 is bound to: the kernel driver, "usbfs" while a
  // program has claimed it, "" when none.
  std::string InterfaceDriver(const std::string& path);
  // URBs in flight that the host has discarded so far (libusb does at its
  // time-out). It counts before the device's last try, so a device's fault
  // switch may look at it to answer just as libusb gives up.
  int Discards() const { return discards_.load(); }

  // Called by the test bed's ioctl handler on umockdev's worker thread.
  void Answer(UMockdevIoctlClient* client);
  void Forget(UMockdevIoctlClient* client);

 private:
  struct Device;
  struct Urb;
  struct Client;

  void Run();
  void RetryInFlight();
  std::shared_ptr<Device> Find(const std::string& path);
  Client* ClientOf(UMockdevIoctlClient* client);
  void Leave(Device& device);
  void Release(Client& client);
  int Claim(Client& client);
  int Submit(Client& client, UMockdevIoctlData* argument);
  void Reap(Client& client, UMockdevIoctlClient* ioctl, UMockdevIoctlData* argument);
  int Discard(Client& client, UMockdevIoctlData* argument);
  int SetInterface(Client& client, UMockdevIoctlData* argument);
  int DisconnectClaim(Client& client, UMockdevIoctlData* argument);
  int DriverIoctl(Client& client, UMockdevIoctlData* argument);
  int GetDriver(Client& client, UMockdevIoctlData* argument);
  bool Attempt(Client& client, Urb& urb, bool firstTime, int* status);
  std::string DriverOf(const Device& device) const;

  Simulator& world_;
  std::mutex syncing_;  // one mirror pass at a time
  std::mutex mutex_;    // devices and clients; taken before the world's lock
  std::vector<std::shared_ptr<Device>> devices_;
  std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> clients_;
  std::atomic<int> discards_{0};
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel::testing
