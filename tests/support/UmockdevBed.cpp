/*
 * Makes the simulator's USB devices look like Linux usbfs devices on one umockdev test bed shared
 * by the whole process. Sync copies the simulated bus's connections into Device entries, which
 * Appear announces and Disappear withdraws; the bed's own thread runs Sync and RetryInFlight in a
 * loop. ioctls on a device node reach OnIoctl on umockdev's worker thread, which passes them to
 * the current bed's Answer under g_dispatch; Answer finds the open file's Client through ClientOf
 * and dispatches the request. URBs go through Attempt: answered ones move to the Client's reapable
 * queue, while ones the model times out on stay in inFlight until they are retried or discarded.
 * mutex_ guards devices and clients across both threads.
 */
#include "tests/support/UmockdevBed.h"

#include <dlfcn.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>

#include "usb/UsbPath.h"

#ifdef __SANITIZE_ADDRESS__
// umockdev's preload library comes before AddressSanitizer's runtime; it
// only wraps file and device calls, which the runtime still sees.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
#endif

namespace quorvel::testing {
namespace {

// Device numbers run from kRootHubNumber + 1 to kLastDeviceNumber and then wrap; see
// NextDeviceNumber.
constexpr int kRootHubNumber = 1;
constexpr int kLastDeviceNumber = 127;

// Lets DataRef drop umockdev's reference on every return path, so each resolved block is released
// whether the ioctl succeeds or fails early.
struct DataUnref {
  void operator()(UMockdevIoctlData* data) const { umockdev_ioctl_data_unref(data); }
};
using DataRef = std::unique_ptr<UMockdevIoctlData, DataUnref>;

// `length` bytes of the client's memory that `parent` points to at `offset`,
// copied here; written back when the ioctl completes.
DataRef Resolve(UMockdevIoctlData* parent, size_t offset, size_t length) {
  // With a null error argument, a failed resolve gives an empty DataRef; callers test for it and
  // answer -EFAULT.
  return DataRef(umockdev_ioctl_data_resolve(parent, offset, length, nullptr));
}

// Typed view of a resolved block, or nullptr when resolving failed or the block is shorter than T;
// for example, a 2-byte block viewed as uint32_t gives nullptr.
template <typename T>
T* Fields(const DataRef& data) {
  return data && static_cast<size_t>(data->data_len) >= sizeof(T) ? reinterpret_cast<T*>(data->data) : nullptr;
}

// A negative errno fails the ioctl with -1 and the positive errno; for example, -ENODEV completes
// as -1 with ENODEV. Any other value is returned as is, such as USB_SPEED_FULL.
void Complete(UMockdevIoctlClient* client, int result) {
  if (result < 0) {
    umockdev_ioctl_client_complete(client, -1, -result);
  } else {
    umockdev_ioctl_client_complete(client, result, 0);
  }
}

// The kernel's URB status for what the simulated device did.
int UrbStatus(UsbResult result) {
  // Timeout never gets here, because Attempt returns before mapping it. Every result not listed
  // becomes -EPROTO.
  switch (result) {
    case UsbResult::Ok:
      return 0;
    case UsbResult::Pipe:
      return -EPIPE;
    case UsbResult::NoDevice:
      return -ESHUTDOWN;
    default:
      return -EPROTO;
  }
}

// ---- the process's test bed -------------------------------------------------

std::recursive_mutex g_dispatch;  // held while a bed answers, so it never goes away mid-answer
// The one bed whose Answer receives ioctls. The constructor sets it and the destructor clears it,
// both under g_dispatch.
UmockdevBed* g_current = nullptr;

// Handles every ioctl on every attached node; returning TRUE marks the ioctl as handled. When no
// bed exists, every request fails with ENODEV.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  std::lock_guard<std::recursive_mutex> guard(g_dispatch);
  if (g_current != nullptr) {
    g_current->Answer(client);
  } else {
    Complete(client, -ENODEV);
  }
  return TRUE;
}

// Weak-reference callback set up in ClientOf; it runs when umockdev drops the client object of a
// closed file, so the bed can drop that file's Client and its claim.
void OnClientFinalized(gpointer, GObject* client) {
  std::lock_guard<std::recursive_mutex> guard(g_dispatch);
  if (g_current != nullptr) g_current->Forget(reinterpret_cast<UMockdevIoctlClient*>(client));
}

// State kept for the whole process. nextNumber keeps counting across beds, one counter per bus.
struct Testbed {
  UMockdevTestbed* bed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::string root;
  std::map<int, int> nextNumber;  // per bus
};

// Built once, on the first call. The atexit handler calls back into this function to find the root
// folder, then deletes it and ignores any errors.
Testbed& TheTestbed() {
  static Testbed* testbed = [] {
    auto* created = new Testbed;  // never destroyed: libusb's context watches it to the end
    created->bed = umockdev_testbed_new();
    created->handler = umockdev_ioctl_base_new();
    g_signal_connect(created->handler, "handle-ioctl", G_CALLBACK(OnIoctl), nullptr);
    gchar* root = umockdev_testbed_get_root_dir(created->bed);
    created->root = root;
    g_free(root);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TheTestbed().root, ignored);
    });
    return created;
  }();
  return *testbed;
}

int NextDeviceNumber(int bus) {
  // try_emplace starts an unseen bus at kRootHubNumber + 1 (2) and leaves the counter of a known
  // bus alone.
  int& next = TheTestbed().nextNumber.try_emplace(bus, kRootHubNumber + 1).first->second;
  int number = next;
  // After 127 the counter wraps, so numbers run 2, 3, …, 127, 2.
  next = next == kLastDeviceNumber ? kRootHubNumber + 1 : next + 1;
  return number;
}

// Low byte first, as USB descriptors store 16-bit fields: 0x1234 appends 0x34 and then 0x12.
void AddLittleEndian(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// The device descriptor and the one configuration with interface 0 in each
// alternate setting: vendor-specific classes, bulk endpoints, full speed.
std::vector<uint8_t> Descriptors(uint16_t vendorId, uint16_t productId,
                                 const std::vector<std::vector<UsbEndpoint>>& settings) {
  // The device descriptor starts with bcdUSB 0x0200 in little-endian order, vendor-specific class,
  // subclass and protocol (0xFF), and a 64-byte endpoint-0 packet size.
  std::vector<uint8_t> bytes = {USB_DT_DEVICE_SIZE, USB_DT_DEVICE, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64};
  AddLittleEndian(bytes, vendorId);
  AddLittleEndian(bytes, productId);
  // bcdDevice 0x0001, no string indexes, one configuration.
  bytes.insert(bytes.end(), {0x01, 0x00, 0, 0, 0, 1});
  // wTotalLength counts the configuration header plus each setting's interface descriptor and
  // endpoints; for example, two settings with two endpoints each give 9 + 2 × (9 + 2 × 7) = 55.
  size_t total = USB_DT_CONFIG_SIZE;
  for (const auto& endpoints : settings) total += USB_DT_INTERFACE_SIZE + USB_DT_ENDPOINT_SIZE * endpoints.size();
  bytes.insert(bytes.end(), {USB_DT_CONFIG_SIZE, USB_DT_CONFIG});
  AddLittleEndian(bytes, static_cast<uint16_t>(total));
  // One interface, configuration value 1, no string, bus-powered attribute bit, and bMaxPower 50
  // in 2 mA units.
  bytes.insert(bytes.end(), {1, 1, 0, 0x80, 50});
  for (size_t alternate = 0; alternate < settings.size(); ++alternate) {
    // Interface number 0, this alternate setting, its endpoint count, vendor-specific classes, no
    // string.
    bytes.insert(bytes.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, static_cast<uint8_t>(alternate),
                               static_cast<uint8_t>(settings[alternate].size()), 0xFF, 0xFF, 0xFF, 0});
    for (const UsbEndpoint& endpoint : settings[alternate]) {
      // The endpoint address, attributes and max packet size come from the model; the polling
      // interval is 0.
      bytes.insert(bytes.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, endpoint.address, endpoint.attributes});
      AddLittleEndian(bytes, endpoint.maxPacketSize);
      bytes.push_back(0);
    }
  }
  return bytes;
}

// Writes into a 64-char buffer and truncates anything longer. b defaults to 0 and is ignored by
// formats with a single conversion.
std::string Format(const char* format, int a, int b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

// ---- the bed's view of devices and open files --------------------------------

struct UmockdevBed::Device {
  // The simulated bus path; Find matches on it and the bus's Open takes it.
  std::string path;
  // The id of the SimUsbBus connection. The device lasts only while a connection with this id is
  // listed, so a re-enumerated device comes back as a new Device.
  uint64_t connection = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::vector<std::vector<UsbEndpoint>> settings;
  int bus = 0;
  int number = 0;
  std::string node;     // "/dev/bus/usb/BBB/DDD"
  std::string sysPath;  // "/sys/devices/usbB/<path>"
  // Set by Leave; after that, Answer refuses everything except reaping.
  bool gone = false;
  // The file whose handle holds interface 0; while it is set, DriverOf reports "usbfs".
  Client* claimedBy = nullptr;
  std::string kernelDriver;  // the kernel driver that matched it, if any
  // kernelDriver is kept after an unbind, so that USBDEVFS_CONNECT can bind it again.
  bool kernelDriverBound = false;

  // The test bed's description: properties, sysfs attributes, descriptors.
  std::string Text() const {
    // P: takes the path below /sys and N: the node below /dev/, hence the cut prefixes:
    // "/sys/devices/usb3/…" becomes "/devices/usb3/…".
    std::string text = "P: " + sysPath.substr(4) + "\nN: " + node.substr(5) + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\n";
    text += Format("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", bus, number);
    // Each attribute value carries an escaped newline, as sysfs attribute files end in one.
    text += Format("A: busnum=%d\\n\nA: devnum=%d\\n\n", bus, number);
    text += Format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", vendorId, productId);
    // A speed of 12 Mbit/s is full speed, matching GET_SPEED and the 64-byte endpoint-0 size.
    text += "A: speed=12\\n\nA: bConfigurationValue=1\\n\nH: descriptors=";
    // The descriptors go in as hex pairs, two characters per byte.
    for (uint8_t byte : Descriptors(vendorId, productId, settings)) text += Format("%02x", byte);
    return text + "\n";
  }

  void Appear() const {
    Testbed& testbed = TheTestbed();
    // The ioctl handler is attached to the node before the device is added and announced.
    umockdev_testbed_attach_ioctl(testbed.bed, node.c_str(), testbed.handler, nullptr);
    umockdev_testbed_add_from_string(testbed.bed, Text().c_str(), nullptr);
    umockdev_testbed_uevent(testbed.bed, sysPath.c_str(), "add");
  }

  void Disappear() const {
    // The event first: umockdev builds it from the device's sysfs entry.
    Testbed& testbed = TheTestbed();
    umockdev_testbed_uevent(testbed.bed, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed.bed, sysPath.c_str());
    std::error_code ignored;  // the test bed leaves the node behind
    // The node sits below the test bed's root folder, so the root is prefixed to it.
    std::filesystem::remove(testbed.root + node, ignored);
  }
};

// A submitted URB; it lives in a Client's inFlight queue and then its reapable queue, until Reap
// hands it back.
struct UmockdevBed::Urb {
  DataRef data;  // the client's usbdevfs_urb, its buffer resolved below it

  // Unchecked view of the urb; Submit checked the block's size before any Urb was queued.
  usbdevfs_urb& Fields() { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
};

// One open device file, as usbfs keeps it.
struct UmockdevBed::Client {
  std::shared_ptr<Device> device;           // null: no device behind its node
  std::unique_ptr<UsbDeviceHandle> handle;  // interface 0, claimed through the simulated bus
  // Submitted URBs the model has not answered yet, oldest first; RetryInFlight tries them again.
  std::deque<Urb> inFlight;
  // Finished URBs, which Reap hands out first in, first out.
  std::deque<Urb> reapable;

  void Finish(Urb urb, int status) {
    // The status goes into the resolved copy of the client's urb, which Reap later points the
    // caller at.
    urb.Fields().status = status;
    reapable.push_back(std::move(urb));
  }
};

// ---- construction and the mirror ------------------------------------------------

bool UmockdevBed::Preloaded() { return dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr; }

// The shared test bed is created first. g_current is set before the first Sync, so ioctls on the
// nodes that Sync announces already reach this bed. The thread starts last.
UmockdevBed::UmockdevBed(Simulator& world) : world_(world) {
  TheTestbed();
  {
    std::lock_guard<std::recursive_mutex> guard(g_dispatch);
    g_current = this;
  }
  Sync();
  thread_ = std::thread([this] { Run(); });
}

// The thread is stopped and joined first, so no Sync or RetryInFlight runs during teardown.
// Clearing g_current then makes new ioctls fail with ENODEV.
UmockdevBed::~UmockdevBed() {
  {
    std::lock_guard<std::mutex> guard(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  thread_.join();
  {
    std::lock_guard<std::recursive_mutex> guard(g_dispatch);
    g_current = nullptr;
  }
  // Holds the devices past devices_.clear(), so that Disappear can run after mutex_ is released,
  // as it does in Sync.
  std::vector<std::shared_ptr<Device>> left;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& device : devices_) {
      Leave(*device);
      left.push_back(device);
    }
    clients_.clear();
    devices_.clear();
  }
  for (auto& device : left) device->Disappear();
}

// stopMutex_ is dropped during each pass, so the destructor can set stopping_ without waiting a
// whole pass; wait_for wakes early on notify_all.
void UmockdevBed::Run() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopping_) {
    lock.unlock();
    Sync();
    RetryInFlight();
    lock.lock();
    stopSignal_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stopping_; });
  }
}

// Runs in two phases. Under mutex_, it drops devices whose connection ids are gone and adds a
// device for each new connection; after releasing mutex_, it announces the changes.
void UmockdevBed::Sync() {
  std::lock_guard<std::mutex> syncing(syncing_);
  // The connections are read before mutex_ is taken.
  std::vector<SimUsbBus::Connection> connections = world_.Bus().Connections();
  std::vector<std::shared_ptr<Device>> left;
  std::vector<std::shared_ptr<Device>> arrived;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A device whose connection id is missing is ended with Leave and then removed from devices_.
    std::erase_if(devices_, [&](const std::shared_ptr<Device>& device) {
      bool stays = std::any_of(connections.begin(), connections.end(),
                               [&](const SimUsbBus::Connection& c) { return c.id == device->connection; });
      if (!stays) {
        Leave(*device);
        left.push_back(device);
      }
      return !stays;
    });
    for (const SimUsbBus::Connection& c : connections) {
      bool known = std::any_of(devices_.begin(), devices_.end(),
                               [&](const std::shared_ptr<Device>& device) { return device->connection == c.id; });
      std::vector<int> numbers;
      // Connections already known, or with a path ParseUsbPath rejects, are skipped; numbers[0] is
      // the bus. For example, bus 3 gives the node "/dev/bus/usb/003/002" and the sysfs path
      // "/sys/devices/usb3/<path>".
      if (known || !ParseUsbPath(c.path, &numbers)) continue;
      auto device = std::make_shared<Device>();
      device->path = c.path;
      device->connection = c.id;
      device->vendorId = c.vendorId;
      device->productId = c.productId;
      device->settings = c.alternateSettings;
      device->bus = numbers[0];
      device->number = NextDeviceNumber(device->bus);
      device->node = Format("/dev/bus/usb/%03d/%03d", device->bus, device->number);
      device->sysPath = Format("/sys/devices/usb%d/", device->bus) + c.path;
      devices_.push_back(device);
      arrived.push_back(device);
    }
  }
  // Removals are announced before arrivals.
  for (auto& device : left) device->Disappear();
  for (auto& device : arrived) {
    // A handle is opened only to select alternate setting 0 and is closed again before the device
    // appears; if Open fails, the device is announced anyway.
    std::unique_ptr<UsbDeviceHandle> configuring;
    if (world_.Bus().Open(device->path, device->connection, &configuring) == UsbResult::Ok) {
      configuring->SetAlternateSetting(0, 0);
    }
    configuring.reset();
    device->Appear();
  }
}

// Called with mutex_ held.
void UmockdevBed::Leave(Device& device) {
  // Every URB in flight on the device's files ends with -ESHUTDOWN and becomes reapable. The
  // handles are dropped, so later Attempts see no handle. The clients stay in clients_ until their
  // files close.
  device.gone = true;
  device.claimedBy = nullptr;
  for (auto& [key, client] : clients_) {
    if (client->device.get() != &device) continue;
    while (!client->inFlight.empty()) {
      client->Finish(std::move(client->inFlight.front()), -ESHUTDOWN);
      client->inFlight.pop_front();
    }
    client->handle.reset();
  }
}

// Retries every client's unanswered URBs with firstTime false, so each result becomes a URB status
// rather than an errno.
void UmockdevBed::RetryInFlight() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& [key, client] : clients_) {
    std::set<int> waiting;  // endpoints whose oldest URB is still unanswered: the rest queue behind it
    for (auto urb = client->inFlight.begin(); urb != client->inFlight.end();) {
      usbdevfs_urb& fields = urb->Fields();
      // Control URBs share endpoint 0. If bulk URB A on endpoint 0x81 stays unanswered, B on 0x81
      // is skipped in that pass, but C on 0x02 is still tried.
      int endpoint = fields.type == USBDEVFS_URB_TYPE_CONTROL ? 0 : fields.endpoint;
      int status = 0;
      if (waiting.count(endpoint) != 0 || !Attempt(*client, *urb, false, &status)) {
        waiting.insert(endpoint);
        ++urb;
        continue;
      }
      client->Finish(std::move(*urb), status);
      urb = client->inFlight.erase(urb);
    }
  }
}

// The caller holds mutex_. Returns the first device with that path, or null.
std::shared_ptr<UmockdevBed::Device> UmockdevBed::Find(const std::string& path) {
  for (auto& device : devices_) {
    if (device->path == path) return device;
  }
  return nullptr;
}

// Returns 0 when no device is on the path.
int UmockdevBed::DeviceNumber(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::shared_ptr<Device> device = Find(path);
  return device ? device->number : 0;
}

void UmockdevBed::BindKernelDriver(const std::string& path, const std::string& driver) {
  // Syncs first, so a device just plugged into the simulator is found; an unknown path is ignored.
  Sync();
  std::lock_guard<std::mutex> guard(mutex_);
  if (std::shared_ptr<Device> device = Find(path)) {
    device->kernelDriver = driver;
    device->kernelDriverBound = true;
  }
}

std::string UmockdevBed::InterfaceDriver(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::shared_ptr<Device> device = Find(path);
  return device ? DriverOf(*device) : std::string();
}

std::string UmockdevBed::DriverOf(const Device& device) const {
  // A bound kernel driver takes precedence over a usbfs claim; the result is empty when there is
  // neither.
  if (device.kernelDriverBound) return device.kernelDriver;
  return device.claimedBy != nullptr ? "usbfs" : "";
}

// ---- ioctls ------------------------------------------------------------------

UmockdevBed::Client* UmockdevBed::ClientOf(UMockdevIoctlClient* ioctl) {
  // The caller holds mutex_. The first ioctl on an open file creates its Client, tied to the
  // device whose node matches; with no match, device stays null and Answer replies ENODEV. The
  // weak reference makes Forget run when the file closes.
  auto found = clients_.find(ioctl);
  if (found != clients_.end()) return found->second.get();
  auto client = std::make_unique<Client>();
  std::string node = umockdev_ioctl_client_get_devnode(ioctl);
  for (auto& device : devices_) {
    if (device->node == node) client->device = device;
  }
  g_object_weak_ref(G_OBJECT(ioctl), OnClientFinalized, nullptr);
  return clients_.emplace(ioctl, std::move(client)).first->second.get();
}

void UmockdevBed::Forget(UMockdevIoctlClient* ioctl) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = clients_.find(ioctl);
  if (found == clients_.end()) return;
  // Release ends the file's URBs in flight with -ENOENT before the Client and its queues are
  // destroyed.
  Release(*found->second);  // closing the file lets go of its claim
  clients_.erase(found);
}

void UmockdevBed::Answer(UMockdevIoctlClient* ioctl) {
  // The request and its argument are read before mutex_ is taken.
  unsigned long request = umockdev_ioctl_client_get_request(ioctl);
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(ioctl);
  std::lock_guard<std::mutex> guard(mutex_);
  Client& client = *ClientOf(ioctl);
  // Only reaping goes on after a disconnect.
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) return Reap(client, ioctl, argument);
  // This also covers files opened on nodes that matched no device.
  if (!client.device || client.device->gone) return Complete(ioctl, -ENODEV);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      // The capability bits are written into the caller's uint32_t; a block too small to hold them
      // is left alone and the ioctl still succeeds.
      DataRef capabilities = Resolve(argument, 0, sizeof(uint32_t));
      if (auto* value = Fields<uint32_t>(capabilities)) {
        *value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      }
      return Complete(ioctl, 0);
    }
    case USBDEVFS_GET_SPEED:
      return Complete(ioctl, USB_SPEED_FULL);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      DataRef number = Resolve(argument, 0, sizeof(unsigned int));
      auto* interface = Fields<unsigned int>(number);
      if (interface == nullptr) return Complete(ioctl, -EFAULT);
      // Only interface 0 exists.
      if (*interface != 0) return Complete(ioctl, -ENOENT);
      if (request == USBDEVFS_CLAIMINTERFACE) return Complete(ioctl, Claim(client));
      // Releasing an interface this file never claimed returns -EINVAL.
      if (!client.handle) return Complete(ioctl, -EINVAL);
      Release(client);
      return Complete(ioctl, 0);
    }
    case USBDEVFS_DISCONNECT_CLAIM:
      return Complete(ioctl, DisconnectClaim(client, argument));
    case USBDEVFS_IOCTL:
      return Complete(ioctl, DriverIoctl(client, argument));
    case USBDEVFS_GETDRIVER:
      return Complete(ioctl, GetDriver(client, argument));
    case USBDEVFS_SETINTERFACE:
      return Complete(ioctl, SetInterface(client, argument));
    case USBDEVFS_SUBMITURB:
      return Complete(ioctl, Submit(client, argument));
    case USBDEVFS_DISCARDURB:
      return Complete(ioctl, Discard(client, argument));
    case USBDEVFS_CLEAR_HALT:
    // Clearing a halt and resetting both succeed without touching the model.
    case USBDEVFS_RESET:
      return Complete(ioctl, 0);
    default:
      return Complete(ioctl, -ENOTTY);
  }
}

int UmockdevBed::Claim(Client& client) {
  Device& device = *client.device;
  // Claiming twice on the same file succeeds. A bound kernel driver or another file's claim gives
  // -EBUSY; the bus's Busy maps to -EBUSY and any other failure to -ENODEV.
  if (client.handle) return 0;
  if (device.kernelDriverBound || device.claimedBy != nullptr) return -EBUSY;
  UsbResult result = world_.Bus().Open(device.path, device.connection, &client.handle);
  if (result == UsbResult::Busy) return -EBUSY;
  if (result != UsbResult::Ok) return -ENODEV;
  device.claimedBy = &client;
  return 0;
}

// Unbinding usbfs from the interface ends its URBs (killed: -ENOENT); the
// simulated bus's handle puts the interface back to alternate setting 0.
void UmockdevBed::Release(Client& client) {
  // URBs still in flight end as killed, before the handle goes.
  while (!client.inFlight.empty()) {
    client.Finish(std::move(client.inFlight.front()), -ENOENT);
    client.inFlight.pop_front();
  }
  // A file without a claim leaves the device's claimedBy untouched.
  if (!client.handle) return;
  client.handle.reset();
  if (client.device) client.device->claimedBy = nullptr;
}

int UmockdevBed::DisconnectClaim(Client& client, UMockdevIoctlData* argument) {
  DataRef data = Resolve(argument, 0, sizeof(usbdevfs_disconnect_claim));
  auto* request = Fields<usbdevfs_disconnect_claim>(data);
  if (request == nullptr) return -EFAULT;
  if (request->interface != 0) return -ENOENT;
  Device& device = *client.device;
  std::string driver = DriverOf(device);
  // The driver filters apply only when another driver holds the interface. For example, with
  // "ftdi_sio" bound, IF_DRIVER naming "ftdi_sio" unbinds it and claims, while EXCEPT_DRIVER
  // naming it returns -EBUSY.
  if (!driver.empty() && device.claimedBy != &client) {
    // The name is cut off at the array's last slot before it is compared.
    request->driver[USBDEVFS_MAXDRIVERNAME] = '\0';
    bool same = driver == request->driver;
    if ((request->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0 && !same) return -EBUSY;
    if ((request->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 && same) return -EBUSY;
    if (!device.kernelDriverBound) return -EBUSY;  // another program's claim stays its own
    device.kernelDriverBound = false;
  }
  return Claim(client);
}

int UmockdevBed::DriverIoctl(Client& client, UMockdevIoctlData* argument) {
  DataRef data = Resolve(argument, 0, sizeof(usbdevfs_ioctl));
  auto* request = Fields<usbdevfs_ioctl>(data);
  if (request == nullptr) return -EFAULT;
  if (request->ifno != 0) return -EINVAL;
  Device& device = *client.device;
  if (request->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
    // Returns -ENODATA when no kernel driver is bound.
    if (!device.kernelDriverBound) return -ENODATA;
    device.kernelDriverBound = false;
    return 0;
  }
  if (request->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
    if (device.kernelDriverBound || device.claimedBy != nullptr) return -EBUSY;
    // Binds the remembered kernel driver again, if there is one; with none, nothing is bound and
    // the ioctl still succeeds.
    device.kernelDriverBound = !device.kernelDriver.empty();
    return 0;
  }
  return -ENOTTY;
}

int UmockdevBed::GetDriver(Client& client, UMockdevIoctlData* argument) {
  DataRef data = Resolve(argument, 0, sizeof(usbdevfs_getdriver));
  auto* request = Fields<usbdevfs_getdriver>(data);
  if (request == nullptr) return -EFAULT;
  if (request->interface != 0) return -EINVAL;
  std::string driver = DriverOf(*client.device);
  if (driver.empty()) return -ENODATA;
  // snprintf truncates the name to fit the caller's array.
  std::snprintf(request->driver, sizeof request->driver, "%s", driver.c_str());
  return 0;
}

int UmockdevBed::SetInterface(Client& client, UMockdevIoctlData* argument) {
  DataRef data = Resolve(argument, 0, sizeof(usbdevfs_setinterface));
  auto* request = Fields<usbdevfs_setinterface>(data);
  if (request == nullptr) return -EFAULT;
  if (request->interface != 0) return -ENOENT;
  // Claims interface 0 implicitly, as for URBs.
  if (int refused = Claim(client); refused != 0) return refused;
  switch (client.handle->SetAlternateSetting(0, static_cast<uint8_t>(request->altsetting))) {
    case UsbResult::Ok:
      return 0;
    case UsbResult::NotFound:
      return -EINVAL;
    case UsbResult::NoDevice:
      return -ENODEV;
    default:
      return -EPIPE;
  }
}

int UmockdevBed::Submit(Client& client, UMockdevIoctlData* argument) {
  Urb urb{Resolve(argument, 0, sizeof(usbdevfs_urb))};
  usbdevfs_urb* fields = Fields<usbdevfs_urb>(urb.data);
  if (fields == nullptr) return -EFAULT;
  bool control = fields->type == USBDEVFS_URB_TYPE_CONTROL;
  // Only control and bulk URBs are accepted. A control URB needs at least the 8-byte setup packet.
  if ((!control && fields->type != USBDEVFS_URB_TYPE_BULK) || fields->buffer_length < (control ? 8 : 0)) {
    return -EINVAL;
  }
  // Resolving the buffer below the urb points fields->buffer at a local copy, which Attempt reads
  // and fills.
  if (fields->buffer_length > 0 &&
      !Resolve(urb.data.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(fields->buffer_length))) {
    return -EFAULT;
  }
  if (int refused = Claim(client); refused != 0) return refused;
  int status = 0;
  // An unanswered URB is queued, and the submission succeeds.
  if (!Attempt(client, urb, true, &status)) {
    client.inFlight.push_back(std::move(urb));
    return 0;
  }
  // These errnos come only from a first try and mean the URB is refused; it is neither queued nor
  // reapable.
  if (status == -ENOENT || status == -EINVAL || status == -ENODEV) return status;  // refused at submission
  client.Finish(std::move(urb), status);
  return 0;
}

// Asks the device once more: a URB may complete while it is being unlinked.
int UmockdevBed::Discard(Client& client, UMockdevIoctlData* argument) {
  unsigned long address = 0;
  // The argument holds the client's urb address; at most data_len bytes of it are copied.
  std::memcpy(&address, argument->data, std::min(sizeof address, static_cast<size_t>(argument->data_len)));
  auto urb = std::find_if(client.inFlight.begin(), client.inFlight.end(),
                          [&](const Urb& u) { return u.data->client_addr == address; });
  if (urb == client.inFlight.end()) return -EINVAL;  // done already: it is reaped as it is
  // Counted before the last try, as the header describes.
  ++discards_;
  int status = 0;
  // A last try that is still unanswered ends the URB as killed; otherwise the device's real result
  // stands.
  if (!Attempt(client, *urb, false, &status)) status = -ENOENT;
  client.Finish(std::move(*urb), status);
  client.inFlight.erase(urb);
  return 0;
}

void UmockdevBed::Reap(Client& client, UMockdevIoctlClient* ioctl, UMockdevIoctlData* argument) {
  if (client.reapable.empty()) {
    // With nothing to reap, the answer is EAGAIN while the device is present, and ENODEV after it
    // has left or when there was none.
    return Complete(ioctl, client.device && !client.device->gone ? -EAGAIN : -ENODEV);
  }
  DataRef pointer = Resolve(argument, 0, sizeof(void*));
  if (!pointer) return Complete(ioctl, -EFAULT);
  // Points the caller's pointer at the oldest finished urb block.
  umockdev_ioctl_data_set_ptr(pointer.get(), 0, client.reapable.front().data.get());
  client.reapable.pop_front();
  Complete(ioctl, 0);
}

// One try of the URB on the simulated device: false while the device does
// not answer yet. `status` is the URB's status, or at the first try the
// errno that refuses the submission.
bool UmockdevBed::Attempt(Client& client, Urb& urb, bool firstTime, int* status) {
  usbdevfs_urb& fields = urb.Fields();
  auto* buffer = static_cast<uint8_t*>(fields.buffer);
  size_t done = 0;
  UsbResult result = UsbResult::NoDevice;
  // With no handle the result stays NoDevice, which becomes -ESHUTDOWN for a URB in flight and
  // -ENODEV on a first try.
  if (!client.handle) {
    // Released or gone while in flight.
  } else if (fields.type == USBDEVFS_URB_TYPE_CONTROL) {
    const uint8_t* setup = buffer;
    // Reads 16-bit setup fields low byte first.
    auto word = [&](int at) { return static_cast<uint16_t>(setup[at] | setup[at + 1] << 8); };
    uint16_t length = word(6);
    // The setup packet takes 8 bytes, then the data follows; a wLength of 64 needs a buffer_length
    // of at least 72.
    if (size_t{length} + 8 > static_cast<size_t>(fields.buffer_length)) {
      result = UsbResult::InvalidParam;
    } else if ((setup[0] & USB_TYPE_MASK) != USB_TYPE_VENDOR) {
      result = UsbResult::Pipe;  // the adapters answer vendor requests only
    } else {
      UsbDirection direction = (setup[0] & USB_DIR_IN) != 0 ? UsbDirection::In : UsbDirection::Out;
      // word(2) is wValue and word(4) is wIndex; the data stage starts after the setup packet.
      result = client.handle->VendorRequest(direction, setup[1], word(2), word(4), buffer + 8, length, &done, 0);
    }
  } else {
    result = client.handle->BulkTransfer(fields.endpoint, buffer, static_cast<size_t>(fields.buffer_length), &done, 0);
  }
  // Timeout leaves the URB untouched for another try.
  if (result == UsbResult::Timeout) return false;
  // The actual length is 0 for any result other than Ok.
  fields.actual_length = result == UsbResult::Ok ? static_cast<int>(done) : 0;
  *status = UrbStatus(result);
  if (firstTime && result == UsbResult::NotFound) *status = -ENOENT;  // no such endpoint in this setting
  if (firstTime && result == UsbResult::InvalidParam) *status = -EINVAL;
  if (firstTime && result == UsbResult::NoDevice) *status = -ENODEV;
  return true;
}

}  // namespace quorvel::testing
