/*
 * Connects a window's controls to a table of parameter records. Each control is found by an object
 * name of the form prefix_objN_indS, where N is the record's object number and S its sub-index.
 * ShowParameterValues copies every record whose show bit is set into its controls, in the fixed
 * order kShowOrder, and colours the controls as confirmed or not. User edits set the record's
 * changed bit, and velocity, flow and volume edits are converted and stored into the table as they
 * are typed. TakeFromControls converts controls back into record bytes for writing. ConnectEditors
 * must run once after the window's controls exist, and every record the code looks up must be in
 * the table.
 */
#include "operator/ParameterPages.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QWidget>

#include <cmath>
#include <limits>

#include "operator/ConfirmColour.h"
#include "operator/GeneralFormat.h"
#include "operator/NumEdit.h"
#include "operator/RadioGroup.h"
#include "operator/UnitTables.h"
#include "operator/Windows1252.h"

namespace dosiran {

namespace {

// The records in the order they are shown: the units before the values
// they convert, 42497 and 38351 after 42430; 1102/13 is a command and never
// shown.
const std::pair<uint16_t, uint8_t> kShowOrder[] = {
    {33175, 33}, {33181, 33}, {1080, 13},  {33131, 33}, {33018, 33}, {33128, 33}, {33019, 33}, {33139, 33},
    {33129, 33}, {33130, 33}, {33132, 33}, {33097, 33}, {33098, 33}, {33150, 33}, {33096, 33}, {42403, 33},
    {33137, 33}, {33162, 33}, {42406, 33}, {33110, 33}, {33111, 33}, {33112, 33}, {32515, 33}, {33115, 33},
    {15244, 29}, {42099, 33}, {10050, 33}, {10048, 33}, {10055, 33}, {42425, 33}, {10044, 33}, {42429, 33},
    {42430, 33}, {42497, 33}, {38351, 33}, {10032, 33}, {10052, 33}, {10047, 33}, {10065, 33}, {42192, 33},
    {10072, 33}, {42433, 33}, {32518, 29}, {42206, 33}, {32391, 33}, {32389, 33}, {42202, 33}, {42198, 33},
    {32383, 33}, {32381, 33}, {1056, 13},  {1062, 13},  {1063, 13},  {1068, 13},  {1072, 13},  {1073, 13},
    {1075, 13},  {1076, 13},  {1077, 13},  {1078, 13},  {1079, 13},  {1089, 13},  {1090, 13},  {32259, 29}};

// The settings shown as a plain number in their one edit.
const uint16_t kPlainNumbers[] = {33181, 33129, 33130, 33132, 33150, 33162, 10048, 10055, 10032, 10047, 10065,
                                  32389, 32381};

// A record status that 15244 shows as the StrNotSupported text instead of a value; it also counts
// as confirmed.
constexpr uint8_t kNotSupported = 0x88;

// Records that colour their controls themselves (15244, 32259) or have no
// colour to set (42192, its group box is hidden; 32518, no control).
bool HasOwnColour(uint16_t objectNo) {
  // ShowParameterValues uses this to skip its own confirmed colouring of these four after a
  // successful show.
  return objectNo == 15244 || objectNo == 32259 || objectNo == 42192 || objectNo == 32518;
}
// ShowMeasured subtracts this from 1068 and 1089 before appending °C, so a stored 300 is shown as
// 27.
constexpr double kCelsiusOffset = 273;
// ShowMeasured multiplies 1090 by this, so a stored 0.05 is shown as 500 uS/cm.
constexpr double kMicroSiemensPerCm = 10000;
constexpr double kSecondsPerDay = 86400;

// The order must match the five values ShowVelocityValues reads: 42403 at offsets 0 and 4, 42406
// at 0 and 4, then 33131.
const char* const kVelocityEdits[] = {"PBNumEdit_1_obj42403_ind33", "PBNumEdit_2_obj42403_ind33",
                                      "PBNumEdit_1_obj42406_ind33", "PBNumEdit_2_obj42406_ind33",
                                      "PBNumEdit_obj33131_ind33"};
// The order must match ShowFlowValues: 42425 at offsets 0 and 4, then 42433 at 0 and 4.
const char* const kFlowEdits[] = {"PBNumEdit_1_obj42425_ind33", "PBNumEdit_2_obj42425_ind33",
                                  "PBNumEdit_1_obj42433_ind33", "PBNumEdit_2_obj42433_ind33"};

// For example, ("Label", 1056, 13) gives "Label_obj1056_ind13". An empty prefix gives
// "_obj42403_ind33", which callers append after "PBNumEdit_1" or "PBNumEdit_2".
QString ObjectName(const char* prefix, uint16_t objectNo, uint8_t subNo) {
  return QStringLiteral("%1_obj%2_ind%3").arg(QLatin1String(prefix)).arg(objectNo).arg(subNo);
}

// Prints value bytes 3 down to 0 as two-digit upper-case hex with spaces between them, so bytes
// {0x0A, 0x00, 0xFF, 0x01} read "01 FF 00 0A".
QString Hex(const ParameterRecord& record) {
  return QStringLiteral("%1 %2 %3 %4")
      .arg(record.value[3], 2, 16, QLatin1Char('0'))
      .arg(record.value[2], 2, 16, QLatin1Char('0'))
      .arg(record.value[1], 2, 16, QLatin1Char('0'))
      .arg(record.value[0], 2, 16, QLatin1Char('0'))
      .toUpper();
}

QString Material(char code, std::initializer_list<std::pair<char, const char*>> names) {
  for (const auto& [each, name] : names) {
    if (each == code) return QString::fromLatin1(name);
  }
  return QStringLiteral("???");
}

}  // namespace

// Rejects NaN, infinities and magnitudes above the float maximum (1e39, for example), returning
// false and leaving the record's bytes as they were. Otherwise it narrows the number to float and
// writes it at the byte offset.
bool StoreAsFloat(ParameterRecord& record, double number, size_t offset) {
  if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return false;
  record.SetFloat(static_cast<float>(number), offset);
  return true;
}

// The window becomes the QObject parent, so Qt deletes this object with it. The window and the
// table are held by reference and must outlive it.
ParameterPages::ParameterPages(QWidget& window, ParameterTable& table, Hooks hooks)
    : QObject(&window), window_(window), table_(table), hooks_(std::move(hooks)) {}

// Searches all descendants of the window by object name. The result is null when no widget of that
// type has the name, and most callers dereference it directly, so those names must exist.
template <typename Widget>
Widget* ParameterPages::Control(const QString& name) const {
  return window_.findChild<Widget*>(name);
}

template <typename Widget>
Widget* ParameterPages::Control(const char* name) const {
  return Control<Widget>(QString::fromLatin1(name));
}

// The named control must be a NumEdit.
double ParameterPages::EditValue(const char* name) const { return Control<NumEdit>(name)->Value(); }

// An empty value leaves the edit's text unchanged. This is how a conversion that yields nothing
// keeps the old display.
void ParameterPages::SetEdit(const char* name, std::optional<double> value) {
  if (value) Control<NumEdit>(name)->SetValue(*value);
}

// Tries a combo box first, then a RadioGroup, so the name must be one of the two. A combo box with
// nothing selected gives -1.
int ParameterPages::ItemOf(const char* name) const {
  if (auto* combo = Control<QComboBox>(name)) return combo->currentIndex();
  return Control<RadioGroup>(name)->ItemIndex();
}

// Always uses sub-index 33, and the record must be in the table.
void ParameterPages::SetChanged(uint16_t objectNo) {
  table_.Find(objectNo, 33)->SetBit(ParameterRecord::kSettingChanged, true);
}

// Names in record.controls that match no widget are skipped.
void ParameterPages::SetRecordConfirmed(const ParameterRecord& record, bool confirmed) {
  for (const std::string& name : record.controls) {
    if (auto* control = Control<QWidget>(QString::fromStdString(name))) SetConfirmed(control, confirmed);
  }
}

// ---- editing ----

void ParameterPages::ConnectEditors() {
  // Only controls whose names end in _ind33 get a change mark; labels with sub-index 13 or 29
  // never do. The expression is static, so it is compiled once.
  static const QRegularExpression kAddress(QStringLiteral("_obj(\\d+)_ind33$"));
  // These are left out of the generic change mark; the three connected at the end mark the change
  // themselves and also redraw dependent values.
  const QStringList ownHandlers = {"ComboBox_obj42206_ind33", "ComboBox_obj42198_ind33", "RadioGroup_obj42202_ind33",
                                   "RadioGroup_obj42099_ind33"};
  for (QWidget* control : window_.findChildren<QWidget*>()) {
    QRegularExpressionMatch match = kAddress.match(control->objectName());
    if (!match.hasMatch() || ownHandlers.contains(control->objectName())) continue;
    // Plain group boxes use the same naming pattern but are only containers, so they are skipped
    // unless they are RadioGroups.
    if (qobject_cast<QGroupBox*>(control) != nullptr && qobject_cast<RadioGroup*>(control) == nullptr) continue;
    auto objectNo = static_cast<uint16_t>(match.captured(1).toUInt());
    const ParameterRecord* record = table_.Find(objectNo, 33);
    // Only records that are settings get marked. A number with no record in the table is skipped.
    if (record != nullptr && record->IsSetting()) ConnectChangeMark(control, objectNo);
  }
  // On a click, these four radio groups also show or hide their dependent group boxes, in addition
  // to any change mark.
  for (const auto& [radio, objectNo] : {std::pair{"RadioGroup_obj33018_ind33", 33018},
                                        {"RadioGroup_obj33139_ind33", 33139},
                                        {"RadioGroup_obj33098_ind33", 33098},
                                        {"RadioGroup_obj33175_ind33", 33175}}) {
    ConnectGroupSwitch(radio, static_cast<uint16_t>(objectNo));
  }
  // activated fires only on a user's choice, not on setCurrentIndex, so showing a record through
  // ShowCode never marks it changed.
  connect(Control<QComboBox>("ComboBox_obj42206_ind33"), &QComboBox::activated, this,
          &ParameterPages::ComboBox_obj42206_ind33Change);
  connect(Control<QComboBox>("ComboBox_obj42198_ind33"), &QComboBox::activated, this,
          &ParameterPages::ComboBox_obj42198_ind33Change);
  connect(Control<RadioGroup>("RadioGroup_obj42202_ind33"), &RadioGroup::Clicked, this,
          &ParameterPages::RadioGroup_obj42202_ind33Click);
  // Must come after the loop above, because it adds further handlers to edits that already carry a
  // change mark.
  ConnectStoringEdits();
}

// textEdited, like activated, fires only for user input, not for setText. Values put in by
// ShowRecord therefore leave the changed bit alone. Control types other than these three get no
// handler.
void ParameterPages::ConnectChangeMark(QObject* control, uint16_t objectNo) {
  auto mark = [this, objectNo] { SetChanged(objectNo); };
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    connect(edit, &QLineEdit::textEdited, this, mark);
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    connect(combo, &QComboBox::activated, this, mark);
  } else if (auto* radio = qobject_cast<RadioGroup*>(control)) {
    connect(radio, &RadioGroup::Clicked, this, mark);
  }
}

void ParameterPages::ConnectGroupSwitch(const char* radio, uint16_t objectNo) {
  RadioGroup* group = Control<RadioGroup>(radio);
  connect(group, &RadioGroup::Clicked, this, [this, group, objectNo] { SwitchGroups(objectNo, group->ItemIndex()); });
}

// For 33018 and 33139, item 0 shows the first box and any other item shows the second; item 1 on
// 33139, for example, hides GroupBoxGK and shows GroupBoxGKL. For 33098 and 33175, item 0 hides
// the dependent box. Other numbers do nothing, so ShowCode can call this for any radio group.
void ParameterPages::SwitchGroups(uint16_t objectNo, int item) {
  auto show = [this](const char* box, bool visible) { Control<QWidget>(box)->setVisible(visible); };
  switch (objectNo) {
    case 33018:
      show("GroupBoxDNvalue", item == 0);
      show("GroupBoxDNtable", item != 0);
      break;
    case 33139:
      show("GroupBoxGK", item == 0);
      show("GroupBoxGKL", item != 0);
      break;
    case 33098:
      show("GroupBox_obj33150_ind33", item != 0);
      break;
    case 33175:
      show("GroupBox_obj33181_ind33", item != 0);
      break;
    default:
      break;
  }
}

// Connects edits whose value is converted and stored into the table immediately, rather than only
// marked as changed.
void ParameterPages::ConnectStoringEdits() {
  // Every user edit stores at once, typed, pasted or dropped alike.
  auto onEdit = [this](const char* name, auto store) {
    connect(Control<QLineEdit>(name), &QLineEdit::textEdited, this, store);
  };
  // Each edit maps to a record and a byte offset: 0 for the first float of the pair, 4 for the
  // second.
  const std::pair<const char*, std::pair<uint16_t, size_t>> velocity[] = {
      {"PBNumEdit_1_obj42403_ind33", {42403, 0}}, {"PBNumEdit_2_obj42403_ind33", {42403, 4}},
      {"PBNumEdit_1_obj42406_ind33", {42406, 0}}, {"PBNumEdit_2_obj42406_ind33", {42406, 4}},
      {"PBNumEdit_obj33131_ind33", {33131, 0}}};
  for (const auto& [edit, target] : velocity) {
    onEdit(edit, [this, edit, target] { StoreVelocity(edit, target.first, target.second); });
  }
  const std::pair<const char*, std::pair<uint16_t, size_t>> flow[] = {
      {"PBNumEdit_1_obj42425_ind33", {42425, 0}}, {"PBNumEdit_2_obj42425_ind33", {42425, 4}},
      {"PBNumEdit_1_obj42433_ind33", {42433, 0}}, {"PBNumEdit_2_obj42433_ind33", {42433, 4}}};
  for (const auto& [edit, target] : flow) {
    onEdit(edit, [this, edit, target] { StoreFlow(edit, target.first, target.second); });
  }
  onEdit("PBNumEdit_obj10072_ind33", [this] { StoreVolume(); });
  // A new factor redraws the four flow edits from the stored values, but only while the free-unit
  // item is selected.
  onEdit("PBNumEdit_obj32389_ind33", [this] {
    if (ItemOf("ComboBox_obj42206_ind33") == units::kFlowFreeItem) ShowFlowValues();
  });
  // The free flow unit text is copied to both flow labels as it is typed.
  onEdit("Edit_obj32391_ind33", [this] {
    for (const char* label : {"Label_obj42425_ind33", "Label_obj42433_ind33"}) {
      Control<QLabel>(label)->setText(Control<QLineEdit>("Edit_obj32391_ind33")->text());
    }
  });
  onEdit("PBNumEdit_obj32381_ind33", [this] {
    if (ItemOf("ComboBox_obj42198_ind33") == units::kVolumeFreeItem) ShowVolumeValues();
  });
  // The free volume unit text is copied to the volume label as it is typed.
  onEdit("Edit_obj32383_ind33", [this] {
    Control<QLabel>("Label_obj42192_ind33")->setText(Control<QLineEdit>("Edit_obj32383_ind33")->text());
  });
}

// Converts the shown value with the currently selected velocity unit. When the conversion gives
// nothing, or StoreAsFloat rejects the number, the record keeps its old bytes and nothing is
// reported.
void ParameterPages::StoreVelocity(const char* edit, uint16_t objectNo, size_t offset) {
  std::optional<double> stored = units::VelocityStored(ItemOf("RadioGroup_obj42202_ind33"), EditValue(edit));
  if (stored) StoreAsFloat(*table_.Find(objectNo, 33), *stored, offset);
}

// The factor edit is read together with the value, so both must hold numbers before the stored
// result is meaningful.
void ParameterPages::StoreFlow(const char* edit, uint16_t objectNo, size_t offset) {
  std::optional<double> stored = units::FlowStored(ItemOf("ComboBox_obj42206_ind33"), EditValue(edit),
                                                   EditValue("PBNumEdit_obj32389_ind33"));
  if (stored) StoreAsFloat(*table_.Find(objectNo, 33), *stored, offset);
}

// Writes the single float of 10072 at offset 0, the default.
void ParameterPages::StoreVolume() {
  std::optional<double> stored = units::VolumeStored(
      ItemOf("ComboBox_obj42198_ind33"), EditValue("PBNumEdit_obj10072_ind33"), EditValue("PBNumEdit_obj32381_ind33"));
  if (stored) StoreAsFloat(*table_.Find(10072, 33), *stored);
}

// A new flow unit only changes the display: the stored flow values are converted again into the
// new unit, and the records are not rewritten.
void ParameterPages::ComboBox_obj42206_ind33Change() {
  SetChanged(42206);
  ShowFlowValues();
}

void ParameterPages::ComboBox_obj42198_ind33Change() {
  SetChanged(42198);
  ShowVolumeValues();
}

// Item 0 or 1 becomes a unit code by being added to kFeetPerSecondCode. No selection (-1) redraws
// nothing.
void ParameterPages::RadioGroup_obj42202_ind33Click() {
  SetChanged(42202);
  int item = ItemOf("RadioGroup_obj42202_ind33");
  if (item == 0 || item == 1) ShowVelocityValues(units::kFeetPerSecondCode + item);
}

// Returns early when nothing is selected, leaving labels, edits and boxes as they are. An edit
// whose conversion gives nothing keeps its text, and the free-unit boxes are visible only for the
// free item.
void ParameterPages::ShowFlowValues() {
  auto* selector = Control<QComboBox>("ComboBox_obj42206_ind33");
  int item = selector->currentIndex();
  if (item < 0) return;
  bool free = item == units::kFlowFreeItem;
  QString unit = free ? Control<QLineEdit>("Edit_obj32391_ind33")->text() : selector->itemText(item);
  for (const char* label : {"Label_obj42425_ind33", "Label_obj42433_ind33"}) Control<QLabel>(label)->setText(unit);
  const ParameterRecord& range = *table_.Find(42425, 33);
  const ParameterRecord& cutoff = *table_.Find(42433, 33);
  const double values[4] = {range.Float(0), range.Float(4), cutoff.Float(0), cutoff.Float(4)};
  double factor = EditValue("PBNumEdit_obj32389_ind33");
  for (int i = 0; i < 4; ++i) SetEdit(kFlowEdits[i], units::FlowShown(item, values[i], factor));
  for (const char* box : {"GroupBox_obj32391_ind33", "GroupBox_obj32389_ind33"}) Control<QWidget>(box)->setVisible(free);
}

// Works like ShowFlowValues, but for the single volume value of 10072, converted with the free
// factor from the 32381 edit.
void ParameterPages::ShowVolumeValues() {
  auto* selector = Control<QComboBox>("ComboBox_obj42198_ind33");
  int item = selector->currentIndex();
  if (item < 0) return;
  bool free = item == units::kVolumeFreeItem;
  Control<QLabel>("Label_obj42192_ind33")
      ->setText(free ? Control<QLineEdit>("Edit_obj32383_ind33")->text() : selector->itemText(item));
  SetEdit("PBNumEdit_obj10072_ind33",
          units::VolumeShown(item, table_.Find(10072, 33)->Float(), EditValue("PBNumEdit_obj32381_ind33")));
  for (const char* box : {"GroupBox_obj32383_ind33", "GroupBox_obj32381_ind33"}) Control<QWidget>(box)->setVisible(free);
}

// Codes other than the two velocity codes return without touching anything. The five edits and the
// three unit labels change together.
void ParameterPages::ShowVelocityValues(int unitCode) {
  if (unitCode != units::kFeetPerSecondCode && unitCode != units::kMetrePerSecondCode) return;
  const ParameterRecord& limit = *table_.Find(42403, 33);
  const ParameterRecord& cutoff = *table_.Find(42406, 33);
  const double values[5] = {limit.Float(0), limit.Float(4), cutoff.Float(0), cutoff.Float(4),
                            table_.Find(33131, 33)->Float()};
  for (int i = 0; i < 5; ++i) SetEdit(kVelocityEdits[i], units::VelocityShown(unitCode, values[i]));
  QString unit = unitCode == units::kFeetPerSecondCode ? QStringLiteral("ft/s") : QStringLiteral("m/s");
  for (const char* label : {"Label7", "Label8", "Label10"}) Control<QLabel>(label)->setText(unit);
}

// ---- showing ----

void ParameterPages::ShowParameterValues() {
  // Records without their show bit are left untouched, and each one shown has its show bit
  // cleared, so a later call shows it again only after the bit is set anew. Every pair in
  // kShowOrder must exist in the table.
  for (const auto& [objectNo, subNo] : kShowOrder) {
    ParameterRecord& record = *table_.Find(objectNo, subNo);
    if (!record.Has(record.ShowBit())) continue;
    if (objectNo == 1080) {
      // The calibration result waits in the zero-calibration edit to be
      // written; the zero calibration's own record keeps the old value.
      record.SetBit(record.ShowBit(), false);
      // Converted with the unit code stored in 42202, not the one selected on screen. SetChanged
      // makes this value count as a pending edit.
      SetEdit("PBNumEdit_obj33131_ind33", units::VelocityShown(table_.Find(42202, 33)->Code(), record.Float()));
      SetChanged(33131);
      // Confirmed by the device, so no longer red, even when the read of
      // the old zero calibration before the command failed.
      if (record.status == ParameterRecord::kAnswered) SetRecordConfirmed(record, true);
      continue;
    }
    // A value its controls cannot show leaves them as they were, and red.
    if (!ShowRecord(record)) {
      SetRecordConfirmed(record, false);
    } else if (record.status == ParameterRecord::kAnswered && !HasOwnColour(record.objectNo)) {
      SetRecordConfirmed(record, true);
    }
    record.SetBit(record.ShowBit(), false);
    // A freshly shown value replaces any pending user edit, so the changed bit is dropped along
    // with the show bit.
    if (record.IsSetting()) record.SetBit(ParameterRecord::kSettingChanged, false);
    ++table_.counters.valuesShown;
  }
}

// An item outside the control's range returns false and leaves the control as it was. For example,
// a code of 0 for 33018 gives item -1, and the record's controls turn unconfirmed. A radio group
// also switches its dependent group boxes.
bool ParameterPages::ShowCode(const ParameterRecord& record, const char* control, int item) {
  if (auto* combo = Control<QComboBox>(control)) {
    if (item < 0 || item >= combo->count()) return false;
    combo->setCurrentIndex(item);
    return true;
  }
  auto* radio = Control<RadioGroup>(control);
  if (item < 0 || item >= radio->Items().size()) return false;
  radio->SetItemIndex(item);
  SwitchGroups(record.objectNo, item);
  return true;
}

// Sets the record's controls; false when they cannot show its value.
bool ParameterPages::ShowRecord(ParameterRecord& record) {
  const int code = record.Code();
  // These edits show the stored float as it is. 32389 and 32381 are the free factors, so showing
  // them also converts the flow or volume values again.
  for (uint16_t plain : kPlainNumbers) {
    if (record.objectNo != plain) continue;
    Control<NumEdit>(ObjectName("PBNumEdit", plain, 33))->SetValue(record.Float());
    if (plain == 32389) ShowFlowValues();
    if (plain == 32381) ShowVolumeValues();
    return true;
  }
  switch (record.objectNo) {
    case 33175:
    case 33098:
    case 33137:
    case 10052:
      return ShowCode(record, ObjectName("RadioGroup", record.objectNo, 33).toLatin1().constData(), code);
    case 33018:
    case 33139:
      // These codes start at 1, so code 1 selects item 0; TakeFromControls adds the 1 back.
      return ShowCode(record, ObjectName("RadioGroup", record.objectNo, 33).toLatin1().constData(), code - 1);
    case 33096:
      return ShowCode(record, "RadioGroup_obj33096_ind33", code - 2);
    case 42099:
      if (!ShowCode(record, "RadioGroup_obj42099_ind33", code - 2)) return false;
      // The hook runs only after the radio group accepted the item, and receives the same index.
      hooks_.showOutputHalf(code - 2);
      return true;
    case 33131:
      SetEdit("PBNumEdit_obj33131_ind33", units::VelocityShown(table_.Find(42202, 33)->Code(), record.Float()));
      return true;
    case 33128:
      // Shown scaled by 1000, so a stored 0.0025 reads 2.5; TakeFromControls multiplies by 0.001
      // when taking it back.
      Control<NumEdit>("PBNumEdit_obj33128_ind33")->SetValue(static_cast<double>(record.Float()) * 1000);
      return true;
    case 33019:
      // Uses the 16-bit number rather than the one-byte code, mapped through the kSize table.
      return ShowCode(record, "ComboBox_obj33019_ind33", codes::kSize.ItemOf(record.Number16()));
    case 33097:
      return ShowCode(record, "ComboBox_obj33097_ind33", codes::kFieldFrequency.ItemOf(code));
    case 42497:
      return ShowCode(record, "ComboBox_obj42497_ind33", codes::kStatusMode.ItemOf(code));
    case 38351:
      return ShowCode(record, "ComboBox_obj38351_ind33", codes::kInvertSignal.ItemOf(code));
    case 10050:
      return ShowCode(record, "ComboBox_obj10050_ind33", code - 1);
    case 10044:
      return ShowCode(record, "ComboBox_obj10044_ind33", code);
    case 42403:
    case 42406: {
      // value[8] holds this pair's unit code, but the two edits are filled using 42202's unit
      // code. The returned result covers only the unit radio group; the edits are set whenever
      // their conversion succeeds.
      bool unitShown = ShowCode(record, ObjectName("RadioGroup", record.objectNo, 33).toLatin1().constData(),
                                record.value[8] - units::kFeetPerSecondCode);
      int velocityUnit = table_.Find(42202, 33)->Code();
      QString prefix = ObjectName("", record.objectNo, 33);
      for (size_t i = 0; i < 2; ++i) {
        std::optional<double> shown = units::VelocityShown(velocityUnit, record.Float(4 * i));
        // For example, "PBNumEdit_1" followed by "_obj42403_ind33".
        if (shown) Control<NumEdit>(QStringLiteral("PBNumEdit_%1%2").arg(i + 1).arg(prefix))->SetValue(*shown);
      }
      return unitShown;
    }
    case 42429:
    case 42430:
      for (size_t i = 0; i < 2; ++i) {
        Control<NumEdit>(QStringLiteral("PBNumEdit_%1%2").arg(i + 1).arg(ObjectName("", record.objectNo, 33)))
            ->SetValue(record.Float(4 * i));
      }
      return true;
    case 42425:
    case 42433:
    case 10072:
      return true;  // shown with their unit by 32389 and 32381
    case 42192:
      return true;  // no colour of its own: its group box is hidden
    case 33110:
      // The code byte is read as a character, so '7' shows "AL".
      Control<QLabel>("Label_obj33110_ind33")->setText(Material(char(code), {{'6', "PFA"}, {'7', "AL"}, {'8', "ZR"}}));
      return true;
    case 33111:
      Control<QLabel>("Label_obj33111_ind33")->setText(Material(char(code), {{'1', "PT"}, {'4', "HC"}, {'9', "CMT"}}));
      return true;
    case 33112:
      Control<QLabel>("Label_obj33112_ind33")
          ->setText(QStringLiteral(" %1.%2.%3").arg(record.value[3]).arg(record.value[2]).arg(record.Number16()));
      return true;
    case 32515:
    case 33115:
      Control<QLabel>(ObjectName("Label", record.objectNo, 33))
          ->setText(FromWindows1252(record.Text().c_str()));
      return true;
    case 15244:
      // Any status other than these two leaves the label and its colour unchanged.
      if (record.status == ParameterRecord::kAnswered) {
        Control<QLabel>("Label_obj15244_ind29")->setText(FromWindows1252(record.Text().c_str()));
        SetRecordConfirmed(record, true);
      } else if (record.status == kNotSupported) {
        Control<QLabel>("Label_obj15244_ind29")->setText(hooks_.text("StrNotSupported"));
        SetRecordConfirmed(record, true);
      }
      return true;
    case 32518:
      if (record.status == ParameterRecord::kAnswered) {
        // The character 'S' at index 7 shows both group boxes. A shorter text or any other
        // character hides them, and a status other than answered leaves their visibility alone.
        bool fitted = record.Text().size() > 7 && record.Text()[7] == 'S';
        for (const char* box : {"GroupBox_obj42497_ind33", "GroupBox_obj38351_ind33"}) {
          Control<QWidget>(box)->setVisible(fitted);
        }
      }
      return true;
    // Only the selection and the free-unit boxes are set here. The flow values are drawn when
    // 32389 follows later in kShowOrder.
    case 42206: {
      int item = codes::kFlowUnit.ItemOf(code);
      if (!ShowCode(record, "ComboBox_obj42206_ind33", item)) return false;
      for (const char* box : {"GroupBox_obj32391_ind33", "GroupBox_obj32389_ind33"}) {
        Control<QWidget>(box)->setVisible(item == units::kFlowFreeItem);
      }
      return true;
    }
    // The volume value is drawn when 32381 follows later in kShowOrder.
    case 42198: {
      int item = codes::kVolumeUnit.ItemOf(code);
      if (!ShowCode(record, "ComboBox_obj42198_ind33", item)) return false;
      for (const char* box : {"GroupBox_obj32383_ind33", "GroupBox_obj32381_ind33"}) {
        Control<QWidget>(box)->setVisible(item == units::kVolumeFreeItem);
      }
      return true;
    }
    case 32391:
    case 32383:
      Control<QLineEdit>(ObjectName("Edit", record.objectNo, 33))->setText(FromWindows1252(record.Text().c_str()));
      return true;
    // The velocity values are redrawn here in the new unit, since 42202 comes after 42403 and
    // 42406 in kShowOrder.
    case 42202:
      if (!ShowCode(record, "RadioGroup_obj42202_ind33", code - units::kFeetPerSecondCode)) return false;
      ShowVelocityValues(code);
      return true;
    case 32259:
      return ShowOperatingTime(record);
    default:
      // Covers the sub-index 13 records of kShowOrder.
      ShowMeasured(record);
      return true;
  }
}

// Labels use sub-index 13. A record with no such label shows nothing, and the call still counts as
// success.
void ParameterPages::ShowMeasured(const ParameterRecord& record) {
  auto* label = Control<QLabel>(ObjectName("Label", record.objectNo, 13));
  if (label == nullptr) return;
  const double value = record.Float();
  switch (record.objectNo) {
    case 1056:
      label->setText(GeneralFormat(value, 7) + QStringLiteral(" m/s"));
      break;
    case 1062:
    case 1063:
      label->setText(GeneralFormat(value, 5) + QStringLiteral(" V"));
      break;
    case 1068:
    case 1089:
      label->setText(GeneralFormat(value - kCelsiusOffset, 3) + QStringLiteral(" \u00B0C"));
      break;
    case 1072:
      label->setText(GeneralFormat(value, 4) + QStringLiteral(" us"));
      break;
    case 1073:
      label->setText(GeneralFormat(value, 4) + QStringLiteral(" Ohm"));
      break;
    case 1090:
      label->setText(GeneralFormat(value * kMicroSiemensPerCm, 4) + QStringLiteral(" uS/cm"));
      break;
    default:  // the status words 1075 to 1079
      label->setText(Hex(record));
      break;
  }
}

// A status other than answered returns true without touching the labels or the colour.
bool ParameterPages::ShowOperatingTime(const ParameterRecord& record) {
  if (record.status != ParameterRecord::kAnswered) return true;
  const double seconds = record.Float();
  // A negative time is truncated toward zero as any other; only one that
  // has no whole number of seconds to count (not a number, or beyond 64
  // bits) is not shown.
  if (!std::isfinite(seconds) || std::fabs(seconds) > std::numeric_limits<int64_t>::max() / 2.0) return false;
  SetRecordConfirmed(record, true);
  // Days come from the float itself, while hours and minutes come from the truncated whole
  // seconds. 90061 s shows 1 day, 1 hour, 1 minute, and the remaining seconds are never shown.
  // Because % keeps the sign, -3700 s shows -1 hour and -1 minute.
  auto whole = static_cast<int64_t>(seconds);
  auto days = static_cast<int64_t>(seconds * (1.0 / 60) * (1.0 / 60) * (1.0 / 24));
  Control<QLabel>("StaticText_day_obj32259_ind33")->setText(QString::number(days));
  Control<QLabel>("StaticText_hour_obj32259_ind33")->setText(QString::number(whole % 86400 / 3600));
  Control<QLabel>("StaticText_min_obj32259_ind33")->setText(QString::number(whole % 3600 / 60));
  return true;
}

// ---- taking values for writing ----

bool ParameterPages::TakeCode(ParameterRecord& record, std::optional<int> code) {
  // No item (or none the device has a code for) keeps the record's code.
  if (code && *code >= 0 && *code <= 0xFF) record.value[0] = static_cast<uint8_t>(*code);
  // Always reports success, even when the code was out of range and ignored.
  return true;
}

// An empty number returns false and leaves the record untouched.
bool ParameterPages::TakeNumber(ParameterRecord& record, std::optional<double> number, size_t offset) {
  if (!number) return false;
  return StoreAsFloat(record, *number, offset);
}

// With no unit selected, the record is kept and success is returned. Both values are converted,
// and written into a copy, before the record changes, so a failure on the second value leaves all
// of the record's bytes as they were.
bool ParameterPages::TakeFlowPair(ParameterRecord& record) {
  int item = ItemOf("ComboBox_obj42206_ind33");
  if (item < 0) return true;
  double factor = EditValue("PBNumEdit_obj32389_ind33");
  QString prefix = ObjectName("", record.objectNo, 33);
  std::optional<double> first = units::FlowStored(
      item, Control<NumEdit>(QStringLiteral("PBNumEdit_1%1").arg(prefix))->Value(), factor);
  std::optional<double> second = units::FlowStored(
      item, Control<NumEdit>(QStringLiteral("PBNumEdit_2%1").arg(prefix))->Value(), factor);
  if (!first || !second) return false;
  ParameterRecord taken = record;
  if (!StoreAsFloat(taken, *first, 0) || !StoreAsFloat(taken, *second, 4)) return false;
  record = taken;
  return true;
}

// Returns false for records not taken from controls (the default case) and for values that cannot
// be converted or stored. The successful paths shown change only the bytes they write.
bool ParameterPages::TakeFromControls(ParameterRecord& record) {
  auto item = [this, &record](const char* prefix) {
    return ItemOf(ObjectName(prefix, record.objectNo, 33).toLatin1().constData());
  };
  // -1 (no selection) becomes no code; any other index is shifted by add. Item 0 of 33018, for
  // example, gives code 1, the inverse of ShowRecord's code - 1.
  auto itemOrNone = [](int index, int add) { return index < 0 ? std::nullopt : std::optional<int>(index + add); };
  for (uint16_t plain : kPlainNumbers) {
    if (record.objectNo == plain) return TakeNumber(record, EditValue(ObjectName("PBNumEdit", plain, 33).toLatin1().constData()));
  }
  switch (record.objectNo) {
    case 33175:
    case 33098:
    case 33137:
    case 10052:
      return TakeCode(record, itemOrNone(item("RadioGroup"), 0));
    case 33018:
    case 33139:
      return TakeCode(record, itemOrNone(item("RadioGroup"), 1));
    case 33096:
    case 42099:
      return TakeCode(record, itemOrNone(item("RadioGroup"), 2));
    case 10050:
      return TakeCode(record, itemOrNone(item("ComboBox"), 1));
    case 10044:
      return TakeCode(record, itemOrNone(item("ComboBox"), 0));
    case 33131: {
      double shown = EditValue("PBNumEdit_obj33131_ind33");
      bool feet = ItemOf("RadioGroup_obj42202_ind33") == units::kFeetPerSecondItem;
      // Only the feet-per-second item is converted; any other item stores the shown value
      // unchanged.
      return TakeNumber(record, feet ? units::VelocityStored(units::kFeetPerSecondItem, shown) : shown);
    }
    case 33128:
      // The inverse of ShowRecord's scaling: 2.5 shown is stored as 0.0025.
      return TakeNumber(record, EditValue("PBNumEdit_obj33128_ind33") * 0.001);
    case 33019: {
      // A negative result means no code, and the record is kept. Otherwise it is stored
      // little-endian, so 0x0123 puts 0x23 in value[0] and 0x01 in value[1].
      int code = codes::kSize.CodeOf(ItemOf("ComboBox_obj33019_ind33"));
      if (code >= 0) {
        record.value[0] = static_cast<uint8_t>(code & 0xFF);
        record.value[1] = static_cast<uint8_t>(code >> 8);
      }
      return true;
    }
    case 33097:
      // A negative CodeOf result is filtered out by TakeCode's range check, which keeps the old
      // code.
      return TakeCode(record, codes::kFieldFrequency.CodeOf(ItemOf("ComboBox_obj33097_ind33")));
    case 42497:
      return TakeCode(record, codes::kStatusMode.CodeOf(ItemOf("ComboBox_obj42497_ind33")));
    case 38351:
      return TakeCode(record, codes::kInvertSignal.CodeOf(ItemOf("ComboBox_obj38351_ind33")));
    case 42192:
      return TakeCode(record, codes::kVolumeUnit.CodeOf(ItemOf("ComboBox_obj42192_ind33")));
    case 42198:
      return TakeCode(record, codes::kVolumeUnit.CodeOf(ItemOf("ComboBox_obj42198_ind33")));
    case 42206:
      return TakeCode(record, codes::kFlowUnit.CodeOf(ItemOf("ComboBox_obj42206_ind33")));
    case 42202: {
      int velocity = ItemOf("RadioGroup_obj42202_ind33");
      return TakeCode(record, velocity == 0 || velocity == 1 ? std::optional<int>(units::kFeetPerSecondCode + velocity)
                                                             : std::nullopt);
    }
    case 42403:
    case 42406: {
      int velocity = ItemOf("RadioGroup_obj42202_ind33");
      // Only the unit byte is written here; the floats at offsets 0 and 4 were already stored by
      // StoreVelocity on each edit.
      if (velocity == 0 || velocity == 1) record.value[8] = static_cast<uint8_t>(units::kFeetPerSecondCode + velocity);
      return true;
    }
    case 42425:
    case 42433:
      return TakeFlowPair(record);
    case 42429:
    case 42430: {
      QString prefix = ObjectName("", record.objectNo, 33);
      // Written into a copy, so if the second value fails, the first is not left half-applied.
      ParameterRecord taken = record;
      for (size_t i = 0; i < 2; ++i) {
        double value = Control<NumEdit>(QStringLiteral("PBNumEdit_%1%2").arg(i + 1).arg(prefix))->Value();
        if (!StoreAsFloat(taken, value, 4 * i)) return false;
      }
      record = taken;
      return true;
    }
    case 10072: {
      // The free-unit boxes are synchronised with the selection before the value is taken, and
      // with no selection the record is kept.
      int volume = ItemOf("ComboBox_obj42198_ind33");
      if (volume >= 0) {
        for (const char* box : {"GroupBox_obj32383_ind33", "GroupBox_obj32381_ind33"}) {
          Control<QWidget>(box)->setVisible(volume == units::kVolumeFreeItem);
        }
      }
      if (volume < 0) return true;
      return TakeNumber(record, units::VolumeStored(volume, EditValue("PBNumEdit_obj10072_ind33"),
                                                    EditValue("PBNumEdit_obj32381_ind33")));
    }
    case 32391:
    case 32383: {
      // Converted to Windows-1252 and cut to 7 bytes. The first 8 bytes are zeroed before the
      // copy, so a terminating zero always remains: a 7-character unit fills bytes 0 to 6 and
      // leaves value[7] at 0.
      QByteArray text = ToWindows1252(Control<QLineEdit>(ObjectName("Edit", record.objectNo, 33))->text()).left(7);
      std::fill(record.value.begin(), record.value.begin() + 8, uint8_t{0});
      std::copy(text.begin(), text.end(), record.value.begin());
      return true;
    }
    default:
      // Records that are shown but never written back, such as the measured values, end here.
      return false;
  }
}

}  // namespace dosiran
