// ParameterTable: the program's copy of every device parameter its pages
// show, 65 records in a fixed order, with the counters and the response
// buffer that reading, showing and writing share.
//
// A record holds its value as it travels on the bus (little-endian bytes in
// the device's units and coding), its address, a flag byte and the device's
// verdict on the value (status 0x41 'A' = answered). Settings are read and
// written (flags 0x1 write pending, 0x2 changed, 0x4 read pending, 0x8 show);
// read-only records are only read (0x1 read pending, 0x2 show).
//
// Owned by the main window for the program's whole run; GUI thread only. The
// operations that depend on the pages take the main window and find the
// controls they look at by object name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace dosiran {

enum class ParameterKind : uint8_t {
  kCode,             // one unsigned byte
  kNumber16,         // unsigned 16 bits
  kNumberWithRange,  // f32 value; minimum and maximum kept apart, never sent
  kNumberPair,       // f32 first, f32 second
  kNumberPairUnit,   // f32 first, f32 second, unit code byte
  kText,             // textLength characters, then a terminating zero
  kDate,             // year (u16, bytes 0-1), month (byte 2), day (byte 3)
  kValue4,           // four bytes: an f32 or a raw status word
  kCommand,          // no value
};

enum class ParameterAccess : uint8_t { kSetting, kReadOnly };

struct ParameterRecord {
  static constexpr uint8_t kAnswered = 0x41;
  static constexpr uint8_t kSettingWritePending = 0x1;
  static constexpr uint8_t kSettingChanged = 0x2;
  static constexpr uint8_t kSettingReadPending = 0x4;
  static constexpr uint8_t kSettingShow = 0x8;
  static constexpr uint8_t kReadOnlyReadPending = 0x1;
  static constexpr uint8_t kReadOnlyShow = 0x2;

  std::array<uint8_t, 32> value{};  // bus bytes; texts keep their zero after them
  float minimum = 0;                // kNumberWithRange only
  float maximum = 0;
  uint16_t objectNo = 0;
  uint8_t subNo = 0;
  uint8_t flags = 0;
  uint8_t status = kAnswered;
  ParameterKind kind = ParameterKind::kCode;
  ParameterAccess access = ParameterAccess::kSetting;
  uint8_t textLength = 0;  // kText only
  // Controls whose font colour tells whether the device confirmed the value.
  std::vector<std::string> controls;

  bool IsSetting() const { return access == ParameterAccess::kSetting; }
  uint8_t ReadPendingBit() const { return IsSetting() ? kSettingReadPending : kReadOnlyReadPending; }
  uint8_t ShowBit() const { return IsSetting() ? kSettingShow : kReadOnlyShow; }
  bool Has(uint8_t bit) const { return (flags & bit) != 0; }
  void SetBit(uint8_t bit, bool on);

  // Bytes one read copies and one write sends.
  int32_t DataCount() const;
  float Float(size_t offset = 0) const;
  void SetFloat(float number, size_t offset = 0);
  uint8_t Code() const { return value[0]; }
  uint16_t Number16() const;
  std::string Text() const;
};

// Shared by reading, showing, writing and the progress window.
struct TransferCounters {
  uint8_t writing = 0;
  uint8_t reading = 0;
  uint8_t changedCount = 0;
  uint16_t readsDone = 0;
  uint16_t valuesShown = 0;
  uint16_t writesDone = 0;
  int32_t errors = 0;
};

// The data of one acyclic response or of a request assembled from fields;
// as large as the largest data count of a request.
using ResponseBuffer = std::array<uint8_t, 128>;

class ParameterTable {
 public:
  static constexpr size_t kRecords = 65;
  static constexpr size_t kSettings = 42;

  ParameterTable() { InitParameterTable(); }

  // Fills every record with its address, initial value, status 0x41 and the
  // show bit (not for 1080/13); the other flags clear.
  void InitParameterTable();

  // Marks every readable record (not 1102/13, 1080/13, 32518/29) for reading,
  // or takes the marks back; resets reads done and values shown. 42497/33 and
  // 38351/33 take part only while their group boxes are not hidden.
  void MarkAllParametersForRead(const QWidget& mainWindow, bool on);
  // Colours every record control red.
  void MarkParameterControlsUnconfirmed(QWidget& mainWindow) const;
  // Turns the changed marks of the settings into write marks and counts them.
  void MarkChangedParametersForWrite();
  // Marks every writable setting for writing and clears its changed mark;
  // 33128/33 only with the size entered as a value, 42497/33 and 38351/33
  // only with their group boxes shown, 10047/33 only while the main window's
  // LowFlowDelaySupported is 1.
  void MarkAllParametersForWrite(const QWidget& mainWindow);

  // The record of a device address; null when the table has none.
  ParameterRecord* Find(uint16_t objectNo, uint8_t subNo);
  const ParameterRecord* Find(uint16_t objectNo, uint8_t subNo) const;

  std::vector<ParameterRecord>& Records() { return records_; }
  const std::vector<ParameterRecord>& Records() const { return records_; }
  // The settings (all sub number 33) in the order they are written.
  static const std::array<uint16_t, kSettings>& WriteOrder();

  TransferCounters counters;
  ResponseBuffer responseBuffer{};

 private:
  std::vector<ParameterRecord> records_;
};

}  // namespace dosiran
