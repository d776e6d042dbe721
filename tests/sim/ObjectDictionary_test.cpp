/*
 * Tests the simulated device's object dictionary and DeviceMemory. Each value in the dictionary
 * keeps the byte size its object was defined with. DeviceMemory is a 32-bit address space that
 * reads 0xFF where nothing was written and wraps past the top address.
 */
#include "sim/ObjectDictionary.h"

#include <gtest/gtest.h>

#include "sim/DeviceMemory.h"

namespace quorvel {
namespace {

TEST(ObjectDictionaryTest, ValuesKeepTheObjectsSize) {
  ObjectDictionary d;
  d.Define(1, 33, ObjectAccess::kReadWrite, 4, {1, 2});
  d.DefineText(2, 33, ObjectAccess::kReadOnly, 3, "abcdef");
  // Define pads the initial bytes with zeros up to the size, and DefineText cuts text to it:
  // 'abcdef' at size 3 gives 'abc'.
  EXPECT_EQ(d.Value(1, 33), (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(d.Value(2, 33), (std::vector<uint8_t>{'a', 'b', 'c'}));

  // A store whose length differs from the object's size is refused, as is a store to an undefined
  // object.
  EXPECT_FALSE(d.Store(1, 33, {1, 2, 3}));
  EXPECT_FALSE(d.Store(9, 33, {1}));
  EXPECT_TRUE(d.Store(2, 33, {'x', 'y', 'z'}));  // the device's own side may change read-only objects
  EXPECT_TRUE(d.StoreFloat(1, 33, 1.5f));
  EXPECT_EQ(d.FloatValue(1, 33), 1.5f);
  // Object 2, three bytes long, gives no float value, unlike the four-byte object 1.
  EXPECT_EQ(d.FloatValue(2, 33), std::nullopt);

  d.Remove(1, 33);
  EXPECT_EQ(d.Find(1, 33), nullptr);
  EXPECT_EQ(d.Size(), 1u);
}

TEST(DeviceMemoryTest, UnwrittenBytesReadErasedAndWritesCrossPagesAndWrap) {
  DeviceMemory memory;
  EXPECT_EQ(memory.Read(0x1000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  memory.Write(0x0FFF, std::vector<uint8_t>{1, 2});
  // The two bytes written straddle 0x1000, and their neighbours on both sides still read as
  // erased.
  EXPECT_EQ(memory.Read(0x0FFE, 4), (std::vector<uint8_t>{0xFF, 1, 2, 0xFF}));
  memory.Write(0xFFFFFFFF, std::vector<uint8_t>{3, 4});
  EXPECT_EQ(memory.Read(0xFFFFFFFF, 1), std::vector<uint8_t>{3});
  // The write at 0xFFFFFFFF puts its second byte at address 0.
  EXPECT_EQ(memory.Read(0, 1), std::vector<uint8_t>{4});
  memory.Erase();
  EXPECT_EQ(memory.Read(0x0FFF, 1), std::vector<uint8_t>{0xFF});
  // After Erase, reads see 0xFF again and no bytes stay allocated.
  EXPECT_EQ(memory.AllocatedBytes(), 0u);
}

}  // namespace
}  // namespace quorvel
