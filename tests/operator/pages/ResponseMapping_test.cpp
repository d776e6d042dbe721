// Recorded acyclic responses taken into the parameter table: how many bytes
// each record takes, the texts' terminating zero, the hardware version's
// control bytes, and responses that are short, carry no data or are for no
// record; and a short one on the file road, from a telegram-stream file to
// the pages.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>

#include <numeric>
#include <vector>

#include "operator/files/RecordedFileViewer.h"
#include "operator/pages/ParameterCommands.h"
#include "operator/pages/ParameterPages.h"
#include "operator/pages/ResponseMapping.h"
#include "operator/widgets/ConfirmColour.h"
#include "operator/widgets/NumEdit.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/OperatorFixture.h"
#include "tests/support/ScriptedFileDialogs.h"
#include "tools/StreamFileWriter.h"

namespace dosiran::testing {
namespace {

constexpr uint8_t kBefore = 0xEE;

struct Taken {
  uint16_t objectNo;
  uint8_t subNo;
  size_t bytes;
  bool zeroAfter;
};

std::vector<Taken> TakenByEveryRecord() {
  std::vector<Taken> rows;
  auto add = [&](std::initializer_list<uint16_t> objects, uint8_t subNo, size_t bytes, bool zero = false) {
    for (uint16_t objectNo : objects) rows.push_back({objectNo, subNo, bytes, zero});
  };
  add({33175, 33018, 33139, 33097, 33098, 33096, 33137, 33110, 33111, 42099, 10050, 10044, 10052, 42192, 42497, 38351,
       42206, 42202, 42198},
      33, 1);
  add({33019}, 33, 2);
  add({33181, 33131, 33128, 33129, 33130, 33132, 33150, 33162, 33112, 10048, 10055, 10032, 10047, 10065, 10072, 32389,
       32381},
      33, 4);
  add({1080, 1056, 1062, 1063, 1068, 1072, 1073, 1075, 1076, 1077, 1078, 1079, 1089, 1090}, 13, 4);
  add({32259}, 29, 4);
  add({42403, 42406, 42425, 42433}, 33, 9);
  add({42429, 42430}, 33, 8);
  add({32518}, 29, 10);
  add({32515}, 33, 16, true);
  add({33115}, 33, 28, true);
  add({32391, 32383}, 33, 7, true);
  add({15244}, 29, 24, true);  // with control byte 0x41
  return rows;
}

AcyclicResponseFields Response(uint16_t objectNo, uint8_t subNo, uint8_t controlByte,
                               const std::vector<uint8_t>& data) {
  return {subNo, objectNo, controlByte, data.data(), data.size()};
}

void Prefill(ParameterRecord& record) {
  record.value.fill(kBefore);
  record.flags = 0;
  record.status = 0;
}

TEST(ResponseMapping, EveryRecordButTheCalibrationCommandTakesItsBytes) {
  std::vector<uint8_t> data(40);
  std::iota(data.begin(), data.end(), uint8_t{0x10});
  const std::vector<Taken> rows = TakenByEveryRecord();
  ParameterTable table;
  ASSERT_EQ(rows.size(), ParameterTable::kRecords - 1);
  for (const Taken& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.objectNo << "/" << int(row.subNo));
    ParameterRecord* record = table.Find(row.objectNo, row.subNo);
    ASSERT_NE(record, nullptr);
    Prefill(*record);
    ASSERT_TRUE(ApplyResponse(table, Response(row.objectNo, row.subNo, 0x41, data), "not supported"));
    for (size_t i = 0; i < row.bytes; ++i) EXPECT_EQ(record->value[i], data[i]) << i;
    EXPECT_EQ(record->value[row.bytes], row.zeroAfter ? 0 : kBefore);
    for (size_t i = row.bytes + 1; i < record->value.size(); ++i) EXPECT_EQ(record->value[i], kBefore) << i;
    EXPECT_EQ(record->status, 0x41);
    EXPECT_EQ(record->flags, record->ShowBit());
  }
}

TEST(ResponseMapping, APairWithItsUnitCodeTakesBothValuesAndTheCode) {
  ParameterTable table;
  const std::vector<uint8_t> data = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x15};
  ASSERT_TRUE(ApplyResponse(table, Response(42403, 33, 0x41, data), "not supported"));
  const ParameterRecord& record = *table.Find(42403, 33);
  EXPECT_EQ(record.Float(0), 1.0f);
  EXPECT_EQ(record.Float(4), 2.0f);
  EXPECT_EQ(record.value[8], 0x15);
}

TEST(ResponseMapping, TheHardwareVersionTakesItsTextOnlyWhenAnswered) {
  const std::string revision = "ZR4 Main Rev. 03.07.0012";
  const std::vector<uint8_t> text(revision.begin(), revision.end());
  struct Case {
    uint8_t controlByte;
    std::string shown;
  };
  const Case cases[] = {
      {0x41, revision}, {0x88, "not supported"}, {0x42, "XXXXXXXXXXXXXXXXXXXXXXXX"},  // unchanged
  };
  for (const Case& c : cases) {
    ParameterTable table;
    ASSERT_TRUE(ApplyResponse(table, Response(15244, 29, c.controlByte, text), "not supported"));
    const ParameterRecord& record = *table.Find(15244, 29);
    EXPECT_EQ(record.Text(), c.shown) << int(c.controlByte);
    EXPECT_EQ(record.status, c.controlByte);
    EXPECT_TRUE(record.Has(record.ShowBit()));
  }
}

TEST(ResponseMapping, ANotSupportedTextLongerThanTheRecordIsCut) {
  ParameterTable table;
  ASSERT_TRUE(ApplyResponse(table, Response(15244, 29, 0x88, {}), QByteArray(40, 'n')));
  EXPECT_EQ(table.Find(15244, 29)->Text(), std::string(24, 'n'));
}

// A response shorter than its record is not taken, as a read refuses it:
// the record keeps its value, and a value an earlier response left to be
// shown is shown unconfirmed (its controls stay red).
TEST(ResponseMapping, AResponseShorterThanItsRecordIsNotTaken) {
  struct Case {
    uint16_t objectNo;
    uint8_t subNo;
    size_t bytes;
    uint8_t controlByte;
  };
  const Case cases[] = {
      {33131, 33, 2, 0x41}, {42403, 33, 8, 0x41}, {42429, 33, 7, 0x41}, {33019, 33, 1, 0x41},  {1075, 13, 3, 0x41},
      {32515, 33, 2, 0x41}, {32391, 33, 6, 0x41}, {32518, 29, 9, 0x41}, {15244, 29, 23, 0x41}, {33131, 33, 3, 0x88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.objectNo << "/" << int(c.subNo) << " " << c.bytes);
    ParameterTable table;
    ParameterRecord& record = *table.Find(c.objectNo, c.subNo);
    Prefill(record);
    record.status = 0x41;
    record.SetBit(record.ShowBit(), true);
    const std::vector<uint8_t> data(c.bytes, 0x55);
    EXPECT_FALSE(ApplyResponse(table, Response(c.objectNo, c.subNo, c.controlByte, data), "not supported"));
    for (size_t i = 0; i < record.value.size(); ++i) EXPECT_EQ(record.value[i], kBefore) << i;
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(record.flags, record.ShowBit());
    EXPECT_EQ(record.unshown, 0);
  }
}

// An answer without data (a write's answer, a refusal) carries no value: it
// leaves the record as it was, its value, status, marks and which controls
// show it; only the hardware version's "not supported" needs no data.
TEST(ResponseMapping, AnAnswerWithoutDataChangesNothing) {
  const std::pair<uint16_t, uint8_t> addresses[] = {{33131, 33}, {42202, 33}, {42403, 33}, {32391, 33},
                                                    {1080, 13},  {32518, 29}, {15244, 29}};
  for (const auto& [objectNo, subNo] : addresses) {
    for (uint8_t controlByte : {0x41, 0x88, 0x42}) {
      if (objectNo == 15244 && controlByte == 0x88) continue;
      SCOPED_TRACE(::testing::Message() << objectNo << "/" << int(subNo) << " " << int(controlByte));
      ParameterTable table;
      ParameterRecord& record = *table.Find(objectNo, subNo);
      Prefill(record);
      record.SetBit(record.ShowBit(), true);
      record.SetBit(ParameterRecord::kSettingChanged, record.IsSetting());
      record.unshown = ParameterRecord::kSecondEdit;
      const ParameterRecord before = record;
      EXPECT_FALSE(ApplyResponse(table, Response(objectNo, subNo, controlByte, {}), "not supported"));
      EXPECT_EQ(record.value, before.value);
      EXPECT_EQ(record.status, before.status);
      EXPECT_EQ(record.flags, before.flags);
      EXPECT_EQ(record.unshown, before.unshown);
      EXPECT_EQ(record.fromFile, before.fromFile);
    }
  }
  ParameterTable table;
  EXPECT_TRUE(ApplyResponse(table, Response(15244, 29, 0x88, {}), "not supported"));
  EXPECT_EQ(table.Find(15244, 29)->Text(), "not supported");
}

TEST(ResponseMapping, ResponsesForNoRecordOrForTheCalibrationCommandChangeNothing) {
  const std::vector<uint8_t> data(16, 0x55);
  const std::pair<uint16_t, uint8_t> addresses[] = {{12345, 33}, {33131, 13}, {1102, 13}};
  for (const auto& [objectNo, subNo] : addresses) {
    ParameterTable table;
    const std::vector<ParameterRecord> before = table.Records();
    EXPECT_FALSE(ApplyResponse(table, Response(objectNo, subNo, 0x41, data), "not supported")) << objectNo;
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(table.Records()[i].value, before[i].value);
      EXPECT_EQ(table.Records()[i].flags, before[i].flags);
      EXPECT_EQ(table.Records()[i].status, before[i].status);
    }
  }
}

// The fields of a stream row (length byte at 3) and of a log record (at 1).
TEST(ResponseFields, TheDataCountComesFromTheLengthByteAndNeverPassesTheBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t lengthOffset;
    bool read;
    size_t dataCount;
  };
  // length 7 (3 data bytes), sub 33, object 33131 (0x816B), control 0x41
  const std::vector<uint8_t> row = {0x00, 0x80, 0xD5, 7, 33, 0x6B, 0x81, 0x41, 1, 2, 3, 0xAA, 0xBB};
  const Case cases[] = {
      {row, 3, true, 3},                                                       // checksum bytes are no data
      {{row.begin(), row.begin() + 9}, 3, true, 1},                            // cut after the first data byte
      {{row.begin(), row.begin() + 7}, 3, false, 0},                           // ends before the control byte
      {{0xD5, 3, 33, 0x6B, 0x81, 0x41, 9, 9}, 1, true, 0},                     // length below 4
      {{0xD5, 12, 33, 0x6B, 0x81, 0x41, 1, 2, 3, 4, 5, 6, 7, 8}, 1, true, 8},  // a log record
  };
  for (const Case& c : cases) {
    AcyclicResponseFields fields;
    ASSERT_EQ(ResponseFieldsAt(c.bytes.data(), c.bytes.size(), c.lengthOffset, fields), c.read) << c.bytes.size();
    if (!c.read) continue;
    EXPECT_EQ(fields.subNo, 33);
    EXPECT_EQ(fields.objectNo, 33131);
    EXPECT_EQ(fields.controlByte, 0x41);
    EXPECT_EQ(fields.data, c.bytes.data() + c.lengthOffset + 5);
    EXPECT_EQ(fields.dataCount, c.dataCount);
  }
}

// ---- the file road ----

class RecordedResponses : public OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    QLocale::setDefault(QLocale::c());
    window = &Open(scripted_);
    window->Viewer().UseFileDialogs(dialogs_);
  }

  std::string StreamFile(const char* name, const std::vector<std::vector<uint8_t>>& frames) const {
    const std::string path = folder_.File(name);
    quorvel::tools::StreamFileWriter writer(path);
    for (const auto& frame : frames) writer.Add(frame);
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return path;
  }
  static std::vector<uint8_t> Range(const std::vector<uint8_t>& data) {
    return quorvel::TelegramEncoder::Acyclic(6, 21, 33, 42403, 0x41, data);
  }
  // Opens the file as the working file and lets the polling timer show it.
  void View(const std::string& path) {
    dialogs_.open = ScriptedFileDialogs::Choice{QString::fromStdString(path), 1};
    window->Viewer().WorkingFileClick();
    window->Commands().ShowParameterValues();
  }
  bool RangeConfirmed() const { return IsConfirmed(Find<QWidget>("GroupBox_obj42403_ind33")); }

  ScriptedFileDialogs dialogs_;
  TForm1* window = nullptr;
};

TEST_F(RecordedResponses, AResponseShorterThanItsRecordLeavesItRedShowingWhatAWriteSends) {
  const std::vector<uint8_t> full = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x15};   // 1.0, 2.0, 0x15
  const std::vector<uint8_t> other = {0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40, 0x15};  // 3.0, 4.0, 0x15
  const std::vector<uint8_t> cut = {0xCD, 0xCC};
  const ParameterRecord& range = *window->Parameters().Find(42403, 33);
  View(StreamFile("full.tts", {Range(full)}));
  EXPECT_TRUE(RangeConfirmed());
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_1_obj42403_ind33")->Value(), 1.0);

  View(StreamFile("cut.tts", {Range(cut)}));
  EXPECT_FALSE(RangeConfirmed());
  EXPECT_EQ(std::vector<uint8_t>(range.value.begin(), range.value.begin() + 9), full);
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_1_obj42403_ind33")->Value(), 1.0);
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_2_obj42403_ind33")->Value(), 2.0);

  // A cut response after a whole one in the same file: the last word on the
  // parameter could not be read, so nothing is confirmed, but the page shows
  // the whole one, which is what a write sends (also after typing undone).
  View(StreamFile("both.tts", {Range(other), Range(cut)}));
  EXPECT_FALSE(RangeConfirmed());
  auto* edit = Find<NumEdit>("PBNumEdit_1_obj42403_ind33");
  EXPECT_EQ(edit->Value(), 3.0);
  EXPECT_EQ(Find<NumEdit>("PBNumEdit_2_obj42403_ind33")->Value(), 4.0);
  edit->selectAll();
  QTest::keyClicks(edit, "5");
  QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(edit->Value(), 3.0);
  ParameterRecord& taken = *window->Parameters().Find(42403, 33);
  EXPECT_TRUE(window->Pages().TakeFromControls(taken));
  EXPECT_EQ(std::vector<uint8_t>(taken.value.begin(), taken.value.begin() + 9), other);
}

}  // namespace
}  // namespace dosiran::testing
