// FlowSampleBuffer: the oscillograph's sample history and the state of its
// chart. Every flow-value telegram the chart takes (or a recorded file gives)
// becomes one FlowSample; samples 0 to count - 1 are valid, the rest is
// zero or left over from before the last clear. The chart shows sample i at
// X = i and Y = value × 1000 (l/s); the Y range is kept in the device's unit
// (m³/s) and widened by AutoRangeStep as new extremes arrive.
//
// The 10,000,000 samples (80 MB) are allocated once, zeroed, with the
// oscillograph view, and never grow: a full buffer drops further samples. The
// cursor is the first sample of the volume read-out and of the CSV export.
//
// GUI thread only; owned by the oscillograph view, which lives as long as the
// main window.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace dosiran {

struct FlowSample {
  float value;               // m³/s
  uint32_t deviceTimestamp;  // the device's own count, unit unknown to us
};
static_assert(sizeof(FlowSample) == 8);

struct FlowSampleBuffer {
  static constexpr int32_t kCapacity = 10'000'000;

  FlowSampleBuffer();

  // Stores the sample behind the others; false (nothing stored) when full.
  bool Append(FlowSample sample);
  // No samples, the cursor at the start and the Y range [0, 0]: the state a
  // new history (a started chart, a loaded file) begins from.
  void Restart() {
    count = 0;
    cursor = 0;
    yMinimum = 0;
    yMaximum = 0;
  }

  // calloc: the zeroed pages cost nothing until they are written.
  struct Free {
    void operator()(FlowSample* samples) const { std::free(samples); }
  };
  std::unique_ptr<FlowSample[], Free> samples;
  float yMinimum = 0;
  float yMaximum = 0;
  int32_t count = 0;
  int32_t cursor = 0;
};

// Which bounds of the Y range an auto-range step moved.
enum RangeChange : uint8_t { kRangeUnchanged = 0, kMaximumChanged = 1, kMinimumChanged = 2 };

// The auto-range step for one new value: a first value sets both bounds 1 %
// beyond it; a later one outside the range moves the bound it passed to 1 %
// beyond it (for negative values the 1 % goes the other way), at most one
// bound per value. The factors are double 1.01 and 0.99, the bounds are
// stored as f32. A value that is not a finite number changes nothing: it
// would leave a range the chart cannot show until the next clear.
uint8_t AutoRangeStep(FlowSampleBuffer& buffer, float value, bool first);

// The cursor a click at chart position `x` gives: the integer part of x + 1,
// kept within 0 to count, so that no reader of the samples starts outside
// them.
int32_t CursorAt(const FlowSampleBuffer& buffer, double x);

// The volume between the cursor and chart position `x`: the sum over i from
// the cursor while i <= x and i + 1 < count of (t[i + 1] - t[i]) × q[i] ×
// 0.001, accumulated in f32, with the time difference taken as an unsigned
// 32-bit difference (a wrapped time stamp counts forward). 0 when the cursor
// is not below x.
float VolumeBetween(const FlowSampleBuffer& buffer, int32_t cursor, double x);

}  // namespace dosiran
