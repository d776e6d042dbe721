// The status window of the sensor values page: the texts of a status word's
// bits, and the label clicks that list them and open the window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <functional>

#include "operator/pages/TFormStatusADW.h"
#include "operator/texts/UiTexts.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

// Bit 0 and bit 1 give these two texts. Every object in the tests below that has a status word
// shares them: bit 0 alone lists kMin for each of them.
const QString kMin = QStringLiteral("Übersteuerung Limit min");
const QString kMax = QStringLiteral("Übersteuerung Limit max");

// Builds a record for sub number 13 of the object and stores the word little-endian in the first
// four value bytes. For example, 0x00000201 gives value[0] = 0x01 and value[1] = 0x02, so bit 31
// ends up as the top bit of value[3].
ParameterRecord StatusWord(uint16_t objectNo, uint32_t word) {
  ParameterRecord record;
  record.objectNo = objectNo;
  record.subNo = 13;
  for (size_t i = 0; i < 4; ++i) record.value[i] = static_cast<uint8_t>(word >> (8 * i));
  return record;
}

// Each case expects the same German list for German, English and French, so the status texts do
// not follow the language. The texts come in rising bit order.
TEST(SensorStatusTexts, SetBitsListTheirTextsInBitOrderInEveryLanguage) {
  struct Case {
    uint16_t objectNo;
    uint32_t word;
    QStringList texts;
  };
  // The cases cover an empty word, a set bit that has no text, bit 31, and object 1072, which has
  // no status word and lists nothing even with every bit set.
  const Case cases[] = {
      {1075, 0, {}},
      {1075, 0x00000003, {kMin, kMax}},
      {1075, 0x00000100, {}},  // a bit without text
      {1076, 0x00000100, {"Checksummenfehler globale Daten"}},
      {1077, 0x80000000, {"Übersteuerung Klemme 3"}},  // the last value byte's top bit
      {1078, 0x00010000, {"Hardware Referenzspannung"}},
      {1079, 0x00000201, {kMin, "kein Kontakt zur FSV"}},
      {1079,
       0xFFFFFFFF,
       {kMin,
        kMax,
        "(Messwertfehler) nur im Kurzstatus",
        "Testbetrieb",
        "Warnung 1",
        "Warnung 2",
        "Sensorelektronik",
        "keine M-Takt Ansteuerung",
        "kein Kontakt zur FSV",
        "EEPROM Block 0",
        "EEPROM Block 1",
        "EEPROM Block 2",
        "Bürde kleiner",
        "Bürde größer",
        "Feldstrom nicht eingeschwungen",
        "Eichergebnis kleiner",
        "Eichergebnis größer",
        "Brückensymmetrie Bürde",
        "Brückensymmetrie IEich",
        "Warte auf SensorProm",
        "SensorProm vorhanden",
        "Übertragung SensorProm"}},
      {1072, 0xFFFFFFFF, {}},  // no status word
  };
  for (const Case& c : cases) {
    for (Language language : {kGerman, kEnglish, kFrench}) {
      EXPECT_EQ(SensorStatusTexts(UiTexts::Program(), language, StatusWord(c.objectNo, c.word)), c.texts)
          << c.objectNo << " " << std::hex << c.word << " language " << language;
    }
  }
}

// With every bit set, each object lists a different number of texts out of its 32 bits. Bit 0
// alone always gives kMin. Bit 31 alone gives either its text or an empty list.
TEST(SensorStatusTexts, EveryWordHasItsNumberOfTextsWithBitsZeroAndThirtyOneInPlace) {
  struct Case {
    uint16_t objectNo;
    qsizetype texts;
    QString bit31;
  };
  // An empty bit31 means that object's bit 31 has no text.
  const Case cases[] = {{1075, 28, "Feldspule unterbrochen"},
                        {1076, 21, ""},
                        {1077, 29, "Übersteuerung Klemme 3"},
                        {1078, 24, "ACK EEPROM"},
                        {1079, 22, ""}};
  for (const Case& c : cases) {
    QStringList all = SensorStatusTexts(UiTexts::Program(), kEnglish, StatusWord(c.objectNo, 0xFFFFFFFF));
    EXPECT_EQ(all.size(), c.texts) << c.objectNo;
    EXPECT_EQ(SensorStatusTexts(UiTexts::Program(), kEnglish, StatusWord(c.objectNo, 1)), QStringList{kMin})
        << c.objectNo;
    // join("") turns an empty list into "", so one comparison covers both a bit with a text and a
    // bit without one.
    EXPECT_EQ(SensorStatusTexts(UiTexts::Program(), kEnglish, StatusWord(c.objectNo, 0x80000000)).join(""), c.bit31)
        << c.objectNo;
  }
}

class StatusWindow : public OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    // Opens the main window through the fixture. The status window under test is the one that
    // window owns.
    window = &Open(scripted_);
    form = window->FormStatusADW();
  }

  // Writes the word straight into the main window's own parameter record. Find's result is
  // dereferenced unchecked, so (objectNo, 13) must be in the table.
  void SetWord(uint16_t objectNo, uint32_t word) {
    ParameterRecord& record = *window->Parameters().Find(objectNo, 13);
    record.value = StatusWord(objectNo, word).value;
  }

  // Runs a click; once the window is up modally, takes the list it shows
  // and closes it as the user does.
  QString ListShownBy(const std::function<void()>& click) {
    // The placeholder stays when the timer finds the window hidden or not modal, which is what the
    // right-click case expects.
    QString shown = QStringLiteral("<window not shown>");
    QTimer user;
    user.setSingleShot(true);
    QObject::connect(&user, &QTimer::timeout, form, [&] {
      if (form->isVisible() && form->isModal()) shown = form->MemoADWStatus()->toPlainText();
      form->close();
    });
    // A zero-time single shot runs only when an event loop turns. Here that loop is the modal one
    // that the click starts. Closing the window from the timer ends that loop, so click() returns.
    user.start(0);
    click();
    // When no modal loop ran, the timer never fired. Stopping it keeps it from firing later in
    // another event loop.
    user.stop();
    EXPECT_FALSE(form->isVisible());
    return shown;
  }

  TForm1* window = nullptr;
  TFormStatusADW* form = nullptr;
};

TEST_F(StatusWindow, IsTheFixedReadOnlyWindowOfTheMainWindow) {
  EXPECT_EQ(form->parent(), window);
  EXPECT_EQ(form->windowTitle(), "Status ADW");
  EXPECT_EQ(form->size(), QSize(427, 279));
  EXPECT_EQ(form->MemoADWStatus()->objectName(), "MemoADWStatus");
  EXPECT_EQ(form->MemoADWStatus()->size(), QSize(385, 217));
  EXPECT_TRUE(form->MemoADWStatus()->isReadOnly());
}

// Each handler is called twice on the same word. The second list must equal the first, and the
// memo must be empty after each close, so the texts are not appended across openings.
TEST_F(StatusWindow, EachLabelClickListsItsWordAndClosingEmptiesTheList) {
  struct Case {
    uint16_t objectNo;
    void (TForm1::*handler)();
    uint32_t word;
    QString shown;
  };
  // Texts are joined by "\n" in bit order. Object 1078 with word 0 shows an empty list.
  const Case cases[] = {
      {1075, &TForm1::Label_obj1075_ind13Click, 0x00000003, kMin + "\n" + kMax},
      {1076, &TForm1::Label_obj1076_ind13Click, 0x00000100, "Checksummenfehler globale Daten"},
      {1077, &TForm1::Label_obj1077_ind13Click, 0x00001000, "SMU"},
      {1078, &TForm1::Label_obj1078_ind13Click, 0x00000000, ""},
      {1079, &TForm1::Label_obj1079_ind13Click, 0x00001200, "kein Kontakt zur FSV\nEEPROM Block 0"},
  };
  for (const Case& c : cases) {
    SetWord(c.objectNo, c.word);
    for (int click = 0; click < 2; ++click) {
      EXPECT_EQ(ListShownBy([&] { (window->*c.handler)(); }), c.shown) << c.objectNo << " click " << click;
      EXPECT_TRUE(form->MemoADWStatus()->toPlainText().isEmpty()) << c.objectNo;
    }
  }
}

TEST_F(StatusWindow, AMouseClickOnTheLabelOpensItInGermanWhateverTheLanguage) {
  window->LanguageClick(kFrench);
  // Shows the page that holds the label before a real mouse click is sent to it.
  window->Page(MainPages::kADW)->show();
  // On object 1076, bits 0 and 1 give kMin and kMax even though French is active.
  SetWord(1076, 0x00000003);
  auto* label = Find<QLabel>("Label_obj1076_ind13");
  EXPECT_EQ(ListShownBy([&] { QTest::mouseClick(label, Qt::LeftButton); }), kMin + "\n" + kMax);
  // A right click leaves the window unopened, so the placeholder comes back.
  EXPECT_EQ(ListShownBy([&] { QTest::mouseClick(label, Qt::RightButton); }), "<window not shown>");
}

}  // namespace
}  // namespace dosiran::testing
