#include "sim/SimUsbAdapter.h"

namespace quorvel {

SimUsbAdapter::SimUsbAdapter(SimUsbBus& usb, TlxBus& bus, std::string path,
                             const SimAdapterSettings& settings)
    : usb_(usb), protocol_(bus, settings), path_(std::move(path)) {}

void SimUsbAdapter::AdvanceTo(uint32_t tickMs) { protocol_.AdvanceTo(tickMs); }

void SimUsbAdapter::Plug() {
  if (plugged_) return;
  plugged_ = true;
  usb_.Plug(path_, shared_from_this());
}

void SimUsbAdapter::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  usb_.Unplug(path_);
  PowerDown();
}

}  // namespace quorvel
