// Showing records in the page controls and editing them: codes to items,
// unit conversions, the value labels, and what user edits store.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "operator/pages/ParameterCommands.h"
#include "operator/pages/ParameterPages.h"
#include "operator/pages/UnitTables.h"
#include "operator/widgets/ConfirmColour.h"
#include "operator/widgets/NumEdit.h"
#include "operator/widgets/RadioGroup.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

class PageValues : public OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    QLocale::setDefault(QLocale::c());
    window = &Open(scripted_);
    window->Commands().ShowParameterValues();  // the start-up values, out of the way
  }

  ParameterRecord& Record(uint16_t objectNo, uint8_t subNo = 33) { return *window->Parameters().Find(objectNo, subNo); }
  void MarkShown(ParameterRecord& record) { record.SetBit(record.ShowBit(), true); }
  void SetBytes(ParameterRecord& record, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), record.value.begin());
    MarkShown(record);
  }
  QString LabelText(const char* name) { return Find<QLabel>(name)->text(); }
  NumEdit* Edit(const char* name) { return Find<NumEdit>(name); }
  // Types into an edit as a user does, replacing its text.
  void Type(const char* name, const QString& text) {
    NumEdit* edit = Edit(name);
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  void ChooseFlowUnit(int item) {
    Find<QComboBox>("ComboBox_obj42206_ind33")->setCurrentIndex(item);
    window->Pages().ComboBox_obj42206_ind33Change();
  }

  TForm1* window = nullptr;
};

TEST_F(PageValues, MeasuredValuesStatusWordsAndOperatingTimeAreFormatted) {
  Record(1062, 13).SetFloat(0.0123f);
  Record(1068, 13).SetFloat(311.4f);
  Record(1090, 13).SetFloat(0.052f);
  Record(1056, 13).SetFloat(1.5e-7f);
  for (uint16_t objectNo : {1062, 1068, 1090, 1056}) MarkShown(Record(objectNo, 13));
  SetBytes(Record(1075, 13), {0xA3, 0x01, 0x00, 0x00});
  Record(32259, 29).SetFloat(86400 + 3600 + 60 + 1);
  MarkShown(Record(32259, 29));
  window->Commands().ShowParameterValues();
  EXPECT_EQ(LabelText("Label_obj1062_ind13"), "0.0123 V");
  EXPECT_EQ(LabelText("Label_obj1068_ind13"), "38.4 \u00B0C");
  EXPECT_EQ(LabelText("Label_obj1090_ind13"), "520 uS/cm");
  EXPECT_EQ(LabelText("Label_obj1056_ind13"), "1.5E-7 m/s");
  EXPECT_EQ(LabelText("Label_obj1075_ind13"), "00 00 01 A3");
  for (const char* part :
       {"StaticText_day_obj32259_ind33", "StaticText_hour_obj32259_ind33", "StaticText_min_obj32259_ind33"}) {
    EXPECT_EQ(LabelText(part), "1") << part;
  }
}

// A value its control cannot show leaves the control as it was and red,
// instead of selecting nothing, crashing or converting garbage.
TEST_F(PageValues, ValuesOutsideTheControlsLeaveThemUnconfirmed) {
  struct Case {
    uint16_t objectNo;
    uint8_t subNo;
    std::vector<uint8_t> bytes;
    const char* control;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint8_t> nanBytes(4), hugeBytes(4);
  std::memcpy(nanBytes.data(), &nan, 4);
  const float huge = 3e38f;
  std::memcpy(hugeBytes.data(), &huge, 4);
  const Case cases[] = {
      {33175, 33, {7}, "RadioGroup_obj33175_ind33"},    {33018, 33, {0}, "RadioGroup_obj33018_ind33"},  // item -1
      {42099, 33, {200}, "RadioGroup_obj42099_ind33"},  {10050, 33, {99}, "GroupBox_obj10050_ind33"},
      {42206, 33, {0}, "GroupBox_obj42206_ind33"},      {42202, 33, {7}, "RadioGroup_obj42202_ind33"},
      {32259, 29, nanBytes, "GroupBox_obj32259_ind33"}, {32259, 29, hugeBytes, "GroupBox_obj32259_ind33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objectNo);
    ParameterRecord& record = Record(c.objectNo, c.subNo);
    std::copy(c.bytes.begin(), c.bytes.end(), record.value.begin());
    MarkShown(record);
    QString day = LabelText("StaticText_day_obj32259_ind33");
    window->Commands().ShowParameterValues();
    EXPECT_FALSE(IsConfirmed(Find<QWidget>(c.control)));
    EXPECT_FALSE(record.Has(record.ShowBit()));
    EXPECT_EQ(LabelText("StaticText_day_obj32259_ind33"), day);
  }
  EXPECT_EQ(Find<QComboBox>("ComboBox_obj42206_ind33")->currentIndex(), 5);  // still m³/h
  EXPECT_EQ(Find<RadioGroup>("RadioGroup_obj33175_ind33")->ItemIndex(), 0);
  // Good values make them normal again.
  SetBytes(Record(33175), {1});
  window->Commands().ShowParameterValues();
  EXPECT_TRUE(IsConfirmed(Find<QWidget>("RadioGroup_obj33175_ind33")));
  EXPECT_EQ(Find<RadioGroup>("RadioGroup_obj33175_ind33")->ItemIndex(), 1);
  EXPECT_FALSE(Find<QWidget>("GroupBox_obj33181_ind33")->isHidden());
}

// An operating time is truncated toward zero in days, hours and minutes,
// also when the device reports a negative one.
TEST_F(PageValues, TheOperatingTimeIsTruncatedTowardZero) {
  struct Case {
    float seconds;
    const char* day;
    const char* hour;
    const char* minute;
  };
  const Case cases[] = {
      {86400 + 3600 + 60 + 1, "1", "1", "1"},
      {59.9f, "0", "0", "0"},
      {-59.9f, "0", "0", "0"},
      {-(86400 + 3600 + 60 + 1), "-1", "-1", "-1"},
      {-(2 * 86400 + 23 * 3600 + 59 * 60 + 59.5f), "-2", "-23", "-59"},
      {-0.0f, "0", "0", "0"},
  };
  ParameterRecord& time = Record(32259, 29);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    SetConfirmed(Find<QWidget>("GroupBox_obj32259_ind33"), false);
    time.SetFloat(c.seconds);
    MarkShown(time);
    window->Commands().ShowParameterValues();
    EXPECT_EQ(LabelText("StaticText_day_obj32259_ind33"), c.day);
    EXPECT_EQ(LabelText("StaticText_hour_obj32259_ind33"), c.hour);
    EXPECT_EQ(LabelText("StaticText_min_obj32259_ind33"), c.minute);
    EXPECT_TRUE(IsConfirmed(Find<QWidget>("GroupBox_obj32259_ind33")));
  }
}

TEST_F(PageValues, TheCalibrationResultWaitsInTheZeroEditInTheSelectedUnit) {
  SetBytes(Record(42202), {20});  // ft/s
  window->Commands().ShowParameterValues();
  // The calibration button made the zero calibration's controls red.
  for (const char* control : {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"}) {
    SetConfirmed(Find<QWidget>(control), false);
  }
  Record(1080, 13).SetFloat(0.5f);
  MarkShown(Record(1080, 13));
  window->Commands().ShowParameterValues();
  EXPECT_EQ(Edit("PBNumEdit_obj33131_ind33")->text(), "1.64041995");
  EXPECT_TRUE(Record(33131).Has(ParameterRecord::kSettingChanged));
  // The zero calibration's value from now on.
  EXPECT_EQ(Record(33131).Float(), 0.5f);
  EXPECT_EQ(LabelText("Label10"), "ft/s");
  for (const char* control : {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"}) {
    EXPECT_TRUE(IsConfirmed(Find<QWidget>(control))) << control;
  }

  // A result the device did not confirm is shown but stays red.
  for (const char* control : {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"}) {
    SetConfirmed(Find<QWidget>(control), false);
  }
  Record(1080, 13).status = 0x88;
  Record(1080, 13).SetFloat(2.0f);
  MarkShown(Record(1080, 13));
  window->Commands().ShowParameterValues();
  EXPECT_EQ(Edit("PBNumEdit_obj33131_ind33")->text(), "6.56167979");
  for (const char* control : {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"}) {
    EXPECT_FALSE(IsConfirmed(Find<QWidget>(control))) << control;
  }
}

TEST_F(PageValues, UnitCodesSelectTheUnitAndTheFreeUnitShowsItsBoxes) {
  Find<QWidget>("Panel_Einheiten")->show();
  SetBytes(Record(42206), {245});
  window->Commands().ShowParameterValues();
  EXPECT_EQ(Find<QComboBox>("ComboBox_obj42206_ind33")->currentIndex(), 15);
  EXPECT_FALSE(Find<QWidget>("GroupBox_obj32391_ind33")->isHidden());
  MarkShown(Record(32389));
  window->Commands().ShowParameterValues();
  EXPECT_EQ(LabelText("Label_obj42425_ind33"), "hl / s");
  EXPECT_EQ(Edit("PBNumEdit_2_obj42425_ind33")->Value(), 10 * double(0.0005f));
}

TEST_F(PageValues, TypingInAConvertedEditStoresTheDeviceValueAtOnce) {
  ChooseFlowUnit(10);  // gal/min
  Type("PBNumEdit_1_obj42425_ind33", "1");
  EXPECT_EQ(Record(42425).Float(0), float(0.0000630901964));
  EXPECT_TRUE(Record(42425).Has(ParameterRecord::kSettingChanged));
  ChooseFlowUnit(0);  // L/s
  EXPECT_EQ(Edit("PBNumEdit_1_obj42425_ind33")->text(), "0.0630902");
  // Switching back and forth stores nothing.
  ChooseFlowUnit(3);
  ChooseFlowUnit(10);
  EXPECT_EQ(Record(42425).Float(0), float(0.0000630901964));

  // Velocity in ft/s: 10 ft/s is 3.048 m/s; a paste stores as typing does.
  Find<RadioGroup>("RadioGroup_obj42202_ind33")->SetItemIndex(0);
  window->Pages().RadioGroup_obj42202_ind33Click();
  EXPECT_EQ(LabelText("Label7"), "ft/s");
  Type("PBNumEdit_obj33131_ind33", "10");
  EXPECT_EQ(Record(33131).Float(), 3.048f);
  Edit("PBNumEdit_1_obj42403_ind33")->selectAll();
  Edit("PBNumEdit_1_obj42403_ind33")->insert(QStringLiteral("-20"));  // as a paste does
  Edit("PBNumEdit_1_obj42403_ind33")->textEdited(Edit("PBNumEdit_1_obj42403_ind33")->text());
  EXPECT_EQ(Record(42403).Float(0), float(-20 * 0.3048));
}

// A free-unit factor of 0, or one that is 0 as the device's 32-bit float,
// shows every converted value as 0; only storing, which divides by it, is
// refused.
TEST_F(PageValues, AFreeFactorOfZeroShowsZeroAndStoresNothing) {
  for (const char* factor : {"0", "1e-50", "-1e-50"}) {
    SCOPED_TRACE(factor);
    ChooseFlowUnit(15);
    Record(42425).SetFloat(-0.5f, 0);  // 0 times a negative value is no "-0"
    float before = Record(42425).Float(4);
    Type("PBNumEdit_obj32389_ind33", factor);
    for (const char* edit : {"PBNumEdit_1_obj42425_ind33", "PBNumEdit_2_obj42425_ind33", "PBNumEdit_1_obj42433_ind33",
                             "PBNumEdit_2_obj42433_ind33"}) {
      EXPECT_EQ(Edit(edit)->text(), QLocale().toString(0.0, 'f', Edit(edit)->Decimals())) << edit;
      EXPECT_EQ(Edit(edit)->Value(), 0.0) << edit;
    }
    Type("PBNumEdit_2_obj42425_ind33", "5");
    EXPECT_EQ(Record(42425).Float(4), before);
    EXPECT_FALSE(window->Pages().TakeFromControls(Record(42425)));
    // The free volume unit alike.
    Record(10072).SetFloat(-2.0f);
    Find<QComboBox>("ComboBox_obj42198_ind33")->setCurrentIndex(9);
    window->Pages().ComboBox_obj42198_ind33Change();
    Type("PBNumEdit_obj32381_ind33", factor);
    EXPECT_EQ(Edit("PBNumEdit_obj10072_ind33")->text(),
              QLocale().toString(0.0, 'f', Edit("PBNumEdit_obj10072_ind33")->Decimals()));
  }
  // Also when the factor comes from the device.
  Record(10072).SetFloat(2.0f);
  Find<QComboBox>("ComboBox_obj42198_ind33")->setCurrentIndex(9);
  window->Pages().ComboBox_obj42198_ind33Change();
  Record(32381).SetFloat(0);
  MarkShown(Record(32381));
  window->Commands().ShowParameterValues();
  EXPECT_EQ(Edit("PBNumEdit_obj10072_ind33")->text(),
            QLocale().toString(0.0, 'f', Edit("PBNumEdit_obj10072_ind33")->Decimals()));
  const float before = Record(42425).Float(4);
  // A factor typed while another unit is selected shows nothing until the
  // free unit is chosen; the free text replaces the labels at once.
  ChooseFlowUnit(5);
  Type("PBNumEdit_obj32389_ind33", "2");
  EXPECT_NE(Edit("PBNumEdit_2_obj42425_ind33")->Value(), 2 * double(before));
  QTest::keyClicks(Find<QLineEdit>("Edit_obj32391_ind33"), "x");
  EXPECT_EQ(LabelText("Label_obj42425_ind33"), "hl / sx");
  ChooseFlowUnit(15);
  EXPECT_EQ(Edit("PBNumEdit_2_obj42425_ind33")->Value(), 2 * double(before));
}

// A free unit's factor converts as the device gets it, as its record's
// 32-bit float: re-shown as it is typed and on a switch of the unit, and a
// value typed in the free unit stored and taken for writing by it.
TEST_F(PageValues, AFreeFactorConvertsAsItsRecordHoldsIt) {
  struct Case {
    const char* typed;
    float factor;       // the record's
    const char* value;  // typed into a converted edit then
  };
  const Case cases[] = {{"3.3", 3.3f, "33"}, {"3e-45", 3e-45f, "3e-40"}, {"-0.1", -0.1f, "7"}};
  struct Free {
    const char* selector;
    int item;
    const char* factor;
    uint16_t objectNo;
    std::vector<const char*> edits;
  };
  const Free units[] = {
      {"ComboBox_obj42206_ind33",
       15,
       "PBNumEdit_obj32389_ind33",
       42425,
       {"PBNumEdit_1_obj42425_ind33", "PBNumEdit_2_obj42425_ind33"}},
      {"ComboBox_obj42198_ind33", 9, "PBNumEdit_obj32381_ind33", 10072, {"PBNumEdit_obj10072_ind33"}},
  };
  for (const Case& c : cases) {
    for (const Free& unit : units) {
      SCOPED_TRACE(::testing::Message() << c.typed << " " << unit.objectNo);
      auto* selector = Find<QComboBox>(unit.selector);
      auto choose = [&](int item) {
        selector->setCurrentIndex(item);
        selector->activated(item);
      };
      ParameterRecord& record = Record(unit.objectNo);
      record.SetFloat(1000, 0);
      if (unit.edits.size() == 2) record.SetFloat(-0.5f, 4);
      choose(unit.item);
      Type(unit.factor, c.typed);
      auto expectShown = [&] {
        for (size_t i = 0; i < unit.edits.size(); ++i) {
          EXPECT_EQ(Edit(unit.edits[i])->Value(), double(record.Float(4 * i)) * double(c.factor)) << unit.edits[i];
        }
      };
      expectShown();
      choose(0);
      choose(unit.item);
      expectShown();
      Type(unit.edits[0], c.value);
      const float stored = float(QString::fromLatin1(c.value).toDouble() / double(c.factor));
      EXPECT_EQ(record.Float(0), stored);
      record.SetFloat(0, 0);
      EXPECT_TRUE(window->Pages().TakeFromControls(record));
      EXPECT_EQ(record.Float(0), stored);
      ParameterRecord& factor = Record(unit.objectNo == 10072 ? 32381 : 32389);
      EXPECT_TRUE(window->Pages().TakeFromControls(factor));
      EXPECT_EQ(factor.Float(), c.factor);
    }
  }
}

// A free factor from the device that is no number is shown as what it is,
// and so are the values it converts, red, never as numbers converted by an
// older factor; each gives back the device's bytes. A factor the user then
// types converts them again.
TEST_F(PageValues, AFreeFactorThatIsNoNumberShowsTheValuesItConvertsAsNone) {
  struct Case {
    uint16_t unit;  // the unit's record, given the free unit's code
    uint8_t freeCode;
    uint16_t factor;
    float value;
    const char* shown;
    std::vector<uint16_t> converted;
  };
  const Case cases[] = {
      {42206, 245, 32389, std::numeric_limits<float>::quiet_NaN(), "NAN", {42425, 42433}},
      {42198, 242, 32381, -std::numeric_limits<float>::infinity(), "-INF", {10072}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    SetBytes(Record(c.unit), {c.freeCode});
    window->Commands().ShowParameterValues();  // converted by the start-up factor
    Record(c.factor).SetFloat(c.value);
    MarkShown(Record(c.factor));
    window->Commands().ShowParameterValues();
    NumEdit* factor = Edit(Record(c.factor).page.control);
    EXPECT_EQ(factor->text(), QString::fromLatin1(c.shown));
    for (uint16_t objectNo : c.converted) {
      ParameterRecord& record = Record(objectNo);
      for (size_t i = 0; i < record.page.Edits(); ++i) {
        EXPECT_EQ(Edit(record.page.Edit(i))->text(), QStringLiteral("NAN")) << objectNo;
      }
      EXPECT_FALSE(IsConfirmed(Find<QWidget>(record.controls.front().c_str()))) << objectNo;
    }
    std::vector<uint16_t> taken = c.converted;
    taken.push_back(c.factor);
    for (uint16_t objectNo : taken) {
      ParameterRecord& record = Record(objectNo);
      const std::array<uint8_t, 32> device = record.value;
      EXPECT_TRUE(window->Pages().TakeFromControls(record)) << objectNo;
      EXPECT_EQ(record.value, device) << objectNo;
    }
    Type(Record(c.factor).page.control, "2");
    for (uint16_t objectNo : c.converted) {
      const ParameterRecord& record = Record(objectNo);
      for (size_t i = 0; i < record.page.Edits(); ++i) {
        EXPECT_EQ(Edit(record.page.Edit(i))->Number(), 2 * double(record.Float(4 * i))) << objectNo;
      }
    }
  }
}

// Written right after a read, every setting goes back to the device as it
// came: what showing puts into a control, taking reads back unchanged, for
// the start-up values and for a device with other codes, the free units and
// velocities in ft/s. (42192/33 is never shown: its hidden combo box keeps
// the start-up unit, so the other device has that one too.)
TEST_F(PageValues, EverySettingIsTakenBackAsItWasShown) {
  struct Value {
    uint16_t objectNo;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Value> otherDevice = {
      {33175, {1}},
      {33018, {2}},
      {33019, {0xD0, 0x07}},
      {33139, {2}},
      {33097, {6}},
      {33098, {1}},
      {33096, {3}},
      {42099, {3}},
      {10050, {3}},
      {10044, {3}},
      {42497, {5}},
      {38351, {1}},
      {42206, {245}},
      {42198, {242}},
      {42202, {20}},
      {33131, FloatBytes({0.25f})},
      {33128, FloatBytes({0.05f})},
      {10072, FloatBytes({0.125f})},
      {32389, FloatBytes({4})},
      {32381, FloatBytes({2})},
      {42429, FloatBytes({-100, 100})},
      {42403, FloatBytes({0.75f, -2.5f}, 20)},
      {42406, FloatBytes({0.5f, 0.25f}, 20)},
      {42425, FloatBytes({0.5f, -1.5f}, 28)},
      {42433, FloatBytes({0.25f, 3}, 28)},
      {32391, {'m', '3', '/', 'h', 0, 0, 0, 0}},
  };
  // Codes no control has an item for, codes shown as "other", the hidden
  // pulse unit, and a velocity unit the selector does not know (the zero
  // calibration and the velocity pairs are shown in the unit selected): the
  // controls keep the other device's values, and the device's own go back.
  const std::vector<Value> outsideTables = {
      {33175, {5}},
      {33018, {7}},
      {33019, {0x2C, 0x01}},  // 300
      {33139, {0}},
      {33097, {3}},
      {33096, {9}},
      {42099, {200}},
      {10050, {0}},
      {10044, {4}},
      {42497, {3}},
      {38351, {2}},
      {42206, {99}},
      {42198, {0}},
      {42192, {43}},
      {42202, {22}},
      {33131, FloatBytes({0.375f})},
      {42403, FloatBytes({1.5f, -1.5f}, 21)},
  };
  for (const std::vector<Value>& device : {std::vector<Value>{}, otherDevice, outsideTables}) {
    SCOPED_TRACE(device.size());
    for (const Value& value : device) {
      std::copy(value.bytes.begin(), value.bytes.end(), Record(value.objectNo).value.begin());
    }
    for (uint16_t objectNo : ParameterTable::WriteOrder()) MarkShown(Record(objectNo));
    window->Commands().ShowParameterValues();
    for (uint16_t objectNo : ParameterTable::WriteOrder()) {
      ParameterRecord& record = Record(objectNo);
      const std::array<uint8_t, 32> shown = record.value;
      EXPECT_TRUE(window->Pages().TakeFromControls(record)) << objectNo;
      EXPECT_EQ(record.value, shown) << objectNo;
    }
  }
  // What could not be shown stays red.
  for (uint16_t objectNo :
       {33175, 33018, 33019, 33139, 33097, 33096, 42099, 10050, 10044, 42497, 38351, 42206, 42198, 42192, 42202}) {
    for (const std::string& control : Record(objectNo).controls) {
      EXPECT_FALSE(IsConfirmed(Find<QWidget>(control.c_str()))) << control;
    }
  }
}

// The zero calibration under each velocity unit code: shown in the unit
// selected (the device's, when the selector knows it), in normal colour, and
// taken back as the device's bytes; a code the selector does not know
// leaves the unit selected before.
TEST_F(PageValues, TheZeroCalibrationIsShownInTheSelectedUnitUnderEveryVelocityUnitCode) {
  struct Case {
    uint8_t code;    // 42202/33
    uint8_t before;  // the velocity unit shown before it, with a zero calibration of 0.5 m/s
    const char* shown;
  };
  const Case cases[] = {
      {20, 21, "0.82020997"}, {21, 20, "0.25000000"}, {0, 21, "0.25000000"},   {0, 20, "0.82020997"},
      {19, 20, "0.82020997"}, {22, 21, "0.25000000"}, {255, 20, "0.82020997"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.code) << " " << int(c.before));
    SetBytes(Record(42202), {c.before});
    Record(33131).SetFloat(0.5f);
    MarkShown(Record(33131));
    window->Commands().ShowParameterValues();
    for (const char* control : {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"}) {
      SetConfirmed(Find<QWidget>(control), false);
    }
    SetBytes(Record(42202), {c.code});
    Record(33131).SetFloat(0.25f);
    MarkShown(Record(33131));
    window->Commands().ShowParameterValues();
    const std::array<uint8_t, 32> device = Record(33131).value;
    EXPECT_EQ(Edit("PBNumEdit_obj33131_ind33")->text(), QString::fromLatin1(c.shown));
    for (const char* control : {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"}) {
      EXPECT_TRUE(IsConfirmed(Find<QWidget>(control))) << control;
    }
    for (uint16_t objectNo : {33131, 42202}) {
      ParameterRecord& record = Record(objectNo);
      const std::array<uint8_t, 32> shown = record.value;
      EXPECT_TRUE(window->Pages().TakeFromControls(record)) << objectNo;
      EXPECT_EQ(record.value, shown) << objectNo;
    }
    EXPECT_EQ(Record(33131).value, device);
  }
  // Until the user types a value of his own: that one is written, in the
  // unit selected (ft/s).
  Type("PBNumEdit_obj33131_ind33", "0.5");
  ASSERT_TRUE(window->Pages().TakeFromControls(Record(33131)));
  EXPECT_EQ(Record(33131).Float(), float(0.5 * 0.3048));
}

// The largest floats the device can give go back as they came under every
// unit, though the stored factor times the shown one is not exactly 1.
TEST_F(PageValues, TheLargestFloatsGoBackUnchangedUnderEveryUnit) {
  const float max = std::numeric_limits<float>::max();
  struct Case {
    const char* selector;
    int item;
    uint16_t objectNo;
  };
  std::vector<Case> cases;
  for (int item = 0; item < 16; ++item) {
    for (uint16_t objectNo : {42425, 42433}) cases.push_back({"ComboBox_obj42206_ind33", item, objectNo});
  }
  for (int item = 0; item < 10; ++item) cases.push_back({"ComboBox_obj42198_ind33", item, 10072});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.objectNo << " " << c.item);
    Find<QComboBox>(c.selector)->setCurrentIndex(c.item);
    ParameterRecord& record = Record(c.objectNo);
    for (float sign : {1.0f, -1.0f}) {
      record.SetFloat(sign * max, 0);
      if (record.page.Edits() == 2) record.SetFloat(-sign * max, 4);
      MarkShown(record);
      window->Commands().ShowParameterValues();
      const std::array<uint8_t, 32> device = record.value;
      EXPECT_TRUE(window->Pages().TakeFromControls(record));
      EXPECT_EQ(record.value, device);
    }
  }
}

// An edit that could not show its value as a number (not a number, an
// infinity) or as it is (a free-unit text with a byte Windows-1252 leaves
// undefined) keeps the device's bytes until the user gives that very edit a
// value: typing into the other edit of the pair takes only that one; edited
// and undone (also with the unit switched before or after) it keeps them
// again, but the text it showed ("NAN", "INF", "-INF", never an earlier
// value) typed again is the user's, and no number; a text that is no
// number, or a free-unit text with a character Windows-1252 lacks, gives
// nothing to take.
TEST_F(PageValues, AnEditThatCouldNotShowItsValueKeepsItsBytesUntilTheUserGivesOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const double perHour = *units::FlowStored(5, 1, 0);  // m³/h, selected at start-up
  enum class Back { kNo, kUndo, kTypeBack };
  using Bytes = std::vector<uint8_t>;
  struct Case {
    uint16_t objectNo;
    Bytes device;
    size_t edit;  // typed into
    const char* typed;
    Back back;
    std::optional<Bytes> taken;  // nullopt: nothing can be taken
    int flowUnit = -1;           // chosen too, before the edit or after it
    bool unitFirst = false;
    Bytes earlier = {};  // shown before the device's value
  };
  const Bytes flowText = {'m', 0x81, '/', 'h', 0x8D, 0, 0, 0};
  const Bytes volumeText = {0x8F, 'h', 'l', 0, 0, 0, 0, 0};
  const Case cases[] = {
      {42425, FloatBytes({nan, 0.001f}), 1, "5", Back::kNo, FloatBytes({nan, float(5 * perHour)})},
      {42425, FloatBytes({0.001f, -inf}), 0, "5", Back::kNo, FloatBytes({float(5 * perHour), -inf})},
      {42433, FloatBytes({inf, 0.5f}), 1, "5", Back::kNo, FloatBytes({inf, float(5 * perHour)})},
      {42429, FloatBytes({nan, 100}), 1, "5", Back::kNo, FloatBytes({nan, 5})},
      {42430, FloatBytes({1, -inf}), 0, "5", Back::kNo, FloatBytes({5, -inf})},
      // Edited back.
      {42425, FloatBytes({nan, 0.001f}), 0, "5", Back::kUndo, FloatBytes({nan, 0.001f})},
      {42429, FloatBytes({100, nan}), 1, "5", Back::kTypeBack, std::nullopt, -1, false, FloatBytes({100, 7})},
      {42403, FloatBytes({nan, 1}), 0, "5", Back::kUndo, FloatBytes({nan, 1})},
      {42406, FloatBytes({1, inf}), 1, "5", Back::kTypeBack, std::nullopt, -1, false, FloatBytes({1, 0.5f})},
      {10072, FloatBytes({nan}), 0, "5", Back::kUndo, FloatBytes({nan})},
      {33181, FloatBytes({-inf}), 0, "5", Back::kTypeBack, std::nullopt, -1, false, FloatBytes({7})},
      // Shown after 900 m³/h, typed again in L/s.
      {42433, FloatBytes({nan, 0.5f}), 0, "5", Back::kTypeBack, std::nullopt, 0, true, FloatBytes({0.25f, 0.5f})},
      {42425, FloatBytes({0.001f, nan}), 1, "5", Back::kUndo, FloatBytes({0.001f, nan}), 0},
      {32391, flowText, 0, "x", Back::kUndo, flowText},
      {32383, volumeText, 0, "x", Back::kTypeBack, std::nullopt},
      // No number.
      {42429, FloatBytes({1, 2}), 0, "abc", Back::kNo, std::nullopt},
      {42433, FloatBytes({0.25f, 0.5f}), 1, "x", Back::kNo, std::nullopt},
      {33130, FloatBytes({inf}), 0, "-", Back::kNo, std::nullopt},
      {42403, FloatBytes({nan, 1}), 0, "nan", Back::kNo, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.objectNo << " " << c.edit << " " << c.typed << " " << int(c.back));
    ChooseFlowUnit(5);
    ParameterRecord& record = Record(c.objectNo);
    if (!c.earlier.empty()) {
      std::copy(c.earlier.begin(), c.earlier.end(), record.value.begin());
      MarkShown(record);
      window->Commands().ShowParameterValues();
    }
    std::copy(c.device.begin(), c.device.end(), record.value.begin());
    MarkShown(record);
    window->Commands().ShowParameterValues();
    if (c.flowUnit >= 0 && c.unitFirst) ChooseFlowUnit(c.flowUnit);
    auto* edit = Find<QLineEdit>(record.page.Edit(c.edit));
    const QString shown = edit->text();
    edit->selectAll();
    QTest::keyClicks(edit, c.typed);
    if (c.back == Back::kUndo) {
      QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    } else if (c.back == Back::kTypeBack) {
      edit->selectAll();
      for (QChar each : shown) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(each), {});
    }
    if (c.back != Back::kNo) {
      EXPECT_EQ(edit->text(), shown);
    }
    if (c.flowUnit >= 0 && !c.unitFirst) ChooseFlowUnit(c.flowUnit);
    const std::array<uint8_t, 32> before = record.value;
    EXPECT_EQ(window->Pages().TakeFromControls(record), c.taken.has_value());
    if (c.taken) {
      EXPECT_TRUE(std::equal(c.taken->begin(), c.taken->end(), record.value.begin()));
    } else {
      EXPECT_EQ(record.value, before);
    }
  }
}

// A velocity pair's unit code follows the velocity unit the selector shows,
// also when the pair's own hidden unit could not show the device's code;
// its values stay the device's. A selector that could not show the device's
// velocity unit leaves the pair its code, until the user picks a unit.
TEST_F(PageValues, AVelocityPairTakesItsUnitCodeFromTheVelocitySelector) {
  struct Case {
    uint8_t velocityCode;  // 42202/33
    uint8_t pairUnit;
    int picked;  // the item the user clicks, -1: none
    uint8_t written;
  };
  const Case cases[] = {
      {21, 0x1C, -1, 21}, {20, 0x1C, -1, 20}, {21, 20, -1, 21}, {22, 20, -1, 20}, {22, 20, 1, 21}, {22, 0x1C, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.velocityCode) << " " << int(c.pairUnit) << " " << c.picked);
    for (uint16_t objectNo : {42403, 42406}) {
      ParameterRecord& pair = Record(objectNo);
      pair.SetFloat(0.75f, 0);
      pair.SetFloat(-2.5f, 4);
      pair.value[8] = c.pairUnit;
      MarkShown(pair);
    }
    SetBytes(Record(42202), {c.velocityCode});
    window->Commands().ShowParameterValues();
    if (c.picked >= 0) {
      Find<QRadioButton>(QStringLiteral("RadioGroup_obj42202_ind33_item%1").arg(c.picked).toLatin1().constData())
          ->click();
    }
    for (uint16_t objectNo : {42403, 42406}) {
      ParameterRecord& pair = Record(objectNo);
      std::array<uint8_t, 32> expected = pair.value;
      expected[8] = c.written;
      EXPECT_TRUE(window->Pages().TakeFromControls(pair)) << objectNo;
      EXPECT_EQ(pair.value, expected) << objectNo;
    }
  }
}

// The identity's character at index 7 tells whether the status output is
// fitted, whatever the bytes before it hold.
TEST_F(PageValues, TheIdentityTellsTheStatusOutputByItsEighthByte) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool fitted;
  };
  const Case cases[] = {
      {{'0', '0', '0', '0', '0', '0', '0', 'S', '0', '0'}, true},
      {{'0', '0', 0, '0', '0', '0', '0', 'S', '0', '0'}, true},
      {{0, 0, 0, 0, 0, 0, 0, 'S', 0, 0}, true},
      {{'0', '0', 0, '0', '0', '0', '0', 'X', '0', '0'}, false},
      {{'S', 'S', 'S', 'S', 'S', 'S', 'S', 0, 'S', 'S'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fitted);
    ParameterRecord& identity = Record(32518, 29);
    std::copy(c.bytes.begin(), c.bytes.end(), identity.value.begin());
    MarkShown(identity);
    window->Commands().ShowParameterValues();
    for (const char* box : {"GroupBox_obj42497_ind33", "GroupBox_obj38351_ind33"}) {
      EXPECT_EQ(!Find<QWidget>(box)->isHidden(), c.fitted) << box;
    }
  }
}

TEST_F(PageValues, ShowingClearsTheChangedMarkButCodeFilledControlsSetNone) {
  SetBytes(Record(33018), {2});
  Record(33018).SetBit(ParameterRecord::kSettingChanged, true);
  window->Commands().ShowParameterValues();
  EXPECT_FALSE(Record(33018).Has(ParameterRecord::kSettingChanged));
  EXPECT_TRUE(Find<QWidget>("GroupBoxDNvalue")->isHidden());
  EXPECT_FALSE(Find<QWidget>("GroupBoxDNtable")->isHidden());
  for (const ParameterRecord& record : window->Parameters().Records()) {
    if (record.objectNo == 33131) continue;  // the calibration result's
    EXPECT_FALSE(record.IsSetting() && record.Has(ParameterRecord::kSettingChanged)) << record.objectNo;
  }
}

}  // namespace
}  // namespace dosiran::testing
