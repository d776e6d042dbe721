#include "operator/chart/FlowSampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace dosiran {

namespace {

constexpr double kWider = 1.01;
constexpr double kNarrower = 0.99;

// A bound 1 % beyond a value near the float's end lies outside the float's
// range: it stops at the largest float, which still brackets the value.
float AsBound(double bound) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(bound, -kLargest, kLargest));
}

}  // namespace

FlowSampleBuffer::FlowSampleBuffer() : samples(static_cast<FlowSample*>(std::calloc(kCapacity, sizeof(FlowSample)))) {
  if (!samples) throw std::bad_alloc();
}

bool FlowSampleBuffer::Append(FlowSample sample) {
  if (count >= kCapacity) return false;
  samples[count++] = sample;
  return true;
}

uint8_t AutoRangeStep(FlowSampleBuffer& buffer, float value, bool first) {
  if (!std::isfinite(value)) return kRangeUnchanged;
  // The bound on the side of a new extreme lies 1 % further out: above a
  // positive value that is 1.01 × v, above a negative one 0.99 × v.
  const double v = value;
  const double above = v >= 0 ? kWider * v : kNarrower * v;
  const double below = v >= 0 ? kNarrower * v : kWider * v;
  if (first) {
    buffer.yMaximum = AsBound(above);
    buffer.yMinimum = AsBound(below);
    return kMaximumChanged | kMinimumChanged;
  }
  if (value > buffer.yMaximum) {
    buffer.yMaximum = AsBound(above);
    return kMaximumChanged;
  }
  if (value < buffer.yMinimum) {
    buffer.yMinimum = AsBound(below);
    return kMinimumChanged;
  }
  return kRangeUnchanged;
}

int32_t CursorAt(const FlowSampleBuffer& buffer, double x) {
  if (std::isnan(x)) return 0;
  const double next = std::trunc(std::clamp(x + 1, 0.0, static_cast<double>(buffer.count)));
  return static_cast<int32_t>(next);
}

float VolumeBetween(const FlowSampleBuffer& buffer, int32_t cursor, double x) {
  float volume = 0;
  if (!(cursor < x)) return volume;
  for (int32_t i = std::max(cursor, 0); i <= x && i + 1 < buffer.count; ++i) {
    const uint32_t interval = buffer.samples[i + 1].deviceTimestamp - buffer.samples[i].deviceTimestamp;
    volume = static_cast<float>(volume +
                                static_cast<double>(static_cast<float>(interval) * buffer.samples[i].value) * 0.001);
  }
  return volume;
}

}  // namespace dosiran
