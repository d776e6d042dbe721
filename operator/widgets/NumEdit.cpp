#include "operator/widgets/NumEdit.h"

#include <QLocale>

#include <cmath>

namespace dosiran {

namespace {

// The system's number format without digit grouping, as the edits show
// numbers.
QLocale NumberFormat() {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

// A typed number: the system's decimal separator, or a dot, as the decimal
// point; a group separator makes it no number, so that "0.125" never reads
// as 125 where the dot groups digits.
std::optional<double> Typed(const QString& text) {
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
  if (exact_ && text() == shown_) return value_;
  return Typed(text().trimmed());
}

void NumEdit::SetValue(double value) {
  value_ = value;
  exact_ = true;
  shown_ = NumberFormat().toString(value, 'f', decimals_);
  setText(shown_);
}

}  // namespace dosiran
