// GeneralFormat: a number as the pages' value labels show it, with at most
// `digits` significant digits (1 to 15). Fixed notation while the value has
// no more digits before the decimal point than `digits` and is at least
// 0.00001 in size; otherwise scientific with the shortest exponent
// ("1.5E-7", "1E20"). Trailing zeros and an unneeded decimal point are
// dropped; the decimal separator is the system's. Not-a-number and the
// infinities show as "NAN", "INF" and "-INF". Any thread.
#pragma once

#include <QString>

namespace dosiran {

QString GeneralFormat(double value, int digits);

}  // namespace dosiran
