// NumEdit: the numeric edit of the parameter pages. It holds a value and
// shows it right-aligned with a fixed number of decimals in the system's
// number format. The value is exactly what was set (not its rounded text)
// until the user types, then what was typed; it is never clamped. A typed
// text is read with the system's decimal separator or a dot as the decimal
// point, never with digit grouping ("1.500" is 1.5 in every locale, "1,500"
// is 1.5 where the comma is the decimal separator and no number elsewhere),
// in the locale's own digits and signs too, whatever direction marks stand
// in it. A value set that is no finite number is shown as what it is, as
// the value labels show it ("NAN", "INF", "-INF"), and is no number to
// Number(). Text that is no number (also one not finite) leaves the last
// value in place; Number() tells it apart. Once the value set is dropped (it
// is no longer what the text stands for), the text is read as typed, also
// the very text the value was shown as. GUI thread only.
#pragma once

#include <QLineEdit>

#include <optional>

namespace dosiran {

class NumEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit NumEdit(int decimals, QWidget* parent = nullptr);

  int Decimals() const { return decimals_; }
  double Value() const;
  // The value, or nullopt while the text is no number (also while it shows
  // a value set that is none).
  std::optional<double> Number() const;
  void SetValue(double value);
  // Until the next SetValue, the text alone gives the number.
  void DropValue() { exact_ = false; }

 private:
  int decimals_;
  double value_ = 0;
  QString shown_;  // the text SetValue wrote
  bool exact_ = true;
};

}  // namespace dosiran
