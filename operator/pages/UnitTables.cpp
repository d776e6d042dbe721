#include "operator/pages/UnitTables.h"

#include <cmath>

namespace dosiran {

namespace units {

namespace {

// Showing multiplies by both factors in turn; storing multiplies by one
// factor of its own, given as the device maker's decimal, not as the exact
// reciprocal.
struct FlowUnit {
  long double shown1;
  long double shown2;
  long double stored;
};

const FlowUnit kFlow[kFlowItems - 1] = {
    {1000.0L, 1.0L, 0.001L},                    // L/s
    {60.0L, 1000.0L, 0.00001666666667L},        // L/min
    {3.6L, 1000000.0L, 2.777777778e-7L},        // L/h
    {1.0L, 1.0L, 1.0L},                         // m³/s
    {60.0L, 1.0L, 0.01666666667L},              // m³/min
    {3.6L, 1000.0L, 0.0002777777778L},          // m³/h
    {35.31466672L, 1.0L, 0.02831684659L},       // ft³/s
    {2.118880003L, 1000.0L, 0.0004719474432L},  // ft³/min
    {127.1328002L, 1000.0L, 7.86579072e-6L},    // ft³/h
    {264.1720524L, 1.0L, 0.003785411784L},      // gal/s
    {15.85032314L, 1000.0L, 0.0000630901964L},  // gal/min
    {951.0193885L, 1000.0L, 1.051503273e-6L},   // gal/h
    {219.9692483L, 1.0L, 0.00454609L},          // IG/s
    {13.1981549L, 1000.0L, 0.00007576816667L},  // IG/min
    {791.8892939L, 1000.0L, 1.262802778e-6L},   // IG/h
};

// Showing multiplies by the factors, storing divides by their product.
struct VolumeUnit {
  long double factor1;
  long double factor2;
};

const VolumeUnit kVolume[kVolumeItems - 1] = {
    {1000000.0L, 1.0L},       // ml
    {1000.0L, 1.0L},          // L
    {10.0L, 1.0L},            // hl
    {1.0L, 1.0L},             // m³
    {61.02374409L, 1000.0L},  // in³
    {35.314666721L, 1.0L},    // ft³
    {1.307950619L, 1.0L},     // yd³
    {264.1720524L, 1.0L},     // gal
    {219.9692483L, 1.0L},     // IG
};

constexpr long double kFeetPerMetre = 3.280839895L;
constexpr long double kMetresPerFoot = 0.3048L;

std::optional<double> Finite(long double value) {
  auto result = static_cast<double>(value);
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

bool UsableFactor(double factor) { return std::isfinite(factor) && factor != 0; }

// Showing in a free unit only multiplies, so a factor of 0 shows 0; the sum
// turns the -0 of a negative value (or factor) into the 0 a user reads.
std::optional<double> FreeShown(double freeFactor, double value) {
  return Finite(static_cast<long double>(freeFactor) * value + 0.0L);
}

}  // namespace

std::optional<double> FlowShown(int item, double cubicMetresPerSecond, double freeFactor) {
  if (item == kFlowFreeItem) return FreeShown(freeFactor, cubicMetresPerSecond);
  if (item < 0 || item >= kFlowFreeItem) return std::nullopt;
  const FlowUnit& unit = kFlow[item];
  return Finite(cubicMetresPerSecond * unit.shown1 * unit.shown2);
}

std::optional<double> FlowStored(int item, double shown, double freeFactor) {
  if (item == kFlowFreeItem) {
    if (!UsableFactor(freeFactor)) return std::nullopt;
    return Finite(static_cast<long double>(shown) / freeFactor);
  }
  if (item < 0 || item >= kFlowFreeItem) return std::nullopt;
  return Finite(shown * kFlow[item].stored);
}

std::optional<double> VolumeShown(int item, double cubicMetres, double freeFactor) {
  if (item == kVolumeFreeItem) return FreeShown(freeFactor, cubicMetres);
  if (item < 0 || item >= kVolumeFreeItem) return std::nullopt;
  return Finite(cubicMetres * kVolume[item].factor1 * kVolume[item].factor2);
}

std::optional<double> VolumeStored(int item, double shown, double freeFactor) {
  if (item == kVolumeFreeItem) {
    if (!UsableFactor(freeFactor)) return std::nullopt;
    return Finite(static_cast<long double>(shown) / freeFactor);
  }
  if (item < 0 || item >= kVolumeFreeItem) return std::nullopt;
  return Finite(shown / (kVolume[item].factor1 * kVolume[item].factor2));
}

std::optional<double> VelocityShown(int unitCode, double metresPerSecond) {
  if (unitCode == kFeetPerSecondCode) return Finite(metresPerSecond * kFeetPerMetre);
  if (unitCode == kMetrePerSecondCode) return Finite(metresPerSecond);
  return std::nullopt;
}

std::optional<double> VelocityStored(int item, double shown) {
  if (item == kFeetPerSecondItem) return Finite(shown * kMetresPerFoot);
  if (item == 1) return Finite(shown);
  return std::nullopt;
}

}  // namespace units

int CodeTable::ItemOf(int code) const {
  for (int item = 0; item < count; ++item) {
    if (codes[item] == code) return item;
  }
  return otherItem;
}

int CodeTable::CodeOf(int item) const {
  if (item >= 0 && item < count) return codes[item];
  return otherCode;
}

namespace codes {

namespace {
const int kSizeCodes[] = {25, 40, 60, 100, 150, 200, 250, 320, 400, 500, 650, 800, 1000, 1250, 1500, 2000};
const int kFieldFrequencyCodes[] = {1, 2, 4, 5, 6};
const int kStatusModeCodes[] = {1, 12};
const int kInvertSignalCodes[] = {0};
const int kFlowUnitCodes[] = {24, 17, 138, 28, 131, 19, 26, 15, 130, 22, 16, 136, 137, 18, 30, 245};
const int kVolumeUnitCodes[] = {241, 41, 236, 43, 113, 112, 111, 40, 42, 242};
}  // namespace

// Unlisted field frequencies, status modes and inversions show as the last
// item ("other") and the last item writes the device's own "other" code.
const CodeTable kSize{kSizeCodes, 16, -1, -1};
const CodeTable kFieldFrequency{kFieldFrequencyCodes, 5, 5, 7};
const CodeTable kStatusMode{kStatusModeCodes, 2, 2, 5};
const CodeTable kInvertSignal{kInvertSignalCodes, 1, 1, 1};
const CodeTable kFlowUnit{kFlowUnitCodes, 16, -1, -1};
const CodeTable kVolumeUnit{kVolumeUnitCodes, 10, -1, -1};

}  // namespace codes

}  // namespace dosiran
