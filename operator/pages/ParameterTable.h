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
// Each record also says how the pages show it and take it back for writing
// (PageControl): its control, how a code maps to the control's item, which
// unit converts its number. The pages read it and keep functions of their
// own only for the records no such row can describe.
//
// Owned by the main window for the program's whole run; GUI thread only. The
// operations that depend on the pages take the main window and find the
// controls they look at by object name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace dosiran {

struct CodeTable;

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

// What a record's control is and how its value gets there and back.
enum class PageKind : uint8_t {
  kNone,          // on no page (the calibration command)
  kNumber,        // one or two number edits: the f32 value(s), converted by the unit
  kVelocityPair,  // two number edits in the selected velocity unit and the unit code in a hidden radio group;
                  // the edits store their values as they are typed, so writing takes only the unit code
  kUnitFactor,    // the free unit's factor, as it is; showing it re-shows the values of its unit
  kItem,          // radio group or combo box: item = code - codeOffset, or by the code table
  kUnitSelector,  // an item that selects the unit: showing it re-shows what depends on the unit
  kHiddenItem,    // an item in a hidden group box: never shown, so the record's own code is written
  kText,          // line edit: the text
  kLabelText,     // label: the text
  kLabelNumber,   // label: the value converted by the unit, in general format with `digits`, then `suffix`
  kLabelHex,      // label: the four value bytes in hexadecimal, most significant first
  kLabelDate,     // label: " day.month.year"
  kLabelName,     // label: the name of the code in `names`, "???" for one not listed
  // Records with functions of their own on the pages.
  kCalibrationResult,  // becomes the zero calibration's value, in its edit; the device's waits to be written
  kRevision,           // label: the text, or "not supported"
  kIdentity,           // shows or hides the status output's boxes
  kOperatingTime,      // days, hours and minutes
};

// The conversion between a record's value (device units) and its control's.
enum class PageUnit : uint8_t {
  kNone,
  kMillimetre,         // shown in mm, kept in m
  kVelocity,           // by the velocity unit (42202/33 and its selector)
  kVolumeFlow,         // by the volume-flow selector and its free factor
  kVolume,             // by the volume selector and its free factor
  kCelsius,            // kept in kelvin
  kMicroSiemensPerCm,  // kept in S/m
};

// A record's part on the pages, given by its row of the table.
struct PageControl {
  using Name = std::pair<char, const char*>;

  PageKind kind = PageKind::kNone;
  const char* control = "";  // the control's object name; of a pair the first edit
  const char* second = "";   // the second edit of a pair
  int codeOffset = 0;
  const CodeTable* codes = nullptr;  // instead of the offset
  // For a unit selector and a unit factor: the unit they belong to.
  PageUnit unit = PageUnit::kNone;
  int digits = 0;
  const char* suffix = "";  // UTF-8
  std::span<const Name> names{};

  size_t Edits() const { return *second == '\0' ? 1 : 2; }
  const char* Edit(size_t index) const { return index == 0 ? control : second; }
  // The item that shows a device code, and the code an item stands for
  // (-1: none; the record keeps its code).
  int ItemOf(int code) const;
  int CodeOf(int item) const;
};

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
  // One bit for each of the record's controls that could not show its value
  // the last time it was to be shown (a code its control has no item for or
  // shows as "other", a number that is none in the selected unit, which its
  // edit shows as "NAN", "INF" or "-INF", a text the control cannot hold as
  // it is, a control that is never shown, a recorded response too short to
  // take): kFirstControl for the record's one control or first edit,
  // kSecondEdit for the second edit of a pair, kPairUnit for a velocity
  // pair's hidden unit. Such a control's contents give no value of the
  // device's: writing sends the record's own bytes for it, as the device
  // gave them, until the user edits that control; a number or text edit
  // whose edits the user has all undone is unshown again. A velocity pair's
  // unit byte always follows the velocity unit.
  static constexpr uint8_t kFirstControl = 0x1;
  static constexpr uint8_t kSecondEdit = 0x2;
  static constexpr uint8_t kPairUnit = 0x4;
  static constexpr uint8_t kAllControls = kFirstControl | kSecondEdit | kPairUnit;
  uint8_t unshown = 0;
  // The value was taken from a recorded file, not read from the device: a
  // calibration result from a file is shown, but only one the device gave
  // marks the zero calibration for writing.
  bool fromFile = false;
  // Controls whose font colour tells whether the device confirmed the value.
  std::vector<std::string> controls;
  PageControl page;

  bool IsSetting() const { return access == ParameterAccess::kSetting; }
  uint8_t ReadPendingBit() const { return IsSetting() ? kSettingReadPending : kReadOnlyReadPending; }
  uint8_t ShowBit() const { return IsSetting() ? kSettingShow : kReadOnlyShow; }
  bool Has(uint8_t bit) const { return (flags & bit) != 0; }
  void SetBit(uint8_t bit, bool on);
  // The unshown bit of edit 0 or 1.
  static uint8_t EditBit(size_t edit) { return edit == 0 ? kFirstControl : kSecondEdit; }
  void SetUnshown(uint8_t bits, bool on) {
    unshown = on ? static_cast<uint8_t>(unshown | bits) : static_cast<uint8_t>(unshown & ~bits);
  }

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
