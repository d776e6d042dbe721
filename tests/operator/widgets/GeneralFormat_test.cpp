// The general number format of the value labels.
#include <gtest/gtest.h>

#include <QLocale>

#include <limits>

#include "operator/widgets/GeneralFormat.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran {
namespace {

TEST(GeneralFormat, ShowsAtMostTheDigitsInTheShortestNotation) {
  // With the C locale the separator is '.'.
  QLocale::setDefault(QLocale::c());
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // digits is the largest number of significant digits. Trailing zeros and the point are dropped,
  // and -0 shows as "0". The exponent form uses "E" with no '+' and no leading zeros. It is chosen
  // when it is shorter: 0.00001 stays fixed, while 0.0000099 becomes 9.9E-6.
  const Case cases[] = {
      {0, 7, "0"},
      {-0.0, 7, "0"},
      {1.5, 7, "1.5"},
      {2.0, 7, "2"},
      {-12.25, 5, "-12.25"},
      {0.0123, 5, "0.0123"},
      {38.4, 3, "38.4"},
      {23.2, 3, "23.2"},
      {2350, 4, "2350"},
      {62.7, 4, "62.7"},
      {520, 4, "520"},
      {0.123456789, 7, "0.1234568"},
      {9.9996, 4, "10"},
      {9999.6, 4, "1E4"},  // rounds to five digits before the point
      {12345, 4, "1.235E4"},
      {1e20, 7, "1E20"},
      {-3.4e38, 7, "-3.4E38"},
      {0.00001, 7, "0.00001"},
      {0.0000099, 7, "9.9E-6"},
      {1.5e-7, 7, "1.5E-7"},
      {-2.5e-30, 3, "-2.5E-30"},
      {std::numeric_limits<double>::quiet_NaN(), 7, "NAN"},
      {std::numeric_limits<double>::infinity(), 7, "INF"},
      {-std::numeric_limits<double>::infinity(), 4, "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(GeneralFormat(c.value, c.digits), c.text) << c.value << " " << c.digits;
}

TEST(GeneralFormat, UsesTheSystemsDecimalSeparator) {
  // The German locale gives a comma. The C locale is restored so that later tests see '.'.
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(GeneralFormat(-12.25, 5), "-12,25");
  EXPECT_EQ(GeneralFormat(1.5e-7, 7), "1,5E-7");
  QLocale::setDefault(QLocale::c());
}

}  // namespace
}  // namespace dosiran
