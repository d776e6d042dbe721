// The busy window: which progress reports it shows, the clamp to its range,
// the cancel button served from inside a report, and Esc.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "operator/dialogs/TFormBusy.h"
#include "operator/texts/LanguageDispatcher.h"
#include "operator/texts/UiTexts.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

constexpr const char* kUntouched = "-";

class BusyWindow : public ::testing::Test {
 protected:
  LanguageDispatcher dispatcher_{UiTexts::Program()};
  TFormBusy busy_{dispatcher_};
};

// Label2 is set to "-" before the start and before each report; afterwards
// it shows the value reported, or "-" when the report was not shown.
TEST_F(BusyWindow, ShowsAReportOnlyWhenItMovesMoreThanOnePercentAndClampsItToTheRange) {
  struct Case {
    int32_t minimum, maximum;
    QString afterStart;
    std::vector<std::pair<int32_t, QString>> reports;
  };
  const Case cases[] = {
      {0, 0, kUntouched, {}},  // 0 - 0 is not more than 0
      {0, 65535, "0", {{100, kUntouched}, {500, kUntouched}, {700, "700"}}},
      // Above the maximum: the maximum is shown and remembered, so a report
      // just over 1 % beyond it acts again.
      {0, 1000, "0", {{5000, "1000"}, {1011, "1000"}, {1010, kUntouched}}},
      // Steps backwards are ignored; the minimum is shown at the start.
      {50, 100, "50", {{10, kUntouched}, {52, "52"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.minimum << ".." << c.maximum);
    busy_.Label2()->setText(kUntouched);
    busy_.Start(QStringLiteral("exporting ..."), c.minimum, c.maximum);
    EXPECT_TRUE(busy_.isVisible());
    EXPECT_EQ(busy_.Label1()->text(), "exporting ...");
    EXPECT_EQ(busy_.ProgressBar1()->minimum(), c.minimum);
    EXPECT_EQ(busy_.ProgressBar1()->maximum(), c.maximum);
    EXPECT_EQ(busy_.Label2()->text(), c.afterStart);
    for (const auto& [value, shown] : c.reports) {
      busy_.Label2()->setText(kUntouched);
      busy_.SetProgress(value);
      EXPECT_EQ(busy_.Label2()->text(), shown) << value;
      if (shown != kUntouched) {
        EXPECT_EQ(busy_.ProgressBar1()->value(), shown.toInt());
      }
    }
    busy_.hide();
  }
}

TEST_F(BusyWindow, ANewRangeIsTakenWhateverTheOldOneWas) {
  busy_.Start(QStringLiteral("searching ..."), 500, 1000);
  busy_.Start(QStringLiteral("searching ..."), 0, 100);
  EXPECT_EQ(busy_.ProgressBar1()->minimum(), 0);
  EXPECT_EQ(busy_.ProgressBar1()->maximum(), 100);
}

TEST_F(BusyWindow, CancelBeforeTheFirstReportStaysSetUntilTheNextStart) {
  busy_.Start(QStringLiteral("exporting ..."), 0, 0);
  busy_.BtnCancel()->click();
  EXPECT_EQ(busy_.CancelFlag(), 1);
  EXPECT_FALSE(busy_.isVisible());
  busy_.SetProgress(5);  // a hidden window still takes reports
  EXPECT_EQ(busy_.CancelFlag(), 1);
  busy_.Start(QStringLiteral("exporting ..."), 0, 10);
  EXPECT_EQ(busy_.CancelFlag(), 0);
}

TEST_F(BusyWindow, APressOfCancelWaitingInTheQueueIsServedByTheNextShownReport) {
  busy_.Start(QStringLiteral("exporting ..."), 0, 65535);
  QTimer::singleShot(0, busy_.BtnCancel(), &QPushButton::click);
  busy_.SetProgress(100);  // not shown: nothing is processed
  EXPECT_EQ(busy_.CancelFlag(), 0);
  busy_.SetProgress(1000);
  EXPECT_EQ(busy_.CancelFlag(), 1);
}

// Esc and closing the window end the operation as the button does; the
// window only hides when the operation can see it.
TEST_F(BusyWindow, EscAndClosingTheWindowCancelAsTheButtonDoes) {
  const std::function<void()> ways[] = {[this] { QTest::keyClick(&busy_, Qt::Key_Escape); },
                                        [this] { QTest::keyClick(busy_.BtnCancel(), Qt::Key_Escape); },
                                        [this] { busy_.close(); }};
  for (const auto& way : ways) {
    busy_.Start(QStringLiteral("searching ..."), 0, 100);
    ASSERT_TRUE(busy_.isVisible());
    way();
    EXPECT_EQ(busy_.CancelFlag(), 1);
    EXPECT_FALSE(busy_.isVisible());
  }
}

// A report that does not move the bar shows nothing; Serve() still lets a
// press of the cancel button waiting in the queue be served.
TEST_F(BusyWindow, ServeLetsTheCancelButtonBePressedWithoutAReport) {
  busy_.Start(QStringLiteral("reading ..."), 0, 65535);
  QTimer::singleShot(0, busy_.BtnCancel(), &QPushButton::click);
  busy_.SetProgress(1);
  EXPECT_EQ(busy_.CancelFlag(), 0);
  busy_.Label2()->setText(kUntouched);
  busy_.Serve();
  EXPECT_EQ(busy_.CancelFlag(), 1);
  EXPECT_EQ(busy_.Label2()->text(), kUntouched);
}

TEST_F(BusyWindow, CaptionAndButtonFollowTheLanguage) {
  EXPECT_EQ(busy_.windowTitle(), "information");
  EXPECT_EQ(busy_.BtnCancel()->text(), "&cancel");
  dispatcher_.SetActiveLanguage(kGerman);
  EXPECT_EQ(busy_.windowTitle(), "Information");
  EXPECT_EQ(busy_.BtnCancel()->text(), "&Abbrechen");
  EXPECT_TRUE(busy_.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(busy_.isModal());
}

}  // namespace
}  // namespace dosiran::testing
