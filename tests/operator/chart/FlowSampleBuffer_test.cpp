// The oscillograph's sample history: the auto-range rule, the cursor of a
// click and the volume read-out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "operator/chart/FlowSampleBuffer.h"

namespace dosiran {
namespace {

float Times(double factor, float value) { return static_cast<float>(factor * value); }

// One buffer through a sequence of values, each with the range and the
// bound it must leave.
TEST(FlowSampleBuffer, AutoRangeBracketsTheValuesWithAOnePercentMarginOnOneSideAtATime) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Step {
    float value;
    bool first;
    float minimum;
    float maximum;
    uint8_t changed;
  };
  const Step steps[] = {
      {2.0f, true, Times(0.99, 2.0f), Times(1.01, 2.0f), kMaximumChanged | kMinimumChanged},
      {1.5f, false, Times(0.99, 1.5f), Times(1.01, 2.0f), kMinimumChanged},
      {2.01f, false, Times(0.99, 1.5f), Times(1.01, 2.0f), kRangeUnchanged},
      {3.0f, false, Times(0.99, 1.5f), Times(1.01, 3.0f), kMaximumChanged},
      // A negative value below a positive range: its minimum lies 1 % below it.
      {-1.0f, false, Times(1.01, -1.0f), Times(1.01, 3.0f), kMinimumChanged},
      {kNan, false, Times(1.01, -1.0f), Times(1.01, 3.0f), kRangeUnchanged},
      {kInf, false, Times(1.01, -1.0f), Times(1.01, 3.0f), kRangeUnchanged},
      {-2.0f, true, Times(1.01, -2.0f), Times(0.99, -2.0f), kMaximumChanged | kMinimumChanged},
      {-1.0f, false, Times(1.01, -2.0f), Times(0.99, -1.0f), kMaximumChanged},
      {-3.0f, false, Times(1.01, -3.0f), Times(0.99, -1.0f), kMinimumChanged},
      {0.0f, true, 0.0f, 0.0f, kMaximumChanged | kMinimumChanged},
      {kNan, true, 0.0f, 0.0f, kRangeUnchanged},
  };
  FlowSampleBuffer buffer;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.value << (step.first ? " first" : ""));
    EXPECT_EQ(AutoRangeStep(buffer, step.value, step.first), step.changed);
    EXPECT_EQ(buffer.yMinimum, step.minimum);
    EXPECT_EQ(buffer.yMaximum, step.maximum);
  }
  // The figures as a user reads them.
  AutoRangeStep(buffer, 2.0f, true);
  AutoRangeStep(buffer, 1.5f, false);
  EXPECT_FLOAT_EQ(buffer.yMaximum, 2.02f);
  EXPECT_FLOAT_EQ(buffer.yMinimum, 1.485f);
}

// A bound 1 % beyond a value near the float's end would lie outside the
// float's range: it stops at the largest float, so the range stays finite and
// still brackets the value, as the first sample and as a new extreme.
TEST(FlowSampleBuffer, ARangeNearTheFloatsEndStaysFiniteAndBracketsTheValue) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  for (const float value : {kLargest, -kLargest, 3.38e38f, -3.38e38f, 3.3663e38f}) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(testing::Message() << value << (first ? " first" : " after 1.0"));
      FlowSampleBuffer buffer;
      if (!first) AutoRangeStep(buffer, 1.0f, true);
      AutoRangeStep(buffer, value, first);
      EXPECT_TRUE(std::isfinite(buffer.yMaximum)) << buffer.yMaximum;
      EXPECT_TRUE(std::isfinite(buffer.yMinimum)) << buffer.yMinimum;
      EXPECT_LE(buffer.yMinimum, value);
      EXPECT_GE(buffer.yMaximum, value);
      // The bound on the value's side keeps its 1 % where the float has room.
      const double margin = 1.01 * value;
      const float side = value >= 0 ? buffer.yMaximum : buffer.yMinimum;
      EXPECT_EQ(side, std::fabs(margin) > kLargest ? std::copysign(kLargest, value) : static_cast<float>(margin));
      // The same value again is inside it and changes nothing.
      EXPECT_EQ(AutoRangeStep(buffer, value, false), kRangeUnchanged);
    }
  }
}

TEST(FlowSampleBuffer, AFullBufferStoresNothingMoreAndKeepsItsCount) {
  FlowSampleBuffer buffer;
  EXPECT_EQ(buffer.count, 0);
  EXPECT_EQ(buffer.samples[FlowSampleBuffer::kCapacity - 1].value, 0.0f);  // zeroed at creation
  buffer.count = FlowSampleBuffer::kCapacity - 1;
  EXPECT_TRUE(buffer.Append({1.5f, 7}));
  EXPECT_FALSE(buffer.Append({2.5f, 8}));
  EXPECT_EQ(buffer.count, FlowSampleBuffer::kCapacity);
  EXPECT_EQ(buffer.samples[FlowSampleBuffer::kCapacity - 1].value, 1.5f);
}

TEST(FlowSampleBuffer, AClickGivesTheNextSampleAsCursorNeverOneOutsideTheSamples) {
  FlowSampleBuffer buffer;
  buffer.count = 100;
  const std::pair<double, int32_t> cases[] = {
      {4.6, 5},  {0, 1},     {-0.5, 0},   {-3.2, 0},  {98.9, 99},
      {99, 100}, {150, 100}, {1e12, 100}, {-1e12, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& [x, cursor] : cases) EXPECT_EQ(CursorAt(buffer, x), cursor) << x;
}

class Volume : public ::testing::Test {
 protected:
  void Store(const std::vector<FlowSample>& samples) {
    for (const FlowSample& sample : samples) buffer_.Append(sample);
  }
  FlowSampleBuffer buffer_;
};

TEST_F(Volume, SumsEachIntervalTimesItsFirstValueFromTheCursorToTheMouse) {
  Store({{2.0f, 100}, {4.0f, 110}, {8.0f, 130}, {16.0f, 160}});
  const float first = static_cast<float>(10 * 2.0f * 0.001);
  const float second = static_cast<float>(first + 20 * 4.0f * 0.001);
  const float third = static_cast<float>(second + 30 * 8.0f * 0.001);
  struct Case {
    int32_t cursor;
    double x;
    float volume;
  };
  const Case cases[] = {
      {0, 0.5, first},
      {0, 1, second},
      {0, 1.9, second},
      {0, 2, third},
      {0, 3, third},
      {0, 1000, third},  // beyond the last sample: the stored intervals only
      {1, 1.5, static_cast<float>(20 * 4.0f * 0.001)},
      {2, 2, 0},
      {3, 1, 0},         // the cursor at or right of the mouse
      {-5, 0.5, first},  // a cursor left of the samples starts at the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VolumeBetween(buffer_, c.cursor, c.x), c.volume) << c.cursor << " to " << c.x;
  }
}

TEST_F(Volume, AWrappedTimeStampCountsForward) {
  Store({{1.0f, 0xFFFFFFF0u}, {1.0f, 16}, {1.0f, 20}});
  EXPECT_EQ(VolumeBetween(buffer_, 0, 0.5), static_cast<float>(32 * 1.0f * 0.001));
}

}  // namespace
}  // namespace dosiran
