/*
 * Gives each adapter kind its protocol side and its place on the simulated bus. Plug and Unplug do
 * nothing when already in that state, and Unplug powers down after leaving the bus.
 */
#include "sim/SimUsbAdapter.h"

namespace quorvel {

SimUsbAdapter::SimUsbAdapter(SimUsbBus& usb, TlxBus& bus, std::string path, const SimAdapterSettings& settings)
    : usb_(usb), protocol_(bus, settings), path_(std::move(path)) {}

void SimUsbAdapter::AdvanceTo(uint32_t tickMs) { protocol_.AdvanceTo(tickMs); }

void SimUsbAdapter::Plug() {
  if (plugged_) return;
  plugged_ = true;
  // shared_from_this needs the adapter to be owned by a std::shared_ptr.
  usb_.Plug(path_, shared_from_this());
}

void SimUsbAdapter::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  usb_.Unplug(path_);
  PowerDown();
}

void SimUsbAdapter::LogVendorRequest(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                                     uint16_t length) {
  SimPacket logged;
  logged.kind = SimPacket::Kind::VendorRequest;
  logged.request = request;
  logged.value = value;
  logged.index = index;
  logged.bytes.assign(data, data + length);
  protocol_.LogPacket(std::move(logged));
}

UsbResult SimUsbAdapter::ReadPacket(AdapterPipe pipe, uint8_t* data, size_t length, size_t* transferred) {
  // A buffer smaller than a packet fails with nothing read.
  if (length < SimAdapter::kPacketSize) return UsbResult::Io;  // the packet would overflow
  UsbResult result = pipe == AdapterPipe::Status ? protocol_.ReadStatus(data)
                     : pipe == AdapterPipe::Data ? protocol_.ReadData(data)
                                                 : protocol_.ReadReply(data);
  if (result == UsbResult::Ok) *transferred = SimAdapter::kPacketSize;
  return result;
}

}  // namespace quorvel
