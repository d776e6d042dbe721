#include "operator/pages/ParameterPages.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "operator/pages/UnitTables.h"
#include "operator/widgets/ConfirmColour.h"
#include "operator/widgets/GeneralFormat.h"
#include "operator/widgets/NumEdit.h"
#include "operator/widgets/RadioGroup.h"
#include "operator/widgets/Windows1252.h"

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

constexpr uint8_t kNotSupported = 0x88;
constexpr double kCelsiusOffset = 273;
constexpr double kMicroSiemensPerCm = 10000;

// Records that colour their controls themselves (the revision, the
// operating time) or have no colour to set (the identity, which has no
// control). An item in a hidden group box is never shown, so never normal.
bool ColoursItself(PageKind kind) {
  return kind == PageKind::kRevision || kind == PageKind::kOperatingTime || kind == PageKind::kIdentity;
}

const std::array<const char*, 2> kFlowFreeBoxes = {"GroupBox_obj32391_ind33", "GroupBox_obj32389_ind33"};
const std::array<const char*, 2> kVolumeFreeBoxes = {"GroupBox_obj32383_ind33", "GroupBox_obj32381_ind33"};

QString ObjectName(const char* prefix, uint16_t objectNo, uint8_t subNo) {
  return QStringLiteral("%1_obj%2_ind%3").arg(QLatin1String(prefix)).arg(objectNo).arg(subNo);
}

QString Hex(const ParameterRecord& record) {
  return QStringLiteral("%1 %2 %3 %4")
      .arg(record.value[3], 2, 16, QLatin1Char('0'))
      .arg(record.value[2], 2, 16, QLatin1Char('0'))
      .arg(record.value[1], 2, 16, QLatin1Char('0'))
      .arg(record.value[0], 2, 16, QLatin1Char('0'))
      .toUpper();
}

QString NameOf(char code, std::span<const PageControl::Name> names) {
  for (const auto& [each, name] : names) {
    if (each == code) return QString::fromLatin1(name);
  }
  return QStringLiteral("???");
}

// The conversions that need no selector.
double Fixed(PageUnit unit, double value) {
  switch (unit) {
    case PageUnit::kMillimetre:
      return value * 1000;
    case PageUnit::kCelsius:
      return value - kCelsiusOffset;
    case PageUnit::kMicroSiemensPerCm:
      return value * kMicroSiemensPerCm;
    default:
      return value;
  }
}

int DeviceCode(const ParameterRecord& record) {
  return record.kind == ParameterKind::kNumber16 ? record.Number16() : record.Code();
}

// The unshown bits of a record's only control when it could not show the
// value.
uint8_t Unless(bool shown) { return shown ? 0 : ParameterRecord::kFirstControl; }

// The bytes of the record's value that one of its text controls gives.
std::pair<size_t, size_t> FieldOf(const ParameterRecord& record, uint8_t bit) {
  if (record.kind == ParameterKind::kText) return {0, size_t{record.textLength} + 1};
  return {bit == ParameterRecord::kSecondEdit ? 4 : 0, 4};
}

// Which of its record's controls a control is.
uint8_t ControlBit(const ParameterRecord& record, const QString& name) {
  const PageControl& page = record.page;
  if (page.Edits() == 2 && name == QLatin1String(page.second)) return ParameterRecord::kSecondEdit;
  if (page.kind == PageKind::kVelocityPair && name != QLatin1String(page.control)) return ParameterRecord::kPairUnit;
  return ParameterRecord::kFirstControl;
}

}  // namespace

bool StoreAsFloat(ParameterRecord& record, double number, size_t offset) {
  if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return false;
  record.SetFloat(static_cast<float>(number), offset);
  return true;
}

ParameterPages::ParameterPages(QWidget& window, ParameterTable& table, Hooks hooks)
    : QObject(&window), window_(window), table_(table), hooks_(std::move(hooks)) {}

template <typename Widget>
Widget* ParameterPages::Control(const QString& name) const {
  return window_.findChild<Widget*>(name);
}

template <typename Widget>
Widget* ParameterPages::Control(const char* name) const {
  return Control<Widget>(QString::fromLatin1(name));
}

double ParameterPages::FreeFactor(const char* name) const {
  const std::optional<double> factor = Control<NumEdit>(name)->Number();
  if (!factor || std::fabs(*factor) > std::numeric_limits<float>::max()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // As its record takes it, and so the device: one below the float's range
  // is 0 there.
  return static_cast<float>(*factor);
}

bool ParameterPages::SetEdit(const ParameterRecord& record, size_t edit, std::optional<double> shown) {
  // A value that is no number in the edit's unit is shown as what it is,
  // never as an older number that a write would not send; where the value
  // is a number but its unit converts none (a free factor that is no
  // number), it is not a number in that unit.
  const double value = record.Float(4 * edit);
  auto* control = Control<NumEdit>(record.page.Edit(edit));
  control->SetValue(shown.value_or(std::isfinite(value) ? std::numeric_limits<double>::quiet_NaN() : value));
  TextSet(*control);
  return shown.has_value();
}

void ParameterPages::TextSet(const QLineEdit& edit) {
  texts_.insert(&edit, edit.text());
  editedUnshown_.remove(&edit);
}

int ParameterPages::ItemOf(const char* name) const {
  if (auto* combo = Control<QComboBox>(name)) return combo->currentIndex();
  return Control<RadioGroup>(name)->ItemIndex();
}

void ParameterPages::SetChanged(uint16_t objectNo) {
  table_.Find(objectNo, 33)->SetBit(ParameterRecord::kSettingChanged, true);
}

void ParameterPages::SetRecordConfirmed(const ParameterRecord& record, bool confirmed) {
  for (const std::string& name : record.controls) {
    if (auto* control = Control<QWidget>(QString::fromStdString(name))) SetConfirmed(control, confirmed);
  }
}

// ---- editing ----

void ParameterPages::ConnectEditors() {
  static const QRegularExpression kAddress(QStringLiteral("_obj(\\d+)_ind33$"));
  const QStringList ownHandlers = {"ComboBox_obj42206_ind33", "ComboBox_obj42198_ind33", "RadioGroup_obj42202_ind33",
                                   "RadioGroup_obj42099_ind33"};
  for (QWidget* control : window_.findChildren<QWidget*>()) {
    QRegularExpressionMatch match = kAddress.match(control->objectName());
    if (!match.hasMatch()) continue;
    if (qobject_cast<QGroupBox*>(control) != nullptr && qobject_cast<RadioGroup*>(control) == nullptr) continue;
    auto objectNo = static_cast<uint16_t>(match.captured(1).toUInt());
    const ParameterRecord* record = table_.Find(objectNo, 33);
    if (record == nullptr || !record->IsSetting()) continue;
    // The controls with handlers of their own mark their record themselves.
    ConnectUserEdit(control, objectNo, !ownHandlers.contains(control->objectName()));
  }
  for (const auto& [radio, objectNo] : {std::pair{"RadioGroup_obj33018_ind33", 33018},
                                        {"RadioGroup_obj33139_ind33", 33139},
                                        {"RadioGroup_obj33098_ind33", 33098},
                                        {"RadioGroup_obj33175_ind33", 33175}}) {
    ConnectGroupSwitch(radio, static_cast<uint16_t>(objectNo));
  }
  connect(Control<QComboBox>("ComboBox_obj42206_ind33"), &QComboBox::activated, this,
          &ParameterPages::ComboBox_obj42206_ind33Change);
  connect(Control<QComboBox>("ComboBox_obj42198_ind33"), &QComboBox::activated, this,
          &ParameterPages::ComboBox_obj42198_ind33Change);
  connect(Control<RadioGroup>("RadioGroup_obj42202_ind33"), &RadioGroup::Clicked, this,
          &ParameterPages::RadioGroup_obj42202_ind33Click);
  ConnectStoringEdits();
}

void ParameterPages::ConnectUserEdit(QObject* control, uint16_t objectNo, bool markChanged) {
  const uint8_t bit = ControlBit(*table_.Find(objectNo, 33), control->objectName());
  auto mark = [this, objectNo, markChanged, bit] {
    ParameterRecord& record = *table_.Find(objectNo, 33);
    // From now on the control holds the user's value, which is written; the
    // record's other controls keep what they held.
    record.SetUnshown(bit, false);
    if (markChanged) record.SetBit(ParameterRecord::kSettingChanged, true);
  };
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    texts_.insert(edit, edit->text());
    // Connected before the edits that store what is typed, so these know
    // whether the edit holds a value of the user's.
    connect(edit, &QLineEdit::textEdited, this, [this, edit, objectNo, markChanged, bit] {
      ParameterRecord& record = *table_.Find(objectNo, 33);
      TextEdited(*edit, record, bit);
      if (markChanged) record.SetBit(ParameterRecord::kSettingChanged, true);
    });
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    connect(combo, &QComboBox::activated, this, mark);
  } else if (auto* radio = qobject_cast<RadioGroup*>(control)) {
    connect(radio, &RadioGroup::Clicked, this, mark);
  }
}

// The edit holds the user's value from now on, unless the user has undone
// every edit since it could not show the record's value: then it is unshown
// again, and the record has the bytes it kept for it back. A text typed back
// to what such an edit showed is typed: what it showed was no value of the
// device's.
void ParameterPages::TextEdited(QLineEdit& edit, ParameterRecord& record, uint8_t bit) {
  const QString before = texts_.value(&edit);
  texts_.insert(&edit, edit.text());
  // The first edit since it could not show the value.
  if ((record.unshown & bit) != 0) {
    editedUnshown_.insert(&edit, {before, record.value});
    if (auto* number = qobject_cast<NumEdit*>(&edit)) number->DropValue();
  }
  const auto kept = editedUnshown_.constFind(&edit);
  const bool back = kept != editedUnshown_.cend() && kept->text == edit.text() && !edit.isUndoAvailable();
  if (back) {
    const auto [offset, size] = FieldOf(record, bit);
    std::copy_n(kept->value.begin() + offset, size, record.value.begin() + offset);
  }
  record.SetUnshown(bit, back);
}

std::vector<std::pair<QLineEdit*, uint8_t>> ParameterPages::TextControls(const ParameterRecord& record) const {
  std::vector<std::pair<QLineEdit*, uint8_t>> controls;
  const PageControl& page = record.page;
  switch (page.kind) {
    case PageKind::kNumber:
    case PageKind::kVelocityPair:
    case PageKind::kUnitFactor:
      for (size_t i = 0; i < page.Edits(); ++i) {
        controls.emplace_back(Control<QLineEdit>(page.Edit(i)), ParameterRecord::EditBit(i));
      }
      break;
    case PageKind::kText:
      controls.emplace_back(Control<QLineEdit>(page.control), ParameterRecord::kFirstControl);
      break;
    default:
      break;
  }
  return controls;
}

void ParameterPages::ConnectGroupSwitch(const char* radio, uint16_t objectNo) {
  RadioGroup* group = Control<RadioGroup>(radio);
  connect(group, &RadioGroup::Clicked, this, [this, group, objectNo] { SwitchGroups(objectNo, group->ItemIndex()); });
}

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
    case 42099:  // the output page: frequency or pulse output
      hooks_.showOutputHalf(item);
      break;
    default:
      break;
  }
}

void ParameterPages::ConnectStoringEdits() {
  // Every user edit stores at once, typed, pasted or dropped alike.
  auto onEdit = [this](const char* name, auto store) {
    connect(Control<QLineEdit>(name), &QLineEdit::textEdited, this, store);
  };
  const std::pair<const char*, std::pair<uint16_t, size_t>> velocity[] = {{"PBNumEdit_1_obj42403_ind33", {42403, 0}},
                                                                          {"PBNumEdit_2_obj42403_ind33", {42403, 4}},
                                                                          {"PBNumEdit_1_obj42406_ind33", {42406, 0}},
                                                                          {"PBNumEdit_2_obj42406_ind33", {42406, 4}},
                                                                          {"PBNumEdit_obj33131_ind33", {33131, 0}}};
  for (const auto& [edit, target] : velocity) {
    onEdit(edit, [this, edit, target] {
      StoreTyped(edit, target.first, target.second,
                 [this](double typed) { return units::VelocityStored(ItemOf("RadioGroup_obj42202_ind33"), typed); });
    });
  }
  const std::pair<const char*, std::pair<uint16_t, size_t>> flow[] = {{"PBNumEdit_1_obj42425_ind33", {42425, 0}},
                                                                      {"PBNumEdit_2_obj42425_ind33", {42425, 4}},
                                                                      {"PBNumEdit_1_obj42433_ind33", {42433, 0}},
                                                                      {"PBNumEdit_2_obj42433_ind33", {42433, 4}}};
  for (const auto& [edit, target] : flow) {
    onEdit(edit, [this, edit, target] {
      StoreTyped(edit, target.first, target.second, [this](double typed) {
        return units::FlowStored(ItemOf("ComboBox_obj42206_ind33"), typed, FreeFactor("PBNumEdit_obj32389_ind33"));
      });
    });
  }
  onEdit("PBNumEdit_obj10072_ind33", [this] {
    StoreTyped("PBNumEdit_obj10072_ind33", 10072, 0, [this](double typed) {
      return units::VolumeStored(ItemOf("ComboBox_obj42198_ind33"), typed, FreeFactor("PBNumEdit_obj32381_ind33"));
    });
  });
  onEdit("PBNumEdit_obj32389_ind33", [this] {
    if (ItemOf("ComboBox_obj42206_ind33") == units::kFlowFreeItem) ShowFlowValues();
  });
  onEdit("Edit_obj32391_ind33", [this] {
    for (const char* label : {"Label_obj42425_ind33", "Label_obj42433_ind33"}) {
      Control<QLabel>(label)->setText(Control<QLineEdit>("Edit_obj32391_ind33")->text());
    }
  });
  onEdit("PBNumEdit_obj32381_ind33", [this] {
    if (ItemOf("ComboBox_obj42198_ind33") == units::kVolumeFreeItem) ShowVolumeValues();
  });
  onEdit("Edit_obj32383_ind33", [this] {
    Control<QLabel>("Label_obj42192_ind33")->setText(Control<QLineEdit>("Edit_obj32383_ind33")->text());
  });
}

void ParameterPages::StoreTyped(const char* name, uint16_t objectNo, size_t offset,
                                const std::function<std::optional<double>(double)>& stored) {
  ParameterRecord& record = *table_.Find(objectNo, 33);
  auto* edit = Control<NumEdit>(name);
  // Edited back to the text it showed when it could not show the record's
  // value: the record has the device's bytes back for it (TextEdited).
  if ((record.unshown & ParameterRecord::EditBit(offset / 4)) != 0) {
    typing_.remove(edit);
    return;
  }
  auto typing = typing_.find(edit);
  if (typing == typing_.end()) {
    Typing first;
    std::copy_n(record.value.begin() + offset, first.before.size(), first.before.begin());
    typing = typing_.insert(edit, first);
  }
  const std::optional<double> typed = edit->Number();
  const std::optional<double> value = typed ? stored(*typed) : std::nullopt;
  // A number the selected unit cannot convert (no unit, a free factor of 0)
  // stores nothing.
  if (typed && !value) {
    typing->noValue = false;
    return;
  }
  typing->noValue = !typed || !StoreAsFloat(record, *value, offset);
  // No keystroke's value stays behind a text that is no number.
  if (typing->noValue) std::copy(typing->before.begin(), typing->before.end(), record.value.begin() + offset);
}

bool ParameterPages::HoldsNoValue(const QLineEdit* edit) const {
  const auto typing = typing_.constFind(edit);
  return typing != typing_.cend() && typing->noValue;
}

void ParameterPages::ComboBox_obj42206_ind33Change() {
  SetChanged(42206);
  ShowFlowValues();
}

void ParameterPages::ComboBox_obj42198_ind33Change() {
  SetChanged(42198);
  ShowVolumeValues();
}

void ParameterPages::RadioGroup_obj42202_ind33Click() {
  SetChanged(42202);
  int item = ItemOf("RadioGroup_obj42202_ind33");
  if (item == 0 || item == 1) ShowVelocityValues(units::kFeetPerSecondCode + item);
}

void ParameterPages::ShowFlowValues() {
  auto* selector = Control<QComboBox>("ComboBox_obj42206_ind33");
  int item = selector->currentIndex();
  if (item < 0) return;
  bool free = item == units::kFlowFreeItem;
  QString unit = free ? Control<QLineEdit>("Edit_obj32391_ind33")->text() : selector->itemText(item);
  for (const char* label : {"Label_obj42425_ind33", "Label_obj42433_ind33"}) Control<QLabel>(label)->setText(unit);
  double factor = FreeFactor("PBNumEdit_obj32389_ind33");
  for (uint16_t objectNo : {42425, 42433}) {
    ParameterRecord& record = *table_.Find(objectNo, 33);
    for (size_t i = 0; i < 2; ++i) ShowEdit(record, i, units::FlowShown(item, record.Float(4 * i), factor));
  }
  ShowFreeUnitBoxes(PageUnit::kVolumeFlow, item);
}

void ParameterPages::ShowVolumeValues() {
  auto* selector = Control<QComboBox>("ComboBox_obj42198_ind33");
  int item = selector->currentIndex();
  if (item < 0) return;
  bool free = item == units::kVolumeFreeItem;
  Control<QLabel>("Label_obj42192_ind33")
      ->setText(free ? Control<QLineEdit>("Edit_obj32383_ind33")->text() : selector->itemText(item));
  ParameterRecord& pulseValue = *table_.Find(10072, 33);
  ShowEdit(pulseValue, 0, units::VolumeShown(item, pulseValue.Float(), FreeFactor("PBNumEdit_obj32381_ind33")));
  ShowFreeUnitBoxes(PageUnit::kVolume, item);
}

void ParameterPages::ShowVelocityValues(int unitCode) {
  if (unitCode != units::kFeetPerSecondCode && unitCode != units::kMetrePerSecondCode) return;
  for (uint16_t objectNo : {42403, 42406, 33131}) {
    ParameterRecord& record = *table_.Find(objectNo, 33);
    for (size_t i = 0; i < record.page.Edits(); ++i) {
      ShowEdit(record, i, units::VelocityShown(unitCode, record.Float(4 * i)));
    }
  }
  QString unit = unitCode == units::kFeetPerSecondCode ? QStringLiteral("ft/s") : QStringLiteral("m/s");
  for (const char* label : {"Label7", "Label8", "Label10"}) Control<QLabel>(label)->setText(unit);
}

// ---- showing ----

void ParameterPages::ShowParameterValues() {
  for (const auto& [objectNo, subNo] : kShowOrder) {
    ParameterRecord& record = *table_.Find(objectNo, subNo);
    if (!record.Has(record.ShowBit())) continue;
    if (record.page.kind == PageKind::kCalibrationResult) {
      ShowCalibrationResult(record);
      continue;
    }
    // A value its controls cannot show leaves them as they were, and red;
    // writing then sends the record's value, not theirs.
    record.unshown = ShowRecord(record);
    if (record.unshown != 0) {
      SetRecordConfirmed(record, false);
    } else if (record.status == ParameterRecord::kAnswered && !ColoursItself(record.page.kind)) {
      SetRecordConfirmed(record, true);
    }
    record.SetBit(record.ShowBit(), false);
    if (record.IsSetting()) record.SetBit(ParameterRecord::kSettingChanged, false);
    ++table_.counters.valuesShown;
  }
}

// Sets the record's controls as its row says; gives the unshown bits of
// those that cannot show its value (0: all show it).
uint8_t ParameterPages::ShowRecord(ParameterRecord& record) {
  const PageControl& page = record.page;
  switch (page.kind) {
    case PageKind::kNumber:
      return ShowNumbers(record, page.unit);
    case PageKind::kVelocityPair:
      return ShowVelocityPair(record);
    case PageKind::kUnitFactor: {
      const uint8_t unshown = ShowNumbers(record, PageUnit::kNone);
      ShowUnitValues(page.unit);
      return unshown;
    }
    case PageKind::kItem:
    case PageKind::kUnitSelector:
      return Unless(ShowChoice(record));
    case PageKind::kText:
      return Unless(ShowText(record));
    case PageKind::kLabelText:
    case PageKind::kLabelNumber:
    case PageKind::kLabelHex:
    case PageKind::kLabelDate:
    case PageKind::kLabelName:
      Control<QLabel>(page.control)->setText(LabelText(record));
      return 0;
    case PageKind::kRevision:
      ShowRevision(record);
      return 0;
    case PageKind::kIdentity:
      ShowIdentity(record);
      return 0;
    case PageKind::kOperatingTime:
      return Unless(ShowOperatingTime(record));
    case PageKind::kHiddenItem:
      return Unless(false);  // its control is never shown, so the device's code is the one written
    case PageKind::kNone:
    case PageKind::kCalibrationResult:
      return 0;
  }
  return 0;
}

// A device value as its edit shows it; nullopt when that is no number.
// Every value is shown in the unit selected for it, by which it is taken
// back: a velocity too, also while the unit the user clicked is not yet the
// device's, or the device's is none the selector knows; in "m/s" for any
// other item than "ft/s" (and none), as writing takes it.
std::optional<double> ParameterPages::Shown(PageUnit unit, double value) const {
  // Not a number, or an infinity: no number in any unit.
  if (!std::isfinite(value)) return std::nullopt;
  switch (unit) {
    case PageUnit::kVelocity: {
      const bool feet = ItemOf("RadioGroup_obj42202_ind33") == units::kFeetPerSecondItem;
      return units::VelocityShown(feet ? units::kFeetPerSecondCode : units::kMetrePerSecondCode, value);
    }
    case PageUnit::kVolumeFlow:
      return units::FlowShown(ItemOf("ComboBox_obj42206_ind33"), value, FreeFactor("PBNumEdit_obj32389_ind33"));
    case PageUnit::kVolume:
      return units::VolumeShown(ItemOf("ComboBox_obj42198_ind33"), value, FreeFactor("PBNumEdit_obj32381_ind33"));
    default: {
      const double shown = Fixed(unit, value);
      if (!std::isfinite(shown)) return std::nullopt;
      return shown;
    }
  }
}

// Sets one of the record's edits; one that shows no number (red) is marked
// unshown. A text of the user's that gives no value stays as it stands, and
// red.
void ParameterPages::ShowEdit(ParameterRecord& record, size_t edit, std::optional<double> value) {
  if (HoldsNoValue(Control<QLineEdit>(record.page.Edit(edit)))) {
    SetRecordConfirmed(record, false);
    return;
  }
  const bool number = SetEdit(record, edit, value);
  record.SetUnshown(ParameterRecord::EditBit(edit), !number);
  if (!number) SetRecordConfirmed(record, false);
}

// The unshown bits of the edits that show no number. The device's value
// replaces what the user typed.
uint8_t ParameterPages::ShowNumbers(const ParameterRecord& record, PageUnit unit) {
  uint8_t unshown = 0;
  for (size_t i = 0; i < record.page.Edits(); ++i) {
    typing_.remove(Control<QLineEdit>(record.page.Edit(i)));
    if (!SetEdit(record, i, Shown(unit, record.Float(4 * i)))) unshown |= ParameterRecord::EditBit(i);
  }
  return unshown;
}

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

bool ParameterPages::ShowChoice(const ParameterRecord& record) {
  const PageControl& page = record.page;
  const int code = DeviceCode(record);
  const int item = page.ItemOf(code);
  if (!ShowCode(record, page.control, item)) return false;
  if (page.kind == PageKind::kUnitSelector) {
    // The values the unit converts follow it at once, so that what their
    // edits show is always what writing takes back.
    if (page.unit == PageUnit::kVelocity) {
      ShowVelocityValues(code);
    } else {
      ShowUnitValues(page.unit);
    }
  }
  // An item that stands for several codes ("other") does not show which.
  return page.CodeOf(item) == code;
}

void ParameterPages::ShowUnitValues(PageUnit unit) {
  if (unit == PageUnit::kVolumeFlow) ShowFlowValues();
  if (unit == PageUnit::kVolume) ShowVolumeValues();
}

void ParameterPages::ShowFreeUnitBoxes(PageUnit unit, int item) {
  const bool flow = unit == PageUnit::kVolumeFlow;
  const bool free = item == (flow ? units::kFlowFreeItem : units::kVolumeFreeItem);
  for (const char* box : flow ? kFlowFreeBoxes : kVolumeFreeBoxes) Control<QWidget>(box)->setVisible(free);
}

// The pair's unit code goes to its own hidden radio group; the edits show
// the values in the unit selected for all velocities.
uint8_t ParameterPages::ShowVelocityPair(const ParameterRecord& record) {
  const QByteArray unitRadio = ObjectName("RadioGroup", record.objectNo, 33).toLatin1();
  const bool unitShown = ShowCode(record, unitRadio.constData(), record.value[8] - units::kFeetPerSecondCode);
  return ShowNumbers(record, record.page.unit) | (unitShown ? 0 : ParameterRecord::kPairUnit);
}

// False when the edit cannot give the text back as the device has it (a
// byte the code page leaves undefined).
bool ParameterPages::ShowText(const ParameterRecord& record) {
  auto* edit = Control<QLineEdit>(record.page.control);
  const std::string text = record.Text();
  edit->setText(FromWindows1252(text.c_str()));
  TextSet(*edit);
  return ToWindows1252(edit->text()) == QByteArray::fromStdString(text);
}

QString ParameterPages::LabelText(const ParameterRecord& record) const {
  const PageControl& page = record.page;
  switch (page.kind) {
    case PageKind::kLabelNumber:
      return GeneralFormat(Fixed(page.unit, record.Float()), page.digits) + QString::fromUtf8(page.suffix);
    case PageKind::kLabelHex:
      return Hex(record);
    case PageKind::kLabelDate:
      return QStringLiteral(" %1.%2.%3").arg(record.value[3]).arg(record.value[2]).arg(record.Number16());
    case PageKind::kLabelName:
      return NameOf(char(record.Code()), page.names);
    default:
      return FromWindows1252(record.Text().c_str());
  }
}

void ParameterPages::ShowCalibrationResult(ParameterRecord& record) {
  // The calibration result is the zero calibration's value from now on, so
  // that a switch of the unit or the language shows it and writing takes
  // it; one the device gave waits to be written. A result taken from a
  // recorded file is only shown: it is written when the user asks for it
  // (writing all, or an edit). The zero calibration's own value, to be
  // shown in the same pass (a file that holds both), has the last word.
  record.SetBit(record.ShowBit(), false);
  ParameterRecord& zero = *table_.Find(33131, 33);
  if (zero.Has(zero.ShowBit())) return;
  const bool shown = ShowNumbers(record, record.page.unit) == 0;
  std::copy_n(record.value.begin(), 4, zero.value.begin());
  zero.status = record.status;
  // An edit that shows the result as no number (not a number, an infinity)
  // writes the result's bytes.
  zero.SetUnshown(ParameterRecord::kFirstControl, !shown);
  if (!record.fromFile) SetChanged(33131);
  if (!shown) {
    SetRecordConfirmed(record, false);
    return;
  }
  // Confirmed by the device, so no longer red, even when the read of the
  // old zero calibration before the command failed.
  if (record.status == ParameterRecord::kAnswered) SetRecordConfirmed(record, true);
}

// A device that has no revision says so; any other status leaves the label
// as it was, and red.
void ParameterPages::ShowRevision(const ParameterRecord& record) {
  auto* label = Control<QLabel>(record.page.control);
  if (record.status == ParameterRecord::kAnswered) {
    label->setText(FromWindows1252(record.Text().c_str()));
  } else if (record.status == kNotSupported) {
    label->setText(hooks_.text("StrNotSupported"));
  } else {
    return;
  }
  SetRecordConfirmed(record, true);
}

// The identity tells whether the status output is fitted, by its eighth
// byte, whatever the bytes before it hold (zeros too).
void ParameterPages::ShowIdentity(const ParameterRecord& record) {
  if (record.status != ParameterRecord::kAnswered) return;
  bool fitted = record.value[7] == 'S';
  for (const char* box : {"GroupBox_obj42497_ind33", "GroupBox_obj38351_ind33"}) {
    Control<QWidget>(box)->setVisible(fitted);
  }
}

bool ParameterPages::ShowOperatingTime(const ParameterRecord& record) {
  if (record.status != ParameterRecord::kAnswered) return true;
  const double seconds = record.Float();
  // A negative time is truncated toward zero as any other; only one that
  // has no whole number of seconds to count (not a number, or beyond 64
  // bits) is not shown.
  if (!std::isfinite(seconds) || std::fabs(seconds) > std::numeric_limits<int64_t>::max() / 2.0) return false;
  SetRecordConfirmed(record, true);
  auto whole = static_cast<int64_t>(seconds);
  auto days = static_cast<int64_t>(seconds * (1.0 / 60) * (1.0 / 60) * (1.0 / 24));
  Control<QLabel>("StaticText_day_obj32259_ind33")->setText(QString::number(days));
  Control<QLabel>("StaticText_hour_obj32259_ind33")->setText(QString::number(whole % 86400 / 3600));
  Control<QLabel>("StaticText_min_obj32259_ind33")->setText(QString::number(whole % 3600 / 60));
  return true;
}

// ---- taking values for writing ----

bool ParameterPages::TakeFromControls(ParameterRecord& record) {
  // Controls that could not show the device's value hold an older one: the
  // device's own goes back for them (numbers edit by edit).
  const PageControl& page = record.page;
  const bool unshown = (record.unshown & ParameterRecord::kFirstControl) != 0;
  switch (page.kind) {
    case PageKind::kNumber:
      return TakeNumbers(record, page.unit);
    case PageKind::kUnitFactor:
      return TakeNumbers(record, PageUnit::kNone);
    case PageKind::kVelocityPair: {
      // Its values are the record's, stored as they were typed; only edits
      // that hold what can be written let them go.
      ParameterRecord typed = record;
      return TakeNumbers(typed, page.unit) && TakeVelocityUnitCode(record);
    }
    case PageKind::kItem:
    case PageKind::kUnitSelector:
    case PageKind::kHiddenItem:
      return unshown || TakeCode(record, page.CodeOf(ItemOf(page.control)));
    case PageKind::kText:
      return unshown || TakeText(record);
    default:
      return false;  // read-only records are never written
  }
}

// The device value of a value shown in an edit, by the unit selected now;
// nullopt when it has none.
std::optional<double> ParameterPages::Stored(PageUnit unit, double shown) const {
  switch (unit) {
    case PageUnit::kMillimetre:
      return shown * 0.001;
    case PageUnit::kVelocity:
      // Any other item than "ft/s", and none, leaves the value as shown.
      if (ItemOf("RadioGroup_obj42202_ind33") != units::kFeetPerSecondItem) return shown;
      return units::VelocityStored(units::kFeetPerSecondItem, shown);
    case PageUnit::kVolumeFlow:
      return units::FlowStored(ItemOf("ComboBox_obj42206_ind33"), shown, FreeFactor("PBNumEdit_obj32389_ind33"));
    case PageUnit::kVolume:
      return units::VolumeStored(ItemOf("ComboBox_obj42198_ind33"), shown, FreeFactor("PBNumEdit_obj32381_ind33"));
    default:
      return shown;
  }
}

// All of the record's edits or none of them.
bool ParameterPages::TakeNumbers(ParameterRecord& record, PageUnit unit) {
  if (unit == PageUnit::kVolumeFlow || unit == PageUnit::kVolume) {
    // With no unit selected the edits say nothing: the record keeps its own.
    int item = ItemOf(unit == PageUnit::kVolumeFlow ? "ComboBox_obj42206_ind33" : "ComboBox_obj42198_ind33");
    if (item < 0) return true;
    // Taking the value per pulse also corrects its free unit's boxes.
    if (unit == PageUnit::kVolume) ShowFreeUnitBoxes(unit, item);
  }
  ParameterRecord taken = record;
  for (size_t i = 0; i < record.page.Edits(); ++i) {
    if ((record.unshown & ParameterRecord::EditBit(i)) != 0) continue;
    // A text that is no number, or gave the record no value when it was
    // typed, has no value to write.
    auto* edit = Control<NumEdit>(record.page.Edit(i));
    const std::optional<double> shown = edit->Number();
    if (!shown || HoldsNoValue(edit)) return false;
    // An edit that shows the record's value gives back its bytes, whatever
    // the conversion there and back would round them to (the stored factor
    // times the shown one is not exactly 1).
    if (Shown(unit, record.Float(4 * i)) == shown) continue;
    std::optional<double> stored = Stored(unit, *shown);
    if (!stored || !StoreAsFloat(taken, *stored, 4 * i)) return false;
  }
  record = taken;
  return true;
}

void ParameterPages::Written(const ParameterRecord& record) {
  for (const auto& [edit, bit] : TextControls(record)) {
    if ((record.unshown & bit) == 0) editedUnshown_.remove(edit);
    typing_.remove(edit);
  }
}

bool ParameterPages::TakeCode(ParameterRecord& record, int code) {
  // No item (or none the device has a code for) keeps the record's code.
  if (code < 0) return true;
  if (record.kind == ParameterKind::kNumber16) {
    record.value[0] = static_cast<uint8_t>(code & 0xFF);
    record.value[1] = static_cast<uint8_t>(code >> 8);
  } else if (code <= 0xFF) {
    record.value[0] = static_cast<uint8_t>(code);
  }
  return true;
}

// The pair's values were stored in m/s as they were typed, or are the
// device's; its unit code follows the velocity selector, as 42202/33's own
// code does, also when the pair's hidden unit could not show the device's.
// A selector that could not show the device's velocity unit says nothing:
// the pair keeps its code, as 42202/33 does.
bool ParameterPages::TakeVelocityUnitCode(ParameterRecord& record) {
  const ParameterRecord& velocityUnit = *table_.Find(42202, 33);
  if (velocityUnit.unshown != 0) return true;
  const PageControl& selector = velocityUnit.page;
  int code = selector.CodeOf(ItemOf(selector.control));
  if (code < 0) return true;
  record.value[8] = static_cast<uint8_t>(code);
  record.SetUnshown(ParameterRecord::kPairUnit, false);
  return true;
}

// The text's characters, at most the field's length; the rest of the field
// and its terminating zero cleared. A text with a character Windows-1252 has
// no byte for gives nothing to write: the record keeps its value.
bool ParameterPages::TakeText(ParameterRecord& record) {
  const QString typed = Control<QLineEdit>(record.page.control)->text();
  if (!FitsWindows1252(typed)) return false;
  QByteArray text = ToWindows1252(typed).left(record.textLength);
  std::fill(record.value.begin(), record.value.begin() + record.textLength + 1, uint8_t{0});
  std::copy(text.begin(), text.end(), record.value.begin());
  return true;
}

}  // namespace dosiran
