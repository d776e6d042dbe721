#include "operator/widgets/NumEdit.h"

#include <QLocale>

#include <cmath>

#include "operator/widgets/GeneralFormat.h"

namespace dosiran {

namespace {

// The system's number format without digit grouping, as the edits show
// numbers.
QLocale NumberFormat() {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

// The marks that only steer the direction of the text around them: the
// locales whose numbers are shown right to left put them beside the sign
// ("\u061C-" before -120 in Arabic), and after an edit they may stand
// anywhere. They hold no part of the number.
bool IsDirectionMark(QChar each) {
  const char16_t unit = each.unicode();
  return unit == 0x061C || unit == 0x200E || unit == 0x200F || (unit >= 0x202A && unit <= 0x202E) ||
         (unit >= 0x2066 && unit <= 0x2069);
}

// A typed number: the system's decimal separator, or a dot, as the decimal
// point; a group separator makes it no number, so that "0.125" never reads
// as 125 where the dot groups digits. The locale's own form is read as the
// edit shows it, with its direction marks where the edit left them.
std::optional<double> Typed(QString text) {
  text.removeIf(IsDirectionMark);
  text = text.trimmed();
  for (QLocale locale : {QLocale(), QLocale::c()}) {
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double number = locale.toDouble(text, &ok);
    if (ok) return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

NumEdit::NumEdit(int decimals, QWidget* parent) : QLineEdit(parent), decimals_(decimals) {
  setAlignment(Qt::AlignRight);
  SetValue(0);
}

double NumEdit::Value() const { return Number().value_or(value_); }

std::optional<double> NumEdit::Number() const {
  if (exact_ && text() == shown_) return std::isfinite(value_) ? std::optional<double>(value_) : std::nullopt;
  return Typed(text());
}

void NumEdit::SetValue(double value) {
  value_ = value;
  exact_ = true;
  shown_ = std::isfinite(value) ? NumberFormat().toString(value, 'f', decimals_) : GeneralFormat(value, 1);
  setText(shown_);
}

}  // namespace dosiran
