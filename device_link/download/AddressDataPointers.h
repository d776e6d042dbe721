// AddressDataPointers: the device objects through which the adapter reaches
// device memory in a block transfer (the address pointer takes the address,
// the data pointer the bytes). The defaults are the device's usual objects.
#pragma once

#include <cstdint>

namespace quorvel {

struct AddressDataPointers {
  int32_t objectNoAddressPointer = 0x7F00;
  int32_t objectNoDataPointer = 0x7F00;
  int32_t subNoAddressPointer = 58;
  int32_t subNoDataPointer = 59;

  bool operator==(const AddressDataPointers&) const = default;
};

}  // namespace quorvel
