/*
 * Keeps objects in a map keyed by (objectNo, subNo), which gives Objects its ascending order.
 * Define is the only way to set or change an object's size; Store and StoreFloat replace values of
 * the same size only. Float values always take four little-endian bytes through FloatBytes and
 * ReadLeFloat.
 */
#include "sim/ObjectDictionary.h"

#include "telegram/LittleEndian.h"

namespace quorvel {

void ObjectDictionary::Define(uint16_t objectNo, uint8_t subNo, ObjectAccess access, size_t size,
                              std::vector<uint8_t> value) {
  // Pads with zeros or cuts: size 4 with {1, 2} gives {1, 2, 0, 0}. Defining an existing key again
  // replaces access, size and value together.
  value.resize(size, 0);
  objects_[{objectNo, subNo}] = DeviceObject{objectNo, subNo, access, std::move(value)};
}

void ObjectDictionary::DefineFloat(uint16_t objectNo, uint8_t subNo, ObjectAccess access, float value) {
  Define(objectNo, subNo, access, 4, FloatBytes(value));
}

void ObjectDictionary::DefineText(uint16_t objectNo, uint8_t subNo, ObjectAccess access, size_t size,
                                  std::string_view text) {
  // A text longer than `size` is cut with no terminator; a shorter one ends in zero bytes.
  Define(objectNo, subNo, access, size, std::vector<uint8_t>(text.begin(), text.end()));
}

void ObjectDictionary::Remove(uint16_t objectNo, uint8_t subNo) { objects_.erase({objectNo, subNo}); }

const DeviceObject* ObjectDictionary::Find(uint16_t objectNo, uint8_t subNo) const {
  auto it = objects_.find({objectNo, subNo});
  return it == objects_.end() ? nullptr : &it->second;
}

bool ObjectDictionary::Store(uint16_t objectNo, uint8_t subNo, const std::vector<uint8_t>& value) {
  auto it = objects_.find({objectNo, subNo});
  // StoreFloat therefore fails on any object whose size is not four bytes.
  if (it == objects_.end() || it->second.value.size() != value.size()) {
    return false;
  }
  it->second.value = value;
  return true;
}

bool ObjectDictionary::StoreFloat(uint16_t objectNo, uint8_t subNo, float value) {
  return Store(objectNo, subNo, FloatBytes(value));
}

std::optional<std::vector<uint8_t>> ObjectDictionary::Value(uint16_t objectNo, uint8_t subNo) const {
  const DeviceObject* object = Find(objectNo, subNo);
  if (object == nullptr) {
    return std::nullopt;
  }
  return object->value;
}

std::optional<float> ObjectDictionary::FloatValue(uint16_t objectNo, uint8_t subNo, size_t offset) const {
  const DeviceObject* object = Find(objectNo, subNo);
  // Four bytes from `offset` must fit: a 6-byte value allows offsets 0 to 2.
  if (object == nullptr || object->value.size() < offset + 4) {
    return std::nullopt;
  }
  return ReadLeFloat(object->value.data() + offset);
}

std::vector<DeviceObject> ObjectDictionary::Objects() const {
  std::vector<DeviceObject> all;
  all.reserve(objects_.size());
  for (const auto& [key, object] : objects_) {
    all.push_back(object);
  }
  return all;
}

std::vector<uint8_t> ObjectDictionary::FloatBytes(float value) {
  std::vector<uint8_t> bytes(4);
  WriteLeFloat(bytes.data(), value);
  return bytes;
}

}  // namespace quorvel
