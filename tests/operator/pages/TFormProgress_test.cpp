// The progress window of the parameter reads and writes: closing it, with
// Esc too, takes back the read marks so that a read ends.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QTest>

#include <functional>

#include "operator/pages/ParameterTable.h"
#include "operator/pages/TFormProgress.h"
#include "operator/texts/LanguageDispatcher.h"
#include "operator/texts/UiTexts.h"

namespace dosiran::testing {
namespace {

TEST(ProgressWindow, EscAndClosingTheWindowTakeBackTheReadMarks) {
  LanguageDispatcher dispatcher(UiTexts::Program());
  TransferCounters counters;
  int takenBack = 0;
  TFormProgress progress(dispatcher, counters, [&] { ++takenBack; });
  const std::function<void()> ways[] = {[&] { QTest::keyClick(&progress, Qt::Key_Escape); },
                                        [&] { QTest::keyClick(progress.ProgressBar1(), Qt::Key_Escape); },
                                        [&] { progress.close(); }};
  int expected = 0;
  for (const auto& way : ways) {
    progress.show();
    ASSERT_TRUE(progress.isVisible());
    way();
    EXPECT_EQ(takenBack, ++expected);
    EXPECT_FALSE(progress.isVisible());
  }
  // Hiding it, as a command does at its end, takes nothing back.
  progress.show();
  progress.hide();
  EXPECT_EQ(takenBack, expected);
}

}  // namespace
}  // namespace dosiran::testing
