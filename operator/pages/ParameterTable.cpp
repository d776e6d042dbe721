/*
 * Builds the parameter records from a fixed list of rows and sets or clears the flag bits that
 * mark them for showing, reading and writing. Each row in kRows becomes one ParameterRecord
 * through FromRow, which splits the row's comma-separated control names and puts its initial value
 * into the record's bytes as its kind lays them out. InitParameterTable rebuilds the records in
 * row order. The read marking skips a few records that are never read, and it skips the status
 * output records while their group boxes are hidden. The write marking walks kWriteOrder, finds
 * each record by object number and sub number 33, and asks the main window which of them take
 * part. The record accessors read the value bytes as little-endian numbers or as text that ends at
 * its length or at its first zero byte.
 */
#include "operator/pages/ParameterTable.h"

#include <QGroupBox>
#include <QVariant>
#include <QWidget>

#include <cstring>

#include "operator/pages/UnitTables.h"
#include "operator/widgets/ConfirmColour.h"
#include "operator/widgets/RadioGroup.h"
#include "telegram/LittleEndian.h"

namespace dosiran {

namespace {

using Kind = ParameterKind;
using PK = PageKind;
using U = PageUnit;
// Short names for the access column, which keep the rows on few lines.
constexpr ParameterAccess S = ParameterAccess::kSetting;
constexpr ParameterAccess R = ParameterAccess::kReadOnly;

// One row of the table: the address, the kind and the initial value (a, b,
// c: a number with its minimum and maximum, a pair with its unit code, or a
// code; text with its length; a date's filler byte in a), the record
// controls, separated by commas, and how the pages show and take it.
struct Row {
  uint16_t objectNo;
  uint8_t subNo;
  ParameterAccess access;
  Kind kind;
  // Their meaning depends on the row's kind, and FromRow casts them back. For example,
  // Range(33129, 2, 0.5, 12) gives a = 2 (the value), b = 0.5 (the minimum) and c = 12 (the
  // maximum).
  double a = 0, b = 0, c = 0;
  // Copied into the value bytes without its terminating zero; textLength, not this string's
  // length, sets the record's data count.
  const char* text = "";
  uint8_t textLength = 0;
  // Split at commas into record.controls; an empty string gives no controls.
  const char* controls = "";
  PageControl page{};
};

// The code travels through the double field a, and FromRow truncates it back to one byte.
constexpr Row Code(uint16_t o, uint8_t s, ParameterAccess acc, uint8_t code, const char* controls, PageControl page) {
  return {o, s, acc, Kind::kCode, double(code), 0, 0, "", 0, controls, page};
}
// Range rows are always sub number 33 settings; only read-only or special rows are written out
// field by field.
constexpr Row Range(uint16_t o, double v, double lo, double hi, const char* controls, PageControl page) {
  return {o, 33, S, Kind::kNumberWithRange, v, lo, hi, "", 0, controls, page};
}
constexpr Row Pair(uint16_t o, double first, double second, const char* controls, PageControl page) {
  return {o, 33, S, Kind::kNumberPair, first, second, 0, "", 0, controls, page};
}
// The unit code goes into c and ends up in byte 8. For example, PairUnit(42403, -12, 12, 21)
// stores float -12 at offset 0, float 12 at offset 4 and the byte 21 at offset 8, which gives a
// data count of 9.
constexpr Row PairUnit(uint16_t o, double first, double second, uint8_t unit, const char* controls, PageControl page) {
  return {o, 33, S, Kind::kNumberPairUnit, first, second, double(unit), "", 0, controls, page};
}
constexpr Row Text(uint16_t o, uint8_t s, ParameterAccess acc, const char* text, uint8_t length, const char* controls,
                   PageControl page) {
  return {o, s, acc, Kind::kText, 0, 0, 0, text, length, controls, page};
}
// A measured value or status word, shown in its label, which is also its
// record control.
constexpr Row Measured(uint16_t o, const char* label, PageControl page) {
  // Makes the label the page control as well as the record control. The row is a read-only sub 13
  // kValue4 record, so FromRow leaves its initial bytes as the record has them.
  page.control = label;
  return {o, 13, R, Kind::kValue4, 0, 0, 0, "", 0, label, page};
}

// A single number edit; it has no unit unless one is given.
constexpr PageControl Edit(const char* edit, PageUnit unit = U::kNone) {
  return {.kind = PK::kNumber, .control = edit, .unit = unit};
}
constexpr PageControl Edits(const char* first, const char* second, PageUnit unit = U::kNone) {
  return {.kind = PK::kNumber, .control = first, .second = second, .unit = unit};
}
constexpr PageControl VelocityEdits(const char* first, const char* second) {
  return {.kind = PK::kVelocityPair, .control = first, .second = second, .unit = U::kVelocity};
}
// Items count from the code codeOffset. For example, Choice(..., 1) with the row 33018 code 1
// gives item 0.
constexpr PageControl Choice(const char* control, int codeOffset = 0) {
  return {.kind = PK::kItem, .control = control, .codeOffset = codeOffset};
}
// The code table maps codes to items and back, in place of an offset.
constexpr PageControl Choice(const char* control, const CodeTable& codes) {
  return {.kind = PK::kItem, .control = control, .codes = &codes};
}
// Keeps the choice's control and its code mapping, and makes it the selector for `unit`.
constexpr PageControl UnitChoice(PageControl choice, PageUnit unit) {
  choice.kind = PK::kUnitSelector;
  choice.unit = unit;
  return choice;
}
constexpr PageControl Own(PageKind kind, const char* control = "", PageUnit unit = U::kNone) {
  return {.kind = kind, .control = control, .unit = unit};
}
// Carries no control name; Measured fills in the label.
constexpr PageControl Reading(int digits, const char* suffix, PageUnit unit = U::kNone) {
  return {.kind = PK::kLabelNumber, .unit = unit, .digits = digits, .suffix = suffix};
}

// Material codes are ASCII characters.
constexpr PageControl::Name kLinerMaterials[] = {{'6', "PFA"}, {'7', "AL"}, {'8', "ZR"}};
// Each name pairs an ASCII code with the text shown for it; for example, row 33110 starts with
// '8', which names "ZR".
constexpr PageControl::Name kElectrodeMaterials[] = {{'1', "PT"}, {'4', "HC"}, {'9', "CMT"}};

// The rows' order is the records' order, which InitParameterTable keeps. Rows written as braces,
// such as 1102/13 (a command with no controls), set their fields directly. Row 1080/13 shares its
// controls with 33131.
const Row kRows[ParameterTable::kRecords] = {
    Code(33175, 33, S, 0, "RadioGroup_obj33175_ind33", Choice("RadioGroup_obj33175_ind33")),
    Range(33181, 20, 0.002, 0.2, "GroupBox_obj33181_ind33", Edit("PBNumEdit_obj33181_ind33")),
    {1102, 13, R, Kind::kCommand},
    {1080, 13, R, Kind::kNumberWithRange, 0, 0, 0, "", 0, "GroupBox_obj33131_ind33,PBNumEdit_obj33131_ind33",
     Own(PK::kCalibrationResult, "PBNumEdit_obj33131_ind33", U::kVelocity)},
    Range(33131, 0, 0, 0, "GroupBox_obj33131_ind33,PBNumEdit_obj33131_ind33",
          Edit("PBNumEdit_obj33131_ind33", U::kVelocity)),
    Code(33018, 33, S, 1, "RadioGroup_obj33018_ind33", Choice("RadioGroup_obj33018_ind33", 1)),
    Range(33128, 0.015, 0.002, 0.2, "PBNumEdit_obj33128_ind33,GroupBoxDNvalue",
          Edit("PBNumEdit_obj33128_ind33", U::kMillimetre)),
    {33019, 33, S, Kind::kNumber16, 150, 0, 0, "", 0, "GroupBoxDNtable,ComboBox_obj33019_ind33",
     Choice("ComboBox_obj33019_ind33", codes::kSize)},
    Code(33139, 33, S, 1, "RadioGroup_obj33139_ind33", Choice("RadioGroup_obj33139_ind33", 1)),
    Range(33129, 2, 0.5, 12, "GroupBoxGK,PBNumEdit_obj33129_ind33", Edit("PBNumEdit_obj33129_ind33")),
    Range(33130, 4, 0.5, 20, "GroupBoxGKL,PBNumEdit_obj33130_ind33", Edit("PBNumEdit_obj33130_ind33")),
    Range(33132, 60, 10, 220, "GroupBox_obj33132_ind33", Edit("PBNumEdit_obj33132_ind33")),
    Code(33097, 33, S, 2, "GroupBox_obj33097_ind33", Choice("ComboBox_obj33097_ind33", codes::kFieldFrequency)),
    Code(33098, 33, S, 0, "RadioGroup_obj33098_ind33", Choice("RadioGroup_obj33098_ind33")),
    Range(33150, 0.02, 0.001, 0.25, "GroupBox_obj33150_ind33", Edit("PBNumEdit_obj33150_ind33")),
    Code(33096, 33, S, 2, "RadioGroup_obj33096_ind33", Choice("RadioGroup_obj33096_ind33", 2)),
    PairUnit(42403, -12, 12, 21, "GroupBox_obj42403_ind33",
             VelocityEdits("PBNumEdit_1_obj42403_ind33", "PBNumEdit_2_obj42403_ind33")),
    Code(33137, 33, S, 0, "RadioGroup_obj33137_ind33", Choice("RadioGroup_obj33137_ind33")),
    Range(33162, 0, 0, 100, "GroupBox_obj33162_ind33", Edit("PBNumEdit_obj33162_ind33")),
    PairUnit(42406, 0, 0, 21, "GroupBox_obj42406_ind33",
             VelocityEdits("PBNumEdit_1_obj42406_ind33", "PBNumEdit_2_obj42406_ind33")),
    Code(33110, 33, R, '8', "Label_obj33110_ind33",
         {.kind = PK::kLabelName, .control = "Label_obj33110_ind33", .names = kLinerMaterials}),
    Code(33111, 33, R, '9', "Label_obj33111_ind33",
         {.kind = PK::kLabelName, .control = "Label_obj33111_ind33", .names = kElectrodeMaterials}),
    {33112, 33, R, Kind::kDate, 0x58, 0, 0, "", 0, "Label_obj33112_ind33", Own(PK::kLabelDate, "Label_obj33112_ind33")},
    Text(32515, 33, R, "XXXXXXXXXXXXXXXX", 16, "Label_obj32515_ind33", Own(PK::kLabelText, "Label_obj32515_ind33")),
    Text(33115, 33, R, "XXXXXXXXXXXXXXXXXXXXXXXXXXXX", 28, "Label_obj33115_ind33",
         Own(PK::kLabelText, "Label_obj33115_ind33")),
    Text(15244, 29, R, "XXXXXXXXXXXXXXXXXXXXXXXX", 24, "Label_obj15244_ind29",
         Own(PK::kRevision, "Label_obj15244_ind29")),
    Code(42099, 33, S, 2, "RadioGroup_obj42099_ind33", Choice("RadioGroup_obj42099_ind33", 2)),
    Code(10050, 33, S, 2, "GroupBox_obj10050_ind33", Choice("ComboBox_obj10050_ind33", 1)),
    Range(10048, 0.001, 0.00005, 2, "GroupBox_obj10048_ind33", Edit("PBNumEdit_obj10048_ind33")),
    Range(10055, 5000, 0.01, 10000, "GroupBox_obj10055_ind33", Edit("PBNumEdit_obj10055_ind33")),
    PairUnit(42425, 0, 0.0005, 28, "GroupBox_obj42425_ind33",
             Edits("PBNumEdit_1_obj42425_ind33", "PBNumEdit_2_obj42425_ind33", U::kVolumeFlow)),
    Code(10044, 33, S, 1, "GroupBox_obj10044_ind33", Choice("ComboBox_obj10044_ind33")),
    Pair(42429, -120, 120, "GroupBox_obj42429_ind33",
         Edits("PBNumEdit_1_obj42429_ind33", "PBNumEdit_2_obj42429_ind33")),
    Pair(42430, 5, 1, "GroupBox_obj42430_ind33", Edits("PBNumEdit_1_obj42430_ind33", "PBNumEdit_2_obj42430_ind33")),
    Range(10032, 0, 0, 100, "GroupBox_obj10032_ind33", Edit("PBNumEdit_obj10032_ind33")),
    Code(10052, 33, S, 0, "RadioGroup_obj10052_ind33", Choice("RadioGroup_obj10052_ind33")),
    Range(10047, 0, 0, 10, "GroupBox_obj10047_ind33", Edit("PBNumEdit_obj10047_ind33")),
    Range(10065, 5000, 0.01, 10000, "GroupBox_obj10065_ind33", Edit("PBNumEdit_obj10065_ind33")),
    Code(42192, 33, S, 241, "GroupBox_obj42192_ind33",
         {.kind = PK::kHiddenItem, .control = "ComboBox_obj42192_ind33", .codes = &codes::kVolumeUnit}),
    Range(10072, 0.0000001, -1e30, 1e30, "GroupBox_obj10072_ind33", Edit("PBNumEdit_obj10072_ind33", U::kVolume)),
    PairUnit(42433, 0, 0, 28, "GroupBox_obj42433_ind33",
             Edits("PBNumEdit_1_obj42433_ind33", "PBNumEdit_2_obj42433_ind33", U::kVolumeFlow)),
    Text(32518, 29, R, "0000000000", 10, "", Own(PK::kIdentity)),
    Code(42497, 33, S, 12, "GroupBox_obj42497_ind33", Choice("ComboBox_obj42497_ind33", codes::kStatusMode)),
    Code(38351, 33, S, 0, "GroupBox_obj38351_ind33", Choice("ComboBox_obj38351_ind33", codes::kInvertSignal)),
    Code(42206, 33, S, 19, "GroupBox_obj42206_ind33",
         UnitChoice(Choice("ComboBox_obj42206_ind33", codes::kFlowUnit), U::kVolumeFlow)),
    Text(32391, 33, S, "hl / s", 7, "GroupBox_obj32391_ind33", Own(PK::kText, "Edit_obj32391_ind33")),
    Range(32389, 10, -1e30, 1e30, "GroupBox_obj32389_ind33",
          Own(PK::kUnitFactor, "PBNumEdit_obj32389_ind33", U::kVolumeFlow)),
    Code(42202, 33, S, 21, "RadioGroup_obj42202_ind33",
         UnitChoice(Choice("RadioGroup_obj42202_ind33", units::kFeetPerSecondCode), U::kVelocity)),
    Code(42198, 33, S, 41, "GroupBox_obj42198_ind33",
         UnitChoice(Choice("ComboBox_obj42198_ind33", codes::kVolumeUnit), U::kVolume)),
    Text(32383, 33, S, "hl", 7, "GroupBox_obj32383_ind33", Own(PK::kText, "Edit_obj32383_ind33")),
    Range(32381, 10, -1e30, 1e30, "GroupBox_obj32381_ind33",
          Own(PK::kUnitFactor, "PBNumEdit_obj32381_ind33", U::kVolume)),
    Measured(1056, "Label_obj1056_ind13", Reading(7, " m/s")),
    Measured(1062, "Label_obj1062_ind13", Reading(5, " V")),
    Measured(1063, "Label_obj1063_ind13", Reading(5, " V")),
    Measured(1068, "Label_obj1068_ind13", Reading(3, " \u00B0C", U::kCelsius)),
    Measured(1072, "Label_obj1072_ind13", Reading(4, " us")),
    Measured(1073, "Label_obj1073_ind13", Reading(4, " Ohm")),
    Measured(1075, "Label_obj1075_ind13", Own(PK::kLabelHex)),
    Measured(1076, "Label_obj1076_ind13", Own(PK::kLabelHex)),
    Measured(1077, "Label_obj1077_ind13", Own(PK::kLabelHex)),
    Measured(1078, "Label_obj1078_ind13", Own(PK::kLabelHex)),
    Measured(1079, "Label_obj1079_ind13", Own(PK::kLabelHex)),
    Measured(1089, "Label_obj1089_ind13", Reading(3, " \u00B0C", U::kCelsius)),
    Measured(1090, "Label_obj1090_ind13", Reading(4, " uS/cm", U::kMicroSiemensPerCm)),
    {32259, 29, R, Kind::kValue4, 0, 0, 0, "", 0, "GroupBox_obj32259_ind33", Own(PK::kOperatingTime)},
};

// Both write-marking methods walk this order. Each number must have a row with sub number 33,
// because they use Find's result without a null check.
const std::array<uint16_t, ParameterTable::kSettings> kWriteOrder = {
    33175, 33181, 33131, 33018, 33128, 33019, 33139, 33129, 33130, 33132, 33097, 33098, 33150, 33096,
    42403, 33137, 33162, 42406, 42099, 10050, 10048, 10055, 42425, 10044, 42429, 42430, 42497, 38351,
    10032, 10052, 10047, 10065, 42192, 10072, 42433, 42206, 32391, 32389, 42202, 42198, 32383, 32381};

// Records that take part in reads and writes only while their group box is
// shown (the status output is not fitted on every device).
constexpr uint16_t kStatusModeObject = 42497;
// With kStatusModeObject, these decide participation through the pages: the status output pair by
// whether its group boxes are shown, the size value by the size selection, and the low-flow delay
// by a window property.
constexpr uint16_t kStatusInvertObject = 38351;
constexpr uint16_t kSizeValueObject = 33128;
constexpr uint16_t kLowFlowDelayObject = 10047;

// Splits a comma list into names. An empty name between two commas is kept, and a trailing empty
// one is dropped: "A,,B" gives {"A", "", "B"}, "A," gives {"A"}, and "" gives none.
std::vector<std::string> SplitControls(const char* list) {
  std::vector<std::string> names;
  std::string name;
  for (const char* p = list; *p != '\0'; ++p) {
    if (*p == ',') {
      names.push_back(name);
      name.clear();
    } else {
      name += *p;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

// Copies the row's address, access, kind, controls and page row into a new record, then writes the
// initial value bytes as the kind lays them out.
ParameterRecord FromRow(const Row& row) {
  ParameterRecord record;
  record.objectNo = row.objectNo;
  record.subNo = row.subNo;
  record.access = row.access;
  record.kind = row.kind;
  record.controls = SplitControls(row.controls);
  record.page = row.page;
  switch (row.kind) {
    case Kind::kCode:
      record.value[0] = static_cast<uint8_t>(row.a);
      break;
    case Kind::kNumber16:
      // Little-endian like the bus; for example, row 33019's 150 becomes the bytes 150, 0.
      record.value[0] = static_cast<uint8_t>(static_cast<uint16_t>(row.a) & 0xFF);
      record.value[1] = static_cast<uint8_t>(static_cast<uint16_t>(row.a) >> 8);
      break;
    case Kind::kNumberWithRange:
      // The value and both limits are rounded to 32-bit floats, so a row's double is kept only as
      // far as a float can hold it.
      record.SetFloat(static_cast<float>(row.a));
      record.minimum = static_cast<float>(row.b);
      record.maximum = static_cast<float>(row.c);
      break;
    case Kind::kNumberPairUnit:
      record.value[8] = static_cast<uint8_t>(row.c);
      // Falls through so that both pair kinds get their two floats at offsets 0 and 4; only the
      // unit kind has the ninth byte.
      [[fallthrough]];
    case Kind::kNumberPair:
      record.SetFloat(static_cast<float>(row.a), 0);
      record.SetFloat(static_cast<float>(row.b), 4);
      break;
    case Kind::kText:
      record.textLength = row.textLength;
      // Only the characters are copied; Text() later cuts the text at textLength or at its first
      // zero byte.
      std::memcpy(record.value.data(), row.text, std::strlen(row.text));
      break;
    case Kind::kDate:
      // The date's four bytes all start as the row's filler byte, as row 33112 with 0x58 has it.
      for (size_t i = 0; i < 4; ++i) record.value[i] = static_cast<uint8_t>(row.a);
      break;
    // Measured values and commands keep the record's own initial bytes.
    case Kind::kValue4:
    case Kind::kCommand:
      break;
  }
  return record;
}

// Finds the group box by object name. isHidden checks only the box's own hidden flag, not its
// parents'; a missing box counts as not shown.
bool Shown(const QWidget& mainWindow, const char* groupBox) {
  const auto* box = mainWindow.findChild<const QWidget*>(groupBox);
  return box != nullptr && !box->isHidden();
}

// Whether a record whose participation depends on the pages takes part in
// a read or a write now.
bool StatusOutputShown(const QWidget& mainWindow, uint16_t objectNo) {
  // Only the two status output records depend on their boxes; every other record takes part.
  if (objectNo == kStatusModeObject) return Shown(mainWindow, "GroupBox_obj42497_ind33");
  if (objectNo == kStatusInvertObject) return Shown(mainWindow, "GroupBox_obj38351_ind33");
  return true;
}

// The size value is written only while the size selection is on its first item; a missing radio
// group gives false.
bool SizeEnteredAsValue(const QWidget& mainWindow) {
  const auto* selection = mainWindow.findChild<const RadioGroup*>("RadioGroup_obj33018_ind33");
  return selection != nullptr && selection->ItemIndex() == 0;
}

// An unset property converts to 0, so the delay counts as unsupported unless the window sets it to
// 1.
bool LowFlowDelaySupported(const QWidget& mainWindow) {
  return mainWindow.property("LowFlowDelaySupported").toInt() == 1;
}

}  // namespace

// Without a code table, the item is the code minus codeOffset; for example, code 2 with offset 2
// gives item 0.
int PageControl::ItemOf(int code) const { return codes != nullptr ? codes->ItemOf(code) : code - codeOffset; }

int PageControl::CodeOf(int item) const {
  if (codes != nullptr) return codes->CodeOf(item);
  // A negative item (no selection) gives -1 rather than a code below the offset.
  return item < 0 ? -1 : item + codeOffset;
}

void ParameterRecord::SetBit(uint8_t bit, bool on) {
  // Sets or clears only the given bits and leaves the others as they were.
  flags = on ? static_cast<uint8_t>(flags | bit) : static_cast<uint8_t>(flags & ~bit);
}

// The number of value bytes sent and received for each kind; a text uses its own length, and a
// command has none.
int32_t ParameterRecord::DataCount() const {
  switch (kind) {
    case Kind::kCode:
      return 1;
    case Kind::kNumber16:
      return 2;
    case Kind::kNumberWithRange:
    case Kind::kDate:
    case Kind::kValue4:
      return 4;
    case Kind::kNumberPair:
      return 8;
    case Kind::kNumberPairUnit:
      return 9;
    case Kind::kText:
      return textLength;
    case Kind::kCommand:
      return 0;
  }
  return 0;
}

float ParameterRecord::Float(size_t offset) const {
  float number = 0;
  std::memcpy(&number, value.data() + offset, sizeof number);  // x86-64 is little-endian like the bus
  return number;
}

void ParameterRecord::SetFloat(float number, size_t offset) {
  std::memcpy(value.data() + offset, &number, sizeof number);
}

// Reads value bytes 0 and 1 as a little-endian 16-bit number, the layout FromRow writes.
uint16_t ParameterRecord::Number16() const { return quorvel::ReadLe16(value.data()); }

std::string ParameterRecord::Text() const {
  size_t length = 0;
  while (length < textLength && value[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(value.data()), length);
}

void ParameterTable::InitParameterTable() {
  records_.clear();
  for (const Row& row : kRows) {
    ParameterRecord record = FromRow(row);
    // The calibration result alone starts without its show bit; every other record is shown once
    // values arrive.
    bool calibrationResult = record.objectNo == 1080 && record.subNo == 13;
    if (!calibrationResult) record.SetBit(record.ShowBit(), true);
    records_.push_back(std::move(record));
  }
}

// Resets the read and show counters before marking. With on false it clears only the bits of the
// records it visits, so skipped records keep any read-pending bit they had.
void ParameterTable::MarkAllParametersForRead(const QWidget& mainWindow, bool on) {
  counters.readsDone = 0;
  counters.valuesShown = 0;
  for (ParameterRecord& record : records_) {
    // These three records are left untouched whatever `on` is.
    bool neverRead = (record.objectNo == 1102 && record.subNo == 13) ||
                     (record.objectNo == 1080 && record.subNo == 13) ||
                     (record.objectNo == 32518 && record.subNo == 29);
    if (neverRead || !StatusOutputShown(mainWindow, record.objectNo)) continue;
    record.SetBit(record.ReadPendingBit(), on);
  }
}

// Turns every record control found by name to the unconfirmed colour. Names without a widget are
// skipped, and a control shared by two records is simply set twice.
void ParameterTable::MarkParameterControlsUnconfirmed(QWidget& mainWindow) const {
  for (const ParameterRecord& record : records_) {
    for (const std::string& name : record.controls) {
      if (auto* control = mainWindow.findChild<QWidget*>(QString::fromStdString(name))) SetConfirmed(control, false);
    }
  }
}

// Turns each changed setting into a pending write, in write order, and counts them for the write
// progress.
void ParameterTable::MarkChangedParametersForWrite() {
  counters.changedCount = 0;
  for (uint16_t objectNo : kWriteOrder) {
    ParameterRecord* record = Find(objectNo, 33);
    if (!record->Has(ParameterRecord::kSettingChanged)) continue;
    record->SetBit(ParameterRecord::kSettingChanged, false);
    record->SetBit(ParameterRecord::kSettingWritePending, true);
    ++counters.changedCount;
  }
}

// Marks every participating setting for writing and clears every setting's changed bit, also for
// those not written. A pending bit already set stays set even when the record does not take part
// now.
void ParameterTable::MarkAllParametersForWrite(const QWidget& mainWindow) {
  counters.writesDone = 0;
  for (uint16_t objectNo : kWriteOrder) {
    ParameterRecord* record = Find(objectNo, 33);
    bool write = StatusOutputShown(mainWindow, objectNo);
    // These two replace the status output test for their objects, which that test would pass
    // anyway.
    if (objectNo == kSizeValueObject) write = SizeEnteredAsValue(mainWindow);
    if (objectNo == kLowFlowDelayObject) write = LowFlowDelaySupported(mainWindow);
    if (write) record->SetBit(ParameterRecord::kSettingWritePending, true);
    record->SetBit(ParameterRecord::kSettingChanged, false);
  }
}

// Searches linearly and returns the first record with both numbers equal, or null when there is
// none.
ParameterRecord* ParameterTable::Find(uint16_t objectNo, uint8_t subNo) {
  for (ParameterRecord& record : records_) {
    if (record.objectNo == objectNo && record.subNo == subNo) return &record;
  }
  return nullptr;
}

const ParameterRecord* ParameterTable::Find(uint16_t objectNo, uint8_t subNo) const {
  // Reuses the non-const search, which changes nothing, and hands its result back as const.
  return const_cast<ParameterTable*>(this)->Find(objectNo, subNo);
}

// The order that both write-marking methods follow, for callers that write records one after
// another.
const std::array<uint16_t, ParameterTable::kSettings>& ParameterTable::WriteOrder() { return kWriteOrder; }

}  // namespace dosiran
