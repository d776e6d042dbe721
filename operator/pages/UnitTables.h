// The units of the pages and the device's codes for them and for the coded
// settings: which factor turns a device value (m³/s, m³, m/s) into the value
// shown in the selected unit and back, and which control item stands for
// which device code.
//
// Conversions take the item of the selector (-1: none selected) and, for the
// free units, the factor the user entered. A conversion that has no sound
// result (no item, an item outside the table, a free factor that is not
// finite, a result that is not finite, storing with a free factor of 0)
// gives nullopt, so nothing is shown or stored from it. Showing with a free
// factor of 0 gives 0. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace dosiran {

namespace units {

constexpr int kFlowItems = 16;    // item 15: the free unit
constexpr int kVolumeItems = 10;  // item 9: the free unit
constexpr int kFlowFreeItem = 15;
constexpr int kVolumeFreeItem = 9;
constexpr int kFeetPerSecondItem = 0;  // velocity selector: 0 ft/s, 1 m/s
constexpr uint8_t kFeetPerSecondCode = 20;
constexpr uint8_t kMetrePerSecondCode = 21;

std::optional<double> FlowShown(int item, double cubicMetresPerSecond, double freeFactor);
std::optional<double> FlowStored(int item, double shown, double freeFactor);
std::optional<double> VolumeShown(int item, double cubicMetres, double freeFactor);
std::optional<double> VolumeStored(int item, double shown, double freeFactor);
// By the velocity unit code of 42202/33 (20 ft/s, 21 m/s).
std::optional<double> VelocityShown(int unitCode, double metresPerSecond);
// By the item of the velocity selector.
std::optional<double> VelocityStored(int item, double shown);

}  // namespace units

// Device code <-> control item of one coded setting.
struct CodeTable {
  const int* codes;  // codes[item]
  int count;
  int otherItem;  // item for a code not in the table; -1: the control keeps its item
  int otherCode;  // code for no item or an unlisted item; -1: the record keeps its code

  int ItemOf(int code) const;
  int CodeOf(int item) const;
};

namespace codes {
extern const CodeTable kSize;            // 33019/33, in 0.1 mm
extern const CodeTable kFieldFrequency;  // 33097/33
extern const CodeTable kStatusMode;      // 42497/33
extern const CodeTable kInvertSignal;    // 38351/33
extern const CodeTable kFlowUnit;        // 42206/33
extern const CodeTable kVolumeUnit;      // 42198/33 and 42192/33
}  // namespace codes

}  // namespace dosiran
