// ObjectDictionary: the objects a simulated bus device answers acyclic
// requests from, addressed by object number and sub number.
//
// Every object has a fixed size and an access right. Its value always has
// exactly that size: Define pads or cuts the initial value, and Store refuses
// values of another size, as the device refuses a write of the wrong length.
// Access decides what a bus request may do; Store (the device's own side)
// may change any object. A command object has no value: reading it starts an
// action of the device. Not thread-safe; its owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

enum class ObjectAccess { kReadWrite, kReadOnly, kCommand };

struct DeviceObject {
  uint16_t objectNo = 0;
  uint8_t subNo = 0;
  ObjectAccess access = ObjectAccess::kReadWrite;
  std::vector<uint8_t> value;  // value.size() is the object's size
};

class ObjectDictionary {
 public:
  // Adds or replaces the object; `value` is zero-padded or cut to `size`.
  void Define(uint16_t objectNo, uint8_t subNo, ObjectAccess access, size_t size, std::vector<uint8_t> value = {});
  void DefineFloat(uint16_t objectNo, uint8_t subNo, ObjectAccess access, float value);
  void DefineText(uint16_t objectNo, uint8_t subNo, ObjectAccess access, size_t size, std::string_view text);
  // Removes the object, so the device no longer has it.
  void Remove(uint16_t objectNo, uint8_t subNo);

  const DeviceObject* Find(uint16_t objectNo, uint8_t subNo) const;
  // False when the object is missing or `value` has the wrong size.
  bool Store(uint16_t objectNo, uint8_t subNo, const std::vector<uint8_t>& value);
  bool StoreFloat(uint16_t objectNo, uint8_t subNo, float value);
  std::optional<std::vector<uint8_t>> Value(uint16_t objectNo, uint8_t subNo) const;
  // The first four bytes as a little-endian float; nullopt when missing or shorter.
  std::optional<float> FloatValue(uint16_t objectNo, uint8_t subNo, size_t offset = 0) const;

  // All objects in ascending (objectNo, subNo) order.
  std::vector<DeviceObject> Objects() const;
  size_t Size() const { return objects_.size(); }

  static std::vector<uint8_t> FloatBytes(float value);

 private:
  using Key = std::pair<uint16_t, uint8_t>;
  std::map<Key, DeviceObject> objects_;
};

}  // namespace quorvel
