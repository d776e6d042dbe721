// ParameterPages: the parameter records as the pages show and edit them.
//
// Showing (ShowParameterValues) moves every record with its show bit into
// its controls, in a fixed order in which the unit selectors come before the
// values converted by them: device codes become items, numbers are converted
// into the selected units, measured values and texts become label texts, as
// the record's row in the parameter table describes (PageControl).
// A record whose controls show what the device confirmed gets the normal
// colour; a code outside its control's items, one its control shows only as
// "other", or a text the edit cannot give back as it is leaves the control
// as it was and red, and marks that control unshown. A number edit never
// keeps an older number: a value that is no number in its unit (not a
// number, an infinity, or one a free factor that is no number converts) is
// shown as what it is ("NAN", "INF", "-INF"), red, and marks the edit
// unshown.
//
// Editing: every user edit (typed, pasted, chosen with the mouse; never a
// value filled in by code) marks its record changed; the edits that show
// converted values store the edited value back into the record in the
// device's unit at once (a text that is no number stores none, and leaves
// no earlier keystroke's value); the unit selectors, and a language switch,
// re-show the converted values, but leave such a text as it stands, red.
// Velocities are shown in the unit selected, by which they are written,
// whatever velocity unit the device has. A calibration result is the zero
// calibration's value from then on, shown and written as that value is.
//
// Writing takes each value back from its control (TakeFromControls), by
// the same row; for a control marked unshown the record keeps its own
// value, as the device gave it, until the user edits that control (so an
// untouched "NAN" or "INF" writes the record's own), and an edit that still
// shows the record's value gives back the record's bytes (also when the
// user typed that text back). A number edit or a text edit whose edits
// since it was marked unshown the user has all undone is unshown again, and
// the record has the device's bytes for it back; a text typed there is the
// user's value, also the very text it showed. A number edit whose text is
// no number, and a text edit holding a character Windows-1252 has no byte
// for, give nothing to write.
//
// Lives as long as the main window whose controls it finds by object name;
// GUI thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "operator/pages/ParameterTable.h"

class QLineEdit;
class QWidget;

namespace dosiran {

class ParameterPages : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<QString(const char*)> text;      // a string id's text in the active language
    std::function<void(int item)> showOutputHalf;  // 0 frequency, 1 pulse output
  };

  ParameterPages(QWidget& window, ParameterTable& table, Hooks hooks);

  // Connects the page controls' user-edit signals; once, after the pages
  // are built.
  void ConnectEditors();

  void ShowParameterValues();

  // Takes the record's value from its controls into the record, in the
  // device's units and coding; for an unshown control the record keeps its
  // value. False when the controls hold no value that can be sent (a
  // free-unit factor of 0, a number beyond the record's 32-bit float, a
  // text that is no number, a free-unit text with a character Windows-1252
  // lacks): the record keeps its value and is not to be written.
  bool TakeFromControls(ParameterRecord& record);
  // The device took the record's value as TakeFromControls left it: the
  // controls that gave their own value show the device's now.
  void Written(const ParameterRecord& record);

  // The unit selectors' handlers, as a user's choice runs them.
  void ComboBox_obj42206_ind33Change();
  void ComboBox_obj42198_ind33Change();
  void RadioGroup_obj42202_ind33Click();

 private:
  template <typename Widget>
  Widget* Control(const char* name) const;
  template <typename Widget>
  Widget* Control(const QString& name) const;
  // A free unit's factor as its edit holds it, rounded to the record's
  // 32-bit float, which the device gets; not a number while the edit holds
  // no value its record can take, so that no conversion uses it.
  double FreeFactor(const char* name) const;
  // Shows the value at `edit` of the record in that edit, as `shown` gives
  // it in the edit's unit; false when that is no number, which the edit
  // then shows as what it is ("NAN", "INF", "-INF").
  bool SetEdit(const ParameterRecord& record, size_t edit, std::optional<double> shown);
  // Code has set the text of a record's text control.
  void TextSet(const QLineEdit& edit);
  int ItemOf(const char* name) const;
  void SetChanged(uint16_t objectNo);
  void SetRecordConfirmed(const ParameterRecord& record, bool confirmed);

  void ConnectUserEdit(QObject* control, uint16_t objectNo, bool markChanged);
  void TextEdited(QLineEdit& edit, ParameterRecord& record, uint8_t bit);
  // The record's controls that hold a text the user types (its number
  // edits or its text edit), each with its unshown bit.
  std::vector<std::pair<QLineEdit*, uint8_t>> TextControls(const ParameterRecord& record) const;
  void ConnectGroupSwitch(const char* radio, uint16_t objectNo);
  void ConnectStoringEdits();
  void SwitchGroups(uint16_t objectNo, int item);

  // Re-shows the values of one unit selector's records.
  void ShowFlowValues();
  void ShowVolumeValues();
  void ShowVelocityValues(int unitCode);
  void ShowUnitValues(PageUnit unit);
  void ShowFreeUnitBoxes(PageUnit unit, int item);
  // Stores what the user typed into the record's edit at `offset`,
  // converted by `stored` into the device's unit; a text that is no number
  // leaves the record as it was before the user's typing.
  void StoreTyped(const char* edit, uint16_t objectNo, size_t offset,
                  const std::function<std::optional<double>(double)>& stored);
  // The edit holds a text of the user's that gives its record no value.
  bool HoldsNoValue(const QLineEdit* edit) const;

  // Showing and taking by the record's row, and the records it cannot
  // describe.
  uint8_t ShowRecord(ParameterRecord& record);
  std::optional<double> Shown(PageUnit unit, double value) const;
  void ShowEdit(ParameterRecord& record, size_t edit, std::optional<double> value);
  uint8_t ShowNumbers(const ParameterRecord& record, PageUnit unit);
  bool ShowCode(const ParameterRecord& record, const char* control, int item);
  bool ShowChoice(const ParameterRecord& record);
  uint8_t ShowVelocityPair(const ParameterRecord& record);
  bool ShowText(const ParameterRecord& record);
  QString LabelText(const ParameterRecord& record) const;
  void ShowCalibrationResult(ParameterRecord& record);
  void ShowRevision(const ParameterRecord& record);
  void ShowIdentity(const ParameterRecord& record);
  bool ShowOperatingTime(const ParameterRecord& record);

  std::optional<double> Stored(PageUnit unit, double shown) const;
  bool TakeNumbers(ParameterRecord& record, PageUnit unit);
  bool TakeCode(ParameterRecord& record, int code);
  bool TakeVelocityUnitCode(ParameterRecord& record);
  bool TakeText(ParameterRecord& record);

  QWidget& window_;
  ParameterTable& table_;
  Hooks hooks_;
  // The text of each record's text control, as code set it or the user
  // typed it: what it showed before the user's next edit.
  QHash<const QLineEdit*, QString> texts_;
  // A text control the user edits since it could not show its record's
  // value: the text it showed then, and the record's bytes then (the
  // device's, for that control), which an undo of all those edits gives
  // back. Forgotten when code sets its text or the device takes its own
  // value.
  struct EditedUnshown {
    QString text;
    std::array<uint8_t, 32> value{};
  };
  QHash<const QLineEdit*, EditedUnshown> editedUnshown_;
  // An edit that stores what is typed, since the user's first keystroke:
  // its field of the record before it, and whether its text now gives the
  // record no value: it is no number, or one beyond the record's 32-bit
  // float in the unit it was typed in. Such a text stays as it stands, red,
  // and is a writing error, whatever unit is chosen meanwhile, until the
  // user types a number or the device's value is shown. Forgotten when the
  // device's value is shown or written.
  struct Typing {
    std::array<uint8_t, 4> before{};
    bool noValue = false;
  };
  QHash<const QLineEdit*, Typing> typing_;
};

// Stores a number as the record's f32 at `offset`; false (nothing stored)
// when it is not finite or beyond the f32 range.
bool StoreAsFloat(ParameterRecord& record, double number, size_t offset = 0);

}  // namespace dosiran
