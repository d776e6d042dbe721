// The buffer between the library's monitoring deliveries and the chart timer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "operator/chart/TelegramBuffer.h"

namespace dosiran {
namespace {

// Tests for TelegramBuffer: Append takes a count and a record pointer, keeps whole records in
// arrival order up to kCapacity, returns how many it kept and adds the rest to Dropped, while
// Drain passes each stored record to a callback and leaves Count at zero. Records builds records
// with a byte pattern and rising deviceTimestamp so content and order can be checked, and Drained
// collects those stamps. The last test appends on one thread while draining on another.
std::vector<TelegramRecord> Records(uint32_t count, uint32_t firstStamp) {
  std::vector<TelegramRecord> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The fill byte cycles through 0xA0 to 0xAF, so the memcmp check also catches records whose
    // bytes got swapped.
    std::memset(&records[i], static_cast<int>(0xA0 + i % 16), sizeof(TelegramRecord));
    records[i].deviceTimestamp = firstStamp + i;
  }
  return records;
}

std::vector<uint32_t> Drained(TelegramBuffer& buffer) {
  std::vector<uint32_t> stamps;
  buffer.Drain([&](const TelegramRecord& record) { stamps.push_back(record.deviceTimestamp); });
  return stamps;
}

TEST(TelegramBuffer, KeepsDeliveriesWholeAndInOrderUntilDrained) {
  TelegramBuffer buffer;
  std::vector<TelegramRecord> first = Records(3, 10);
  EXPECT_EQ(buffer.Append(3, first.data()), 3u);
  // A zero count, a negative count and a null pointer are each refused with 0, and Dropped stays
  // 0, so refusals are not counted as drops.
  EXPECT_EQ(buffer.Append(0, nullptr), 0u);
  EXPECT_EQ(buffer.Append(-1, first.data()), 0u);
  EXPECT_EQ(buffer.Append(2, nullptr), 0u);
  std::vector<TelegramRecord> second = Records(2, 20);
  buffer.Append(2, second.data());
  ASSERT_EQ(buffer.Count(), 5u);
  int index = 0;
  buffer.Drain([&](const TelegramRecord& record) {
    const TelegramRecord& expected = index < 3 ? first[index] : second[index - 3];
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << index;
    ++index;
  });
  EXPECT_EQ(index, 5);
  EXPECT_EQ(buffer.Count(), 0u);
  EXPECT_EQ(buffer.Dropped(), 0u);
}

TEST(TelegramBuffer, ADeliveryThatDoesNotFitKeepsWhatFitsAndCountsTheRest) {
  TelegramBuffer buffer;
  std::vector<TelegramRecord> many = Records(TelegramBuffer::kCapacity - 2, 0);
  buffer.Append(static_cast<int32_t>(many.size()), many.data());
  std::vector<TelegramRecord> five = Records(5, 1'000'000);
  // With kCapacity - 2 stored, only 2 of the 5 fit and 3 are dropped; the next call drops all 5,
  // giving 8.
  EXPECT_EQ(buffer.Append(5, five.data()), 2u);
  EXPECT_EQ(buffer.Append(5, five.data()), 0u);
  EXPECT_EQ(buffer.Count(), TelegramBuffer::kCapacity);
  EXPECT_EQ(buffer.Dropped(), 8u);
  std::vector<uint32_t> stamps = Drained(buffer);
  ASSERT_EQ(stamps.size(), TelegramBuffer::kCapacity);
  // Stamps of the first batch start at 0, so its last record sits at index kCapacity - 3 with that
  // same stamp.
  EXPECT_EQ(stamps[TelegramBuffer::kCapacity - 3], TelegramBuffer::kCapacity - 3);
  EXPECT_EQ(stamps[TelegramBuffer::kCapacity - 2], 1'000'000u);
  EXPECT_EQ(stamps.back(), 1'000'001u);
  // Emptied, it takes deliveries again.
  EXPECT_EQ(buffer.Append(5, five.data()), 5u);
}

// A delivery thread against the draining thread: every record is taken once.
TEST(TelegramBuffer, NoRecordIsLostOrTakenTwiceBetweenAWalkAndItsReset) {
  TelegramBuffer buffer;
  constexpr uint32_t kDeliveries = 2000;
  constexpr uint32_t kPerDelivery = 25;
  std::atomic<bool> done{false};
  std::thread library([&] {
    for (uint32_t d = 0; d < kDeliveries; ++d) {
      std::vector<TelegramRecord> records = Records(kPerDelivery, d * kPerDelivery);
      buffer.Append(kPerDelivery, records.data());
    }
    done = true;
  });
  std::vector<uint32_t> taken;
  while (!done) {
    for (uint32_t stamp : Drained(buffer)) taken.push_back(stamp);
  }
  library.join();
  // Records appended after the loop's last drain are collected here.
  for (uint32_t stamp : Drained(buffer)) taken.push_back(stamp);
  ASSERT_EQ(buffer.Dropped(), 0u) << "the drain must keep up for this test";
  ASSERT_EQ(taken.size(), kDeliveries * kPerDelivery);
  // Stamps run d * 25 + i, covering 0 to 49999 once each, so matching the index proves nothing was
  // lost, repeated or reordered.
  for (uint32_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i);
}

}  // namespace
}  // namespace dosiran
