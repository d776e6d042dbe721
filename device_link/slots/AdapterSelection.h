// AdapterSelection: binding a scanned adapter to a driver slot
// (QVL_SelectAdapter).
//
// A selection first releases the slot's adapter, then finds the adapter in
// the scan list (by HEX address, or by type and USB number), refuses it when
// another slot of this program has it selected (opened or not yet), and
// claims it in the adapter lock file in one step with the check that no
// other program holds it (unless forced). Only then is the adapter object
// created, of the class of the adapter's type, and handed to the slot, whose
// worker opens it. The selected adapters of the slots are remembered here,
// as selected, so that the in-process check never reads an adapter object
// that its worker is changing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_link/core/AdapterLogger.h"
#include "device_link/slots/AdapterDriver.h"
#include "quorvel.h"

namespace quorvel {

class TlxDevice;

// The listed adapter that a selection names: 0 and the adapter, or 100101
// (no such type and USB number), 100100 (no such HEX address) or 100103 (the
// HEX address is listed twice). `adapterType` 0 selects by HEX address.
EventCode FindListedAdapter(const std::vector<AdapterDescriptor>& list, int32_t adapterType, int32_t adapterAddress,
                            AdapterDescriptor* found);

// Whether `other` is the adapter that a selection of `adapterType` names with
// `wanted`: the same HEX address (type 0), else the same type and USB number.
bool SameAdapter(const AdapterDescriptor& wanted, const AdapterDescriptor& other, int32_t adapterType);

// The adapter object of the adapter's type: EzUsbInterface for type 1,
// CyUsbInterface otherwise.
std::unique_ptr<TlxDevice> CreateAdapterInterface(const std::string& firmwareFolder, const AdapterDescriptor& adapter,
                                                  AdapterLogger& logger);

// The slot's part of a selection, after its previous adapter was released:
// claims the adapter in the lock file (200101 when another program holds it
// and `force` is off; nothing is created then), creates its object and hands
// it to the slot. 0 or 200101.
EventCode SelectListedAdapter(AdapterDriver& driver, const AdapterDriver::Selection& held,
                              const AdapterDescriptor& adapter, bool force);

// QVL_SelectAdapter on the caller's thread: releases the slot's adapter,
// then selects the listed one (`adapterAddress` -1 only releases). One
// selection of a slot at a time: a client's thread waits for another one to
// end; from inside a callback, a slot whose selection runs (on another thread,
// or on this one below the callback) is refused with 100500, unreported, as
// is any selection while the slots are torn down.
EventCode SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress, int32_t force);

}  // namespace quorvel
