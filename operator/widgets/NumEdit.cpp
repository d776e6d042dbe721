#include "operator/widgets/NumEdit.h"

#include <QLocale>

namespace dosiran {

namespace {

// The system's number format without digit grouping, as the edits show
// numbers.
QLocale NumberFormat() {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

}  // namespace

NumEdit::NumEdit(int decimals, QWidget* parent) : QLineEdit(parent), decimals_(decimals) {
  setAlignment(Qt::AlignRight);
  SetValue(0);
}

double NumEdit::Value() const { return Number().value_or(value_); }

std::optional<double> NumEdit::Number() const {
  if (text() == shown_) return value_;
  bool ok = false;
  double typed = NumberFormat().toDouble(text().trimmed(), &ok);
  if (!ok) typed = QLocale::c().toDouble(text().trimmed(), &ok);
  if (!ok) return std::nullopt;
  return typed;
}

void NumEdit::SetValue(double value) {
  value_ = value;
  shown_ = NumberFormat().toString(value, 'f', decimals_);
  setText(shown_);
}

}  // namespace dosiran
