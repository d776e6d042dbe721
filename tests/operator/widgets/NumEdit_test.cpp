// The number edit: what a typed text is read as.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>

#include <optional>

#include "operator/widgets/NumEdit.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran {
namespace {

class TypedNumber : public ::testing::Test {
 protected:
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  // Types the text as keys at the cursor, a character beyond ASCII as one key.
  static void TypeAt(NumEdit& edit, int position, const QString& text) {
    edit.setCursorPosition(position);
    for (QChar each : text) QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QString(each), {});
  }
};

// A number shown in the locale's own form, with the direction marks of its
// sign, is read once the user adds a digit to it, at the start of its digits,
// in the middle or at the end; the locale's digits and a plain one alike.
TEST_F(TypedNumber, ADigitAddedToANumberInTheLocalesOwnFormIsRead) {
  enum class Where { kStart, kMiddle, kEnd };
  struct Case {
    Where where;
    double added;  // what the number is with the digit 5 added there, for 120
  };
  const Case places[] = {{Where::kStart, 5120}, {Where::kMiddle, 1205}, {Where::kEnd, 120.05}};
  for (const char* name : {"ar_EG", "fa_IR", "ckb_IQ", "ks_IN", "he_IL", "ar_DZ"}) {
    const QLocale locale(QString::fromLatin1(name));
    QLocale::setDefault(locale);
    for (double sign : {-1.0, 1.0}) {
      for (const Case& c : places) {
        for (const QString& digit : {locale.toString(5), QStringLiteral("5")}) {
          SCOPED_TRACE(::testing::Message()
                       << name << " " << sign << " " << int(c.where) << " " << digit.toStdString());
          NumEdit edit(1);
          edit.show();
          edit.SetValue(sign * 120);
          const QString shown = edit.text();
          int position = shown.size();
          if (c.where == Where::kMiddle) position = shown.indexOf(locale.decimalPoint());
          if (c.where == Where::kStart) {
            position = 0;
            while (!shown.at(position).isDigit()) ++position;
          }
          TypeAt(edit, position, digit);
          EXPECT_EQ(edit.Number(), std::optional<double>(sign * c.added));
        }
      }
    }
  }
}

// The marks stand anywhere once the text is edited; a digit group stays no
// number, marks or none, and a digit before the sign is no number.
TEST_F(TypedNumber, DirectionMarksAnywhereAreNoPartOfTheNumber) {
  struct Case {
    const char* locale;
    const char* typed;  // UTF-8
    std::optional<double> number;
  };
  const Case cases[] = {
      {"ar_EG", "\u0661\u0662\u200F\u0660\u066B\u0665", 120.5},
      {"ar_EG", "\u0661\u0662\u0660\u066B\u0665\u061C", 120.5},
      {"ar_EG", "-\u061C\u0661\u0662\u0660", -120},
      {"fa_IR", "\u2212\u06F1\u200E\u06F2\u06F0", -120},
      {"he_IL", "\u2067-120.5\u2069", -120.5},
      {"ar_EG", "\u0661\u066C\u0662\u0660\u0660", std::nullopt},
      {"ar_EG", "\u0661\u066C\u061C\u0662\u0660\u0660", std::nullopt},
      {"ar_EG", "\u0665\u061C-\u0661\u0662\u0660", std::nullopt},
      {"de_DE", "1.\u200E000,5", std::nullopt},
      {"de_DE", "1\u200F.500", 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    NumEdit edit(1);
    edit.show();
    edit.clear();
    TypeAt(edit, 0, QString::fromUtf8(c.typed));
    EXPECT_EQ(edit.Number(), c.number);
  }
}

}  // namespace
}  // namespace dosiran
