/*
 * Formats a number in two steps. It first renders the number in scientific notation at the
 * requested precision to learn its exponent after rounding. It then chooses fixed notation with
 * just enough decimals for the significant digits, or keeps the scientific mantissa with an "E"
 * exponent.
 */
#include "operator/widgets/GeneralFormat.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace dosiran {

namespace {

constexpr double kSmallestFixed = 0.00001;

QString WithoutTrailingZeros(QString digits) {
  if (!digits.contains(QLatin1Char('.'))) return digits;
  while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
  if (digits.endsWith(QLatin1Char('.'))) digits.chop(1);
  return digits;
}

QString WithSystemSeparator(QString text) { return text.replace(QLatin1Char('.'), QLocale().decimalPoint()); }

}  // namespace

QString GeneralFormat(double value, int digits) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  digits = std::clamp(digits, 1, 15);
  if (value == 0) return QStringLiteral("0");
  // Rounding to the digits first decides the exponent (9.9996 with four
  // digits is 10, which has two digits before the point).
  QString scientific = QString::number(value, 'e', digits - 1);
  qsizetype mark = scientific.indexOf(QLatin1Char('e'));
  int exponent = scientific.mid(mark + 1).toInt();
  if (exponent < digits && std::fabs(value) >= kSmallestFixed) {
    // Decimals are digits − 1 − exponent: 123.456 with four digits has exponent 2, so one decimal
    // gives 123.5; 0.00123 with three digits has exponent −3, and five decimals give 0.00123.
    QString fixed = QString::number(value, 'f', std::max(0, digits - 1 - exponent));
    return WithSystemSeparator(WithoutTrailingZeros(fixed));
  }
  QString mantissa = WithoutTrailingZeros(scientific.left(mark));
  return WithSystemSeparator(mantissa + QLatin1Char('E') + QString::number(exponent));
}

}  // namespace dosiran
