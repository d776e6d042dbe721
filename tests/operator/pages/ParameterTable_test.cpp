// The parameter table: its initial contents, and the marking operations
// with the page conditions they depend on (a small window of the named
// controls stands in for the main window; the record controls are checked
// against the real one).
#include <gtest/gtest.h>

#include <QGroupBox>

#include <set>

#include "operator/pages/ParameterTable.h"
#include "operator/widgets/ConfirmColour.h"
#include "operator/widgets/RadioGroup.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

// The controls the marking operations look at.
struct Conditions {
  // The window parents all three controls, so the marking operations can find them by object name
  // under it, and they are destroyed along with it.
  QWidget window;
  QGroupBox* statusMode = new QGroupBox(&window);
  QGroupBox* statusInvert = new QGroupBox(&window);
  RadioGroup* sizeSelection = new RadioGroup(&window);

  Conditions() {
    // These object names are what the marking operations look up; hiding these two boxes is how a
    // test takes away the status output.
    statusMode->setObjectName("GroupBox_obj42497_ind33");
    statusInvert->setObjectName("GroupBox_obj38351_ind33");
    sizeSelection->setObjectName("RadioGroup_obj33018_ind33");
    // Item 0 is the default here; the write cases select item 1, or -1 for no item, to turn the
    // size-dependent record off.
    sizeSelection->SetItems({"value in [mm]", "table [mm,inch]"});
    sizeSelection->SetItemIndex(0);
    // A nonzero value of this property lets 10047 be written; the "no low flow delay" case sets it
    // to 0.
    window.setProperty("LowFlowDelaySupported", 1);
  }
};

// Collects, in table order, the object numbers of the records the predicate accepts, so
// comparisons with expected vectors also check the order of the records.
std::vector<uint16_t> Marked(const ParameterTable& table, bool (*marked)(const ParameterRecord&)) {
  std::vector<uint16_t> objects;
  for (const ParameterRecord& record : table.Records()) {
    if (marked(record)) objects.push_back(record.objectNo);
  }
  return objects;
}

// The read mark is looked up per record through ReadPendingBit(), while the write and changed
// marks are fixed setting bits, so those two predicates look at settings only.
bool ReadPending(const ParameterRecord& r) { return r.Has(r.ReadPendingBit()); }
bool WritePending(const ParameterRecord& r) { return r.IsSetting() && r.Has(ParameterRecord::kSettingWritePending); }
bool Changed(const ParameterRecord& r) { return r.IsSetting() && r.Has(ParameterRecord::kSettingChanged); }
bool Contains(const std::vector<uint16_t>& objects, uint16_t objectNo) {
  return std::find(objects.begin(), objects.end(), objectNo) != objects.end();
}

// Of the 65 records, 42 are settings on sub 33; every record starts with status 0x41 and only its
// show bit, except 1080, which starts with no flags.
TEST(ParameterTable, StartsWithEveryRecordAnsweredAndMarkedForShowing) {
  ParameterTable table;
  ASSERT_EQ(table.Records().size(), 65u);
  size_t settings = 0;
  for (const ParameterRecord& record : table.Records()) {
    SCOPED_TRACE(record.objectNo);
    settings += record.IsSetting() ? 1 : 0;
    EXPECT_EQ(record.status, 0x41);
    bool calibrationResult = record.objectNo == 1080;
    EXPECT_EQ(record.flags, calibrationResult ? 0 : record.ShowBit());
    if (record.IsSetting()) {
      EXPECT_EQ(record.subNo, 33);
    }
  }
  EXPECT_EQ(settings, 42u);
  // Every record in the write order exists on sub 33, which the write test relies on when it marks
  // them through Find.
  for (uint16_t objectNo : ParameterTable::WriteOrder()) EXPECT_NE(table.Find(objectNo, 33), nullptr) << objectNo;
}

TEST(ParameterTable, InitialValuesAreTheDevicesCodingByteForByte) {
  ParameterTable table;
  auto bytes = [&](uint16_t objectNo, uint8_t subNo) {
    const ParameterRecord* record = table.Find(objectNo, subNo);
    // Only the first DataCount bytes count as the value; 1102/13 has a count of zero.
    return std::vector<uint8_t>(record->value.begin(), record->value.begin() + record->DataCount());
  };
  EXPECT_EQ(bytes(33019, 33), (std::vector<uint8_t>{150, 0}));
  EXPECT_EQ(bytes(33110, 33), (std::vector<uint8_t>{'8'}));
  EXPECT_EQ(bytes(33112, 33), (std::vector<uint8_t>{0x58, 0x58, 0x58, 0x58}));
  EXPECT_EQ(bytes(42433, 33), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 28}));
  // -12 and 12 as little-endian floats, then the unit m/s.
  EXPECT_EQ(bytes(42403, 33), (std::vector<uint8_t>{0, 0, 0x40, 0xC1, 0, 0, 0x40, 0x41, 21}));
  EXPECT_EQ(bytes(32391, 33), (std::vector<uint8_t>{'h', 'l', ' ', '/', ' ', 's', 0}));
  // Text() stops at the terminating zero: 33115 holds 28 'X' with a zero at index 28.
  EXPECT_EQ(table.Find(32518, 29)->Text(), "0000000000");
  EXPECT_EQ(table.Find(33115, 33)->Text(), std::string(28, 'X'));
  EXPECT_EQ(table.Find(33115, 33)->value[28], 0);
  EXPECT_FLOAT_EQ(table.Find(10072, 33)->Float(), 0.0000001f);
  EXPECT_FLOAT_EQ(table.Find(10048, 33)->minimum, 0.00005f);
  EXPECT_FLOAT_EQ(table.Find(10048, 33)->maximum, 2.0f);
  EXPECT_EQ(table.Find(1102, 13)->DataCount(), 0);
}

TEST(ParameterTable, AReadCoversTheStatusOutputOnlyWhileItsBoxesAreShown) {
  Conditions pages;
  ParameterTable table;
  // The counters start nonzero so the test can show that marking resets them to 0.
  table.counters.readsDone = 7;
  table.counters.valuesShown = 9;
  pages.statusMode->hide();
  pages.statusInvert->hide();
  // With both boxes hidden, 60 of the 65 records are marked; 1102, 1080 and 32518 are never
  // marked, and 42497 and 38351 are marked only while their boxes are shown, which gives 62.
  table.MarkAllParametersForRead(pages.window, true);
  std::vector<uint16_t> marked = Marked(table, ReadPending);
  EXPECT_EQ(marked.size(), 60u);
  for (uint16_t never : {1102, 1080, 32518, 42497, 38351}) EXPECT_FALSE(Contains(marked, never)) << never;
  EXPECT_EQ(table.counters.readsDone, 0);
  EXPECT_EQ(table.counters.valuesShown, 0);

  pages.statusMode->show();
  pages.statusInvert->show();
  table.MarkAllParametersForRead(pages.window, true);
  EXPECT_EQ(Marked(table, ReadPending).size(), 62u);

  // Taking the marks back leaves a hidden box's record as it was.
  pages.statusInvert->hide();
  // Passing false takes the marks back, but only from records whose box is shown; 38351's box is
  // hidden, so it alone stays marked.
  table.MarkAllParametersForRead(pages.window, false);
  EXPECT_EQ(Marked(table, ReadPending), std::vector<uint16_t>{38351});
}

TEST(ParameterTable, ChangedMarksBecomeWriteMarksAndAreCounted) {
  ParameterTable table;
  for (uint16_t objectNo : {33131, 42206, 32383}) {
    table.Find(objectNo, 33)->SetBit(ParameterRecord::kSettingChanged, true);
  }
  // Each changed mark becomes a write mark and is cleared, so a second call finds nothing and its
  // count is 0: the count is per call, not a running total.
  table.MarkChangedParametersForWrite();
  EXPECT_EQ(table.counters.changedCount, 3);
  // The expected order is table order, not the order in which the marks were set.
  EXPECT_EQ(Marked(table, WritePending), (std::vector<uint16_t>{33131, 42206, 32383}));
  EXPECT_TRUE(Marked(table, Changed).empty());
  table.MarkChangedParametersForWrite();
  EXPECT_EQ(table.counters.changedCount, 0);
}

// MarkAllParametersForWrite under each page condition: the records marked
// besides the 38 that are always written.
TEST(ParameterTable, WritingAllMarksTheSettingsThePagesAllow) {
  struct Case {
    const char* what;
    bool statusShown;
    int sizeItem;
    int lowFlowDelay;
    std::vector<uint16_t> conditional;
  };
  // 33128 needs size item 0, 42497 and 38351 need the status boxes shown, and 10047 needs a
  // nonzero LowFlowDelaySupported; a case that fails a condition drops only that condition's
  // records.
  const Case cases[] = {
      {"everything allowed", true, 0, 1, {33128, 42497, 38351, 10047}},
      {"status output not fitted", false, 0, 1, {33128, 10047}},
      {"size from the table", true, 1, 1, {42497, 38351, 10047}},
      {"no size item", true, -1, 1, {42497, 38351, 10047}},
      {"no low flow delay", true, 0, 0, {33128, 42497, 38351}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Conditions pages;
    pages.statusMode->setVisible(c.statusShown);
    pages.statusInvert->setVisible(c.statusShown);
    pages.sizeSelection->SetItemIndex(c.sizeItem);
    pages.window.setProperty("LowFlowDelaySupported", c.lowFlowDelay);
    ParameterTable table;
    // Every record in the write order is marked changed first, so the empty Changed list
    // afterwards shows the marks were cleared even on conditional records that were not written.
    for (uint16_t objectNo : ParameterTable::WriteOrder()) {
      table.Find(objectNo, 33)->SetBit(ParameterRecord::kSettingChanged, true);
    }
    // A nonzero writesDone shows that marking for a write resets it.
    table.counters.writesDone = 5;
    table.MarkAllParametersForWrite(pages.window);
    std::vector<uint16_t> marked = Marked(table, WritePending);
    EXPECT_EQ(marked.size(), 38 + c.conditional.size());
    for (uint16_t objectNo : {33128, 42497, 38351, 10047}) {
      bool expected = std::find(c.conditional.begin(), c.conditional.end(), objectNo) != c.conditional.end();
      EXPECT_EQ(Contains(marked, objectNo), expected) << objectNo;
    }
    EXPECT_TRUE(Marked(table, Changed).empty());
    EXPECT_TRUE(Marked(table, ReadPending).empty());
    EXPECT_EQ(table.counters.writesDone, 0);
  }
}

using ParameterControls = OperatorFixture;

// The fixture opens the real main window, so the record controls are looked up there; the records
// name 67 distinct controls.
TEST_F(ParameterControls, EveryRecordControlIsOnTheMainWindowAndTurnsRed) {
  TForm1& window = Open(scripted_);
  std::set<std::string> names;
  for (const ParameterRecord& record : window.Parameters().Records())
    names.insert(record.controls.begin(), record.controls.end());
  EXPECT_EQ(names.size(), 67u);
  for (const std::string& name : names) {
    auto* control = window.findChild<QWidget*>(QString::fromStdString(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_TRUE(IsConfirmed(control)) << name;
  }
  // Afterwards every record control is unconfirmed and draws its WindowText in red, which the loop
  // below checks name by name.
  window.Parameters().MarkParameterControlsUnconfirmed(window);
  for (const std::string& name : names) {
    auto* control = window.findChild<QWidget*>(QString::fromStdString(name));
    EXPECT_FALSE(IsConfirmed(control)) << name;
    EXPECT_EQ(control->palette().color(QPalette::WindowText), QColor(Qt::red)) << name;
  }
  // Controls of no record keep their colour.
  EXPECT_TRUE(IsConfirmed(Find<QWidget>("RadioGroup_obj42403_ind33")));
  EXPECT_NE(Find<QWidget>("StaticText5")->palette().color(QPalette::WindowText), QColor(Qt::red));
}

}  // namespace
}  // namespace dosiran::testing
