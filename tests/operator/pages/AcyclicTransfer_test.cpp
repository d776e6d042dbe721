// Reading and writing parameters through requests the library fails in
// ways the simulator does not show: short responses, requests that never
// end, values that must not be sent.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLocale>
#include <QTimer>

#include <algorithm>

#include "operator/pages/ParameterCommands.h"
#include "operator/widgets/ConfirmColour.h"
#include "operator/widgets/NumEdit.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

class ScriptedTransfer : public OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    QLocale::setDefault(QLocale::c());
    scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
    scripted_.connectionStatus = QVL_CONNECTION_LOGGED_IN;
    window = &Open(scripted_);
    // The first paint's language switch marks the output switch as edited.
    for (ParameterRecord& record : window->Parameters().Records()) {
      if (record.IsSetting()) record.SetBit(ParameterRecord::kSettingChanged, false);
    }
    scripted_.calls.clear();
  }
  int Requests() const {
    int count = 0;
    for (const std::string& call : scripted_.calls) count += call.rfind("SendAcyclicRequest(", 0) == 0;
    return count;
  }

  TForm1* window = nullptr;
};

TEST_F(ScriptedTransfer, AResponseShorterThanTheValueIsAnErrorAndKeepsTheOldValue) {
  scripted_.acyclicData = {0x01, 0x02, 0x03};  // three bytes for every request
  ParameterRecord& gain = *window->Parameters().Find(33129, 33);
  float before = gain.Float();
  window->Commands().ParameterLesenClick();
  EXPECT_EQ(gain.Float(), before);
  EXPECT_FALSE(IsConfirmed(Find<QWidget>("GroupBoxGK")));
  // Only the one-byte and two-byte records took their value.
  EXPECT_EQ(window->Parameters().Find(33175, 33)->Code(), 0x01);
  ASSERT_EQ(messages_.texts.size(), 1);
  EXPECT_TRUE(messages_.texts[0].endsWith(" reading error occurred")) << messages_.texts[0].toStdString();
  int errors = messages_.texts[0].section(' ', 0, 0).toInt();
  EXPECT_GT(errors, 30);
  EXPECT_LT(errors, 61);
}

TEST_F(ScriptedTransfer, ARequestThatNeverEndsIsGivenUpAndCounted) {
  scripted_.acyclicOutcome = QVL_ACYCLIC_PENDING;
  window->Commands().Transfer().SetBoundMs(20);
  ParameterRecord& identity = *window->Parameters().Find(32518, 29);
  identity.SetBit(identity.ReadPendingBit(), true);
  window->Commands().ReadPendingParameters();
  EXPECT_EQ(window->Parameters().counters.errors, 1);
  EXPECT_EQ(identity.Text(), "0000000000");
}

// The window closed while a read waits for the device: the read stops after
// that request, tells nothing more, and the slot is unloaded once, by the
// close, not under the running loop.
TEST_F(ScriptedTransfer, ClosingDuringAReadStopsItAfterTheCurrentRequest) {
  scripted_.acyclicOutcome = QVL_ACYCLIC_PENDING;
  window->Commands().Transfer().SetBoundMs(2000);
  QTimer::singleShot(50, window, [this] { window->close(); });
  window->Commands().ParameterLesenClick();
  EXPECT_EQ(Requests(), 1);
  EXPECT_TRUE(messages_.texts.isEmpty());
  EXPECT_EQ(std::count(scripted_.calls.begin(), scripted_.calls.end(), "DriverUnload()"), 1);
}

TEST_F(ScriptedTransfer, NothingChangedWritesNothingButTheWarmStart) {
  window->Commands().nurgenderteWerte1Click();
  EXPECT_EQ(scripted_.calls, (std::vector<std::string>{"SendAcyclicRequest(0,1,1)"}));
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
}

TEST_F(ScriptedTransfer, AFreeUnitFactorOfZeroIsRefusedAndCountedNeverWritten) {
  auto* flowUnit = Find<QComboBox>("ComboBox_obj42206_ind33");
  flowUnit->setCurrentIndex(15);
  Find<NumEdit>("PBNumEdit_obj32389_ind33")->SetValue(0);
  ParameterRecord& range = *window->Parameters().Find(42425, 33);
  auto before = range.value;
  range.SetBit(ParameterRecord::kSettingChanged, true);
  window->Commands().nurgenderteWerte1Click();
  EXPECT_EQ(Requests(), 1);  // the warm start only
  EXPECT_EQ(range.value, before);
  EXPECT_FALSE(IsConfirmed(Find<QWidget>("GroupBox_obj42425_ind33")));
  EXPECT_EQ(messages_.texts, QStringList{"1 writing error occurred"});
}

// Until a read found the low-flow delay on the device, writing all values
// leaves it out; after a read that found it, the delay is written too.
TEST_F(ScriptedTransfer, TheLowFlowDelayIsWrittenOnlyOnceAReadFoundIt) {
  const std::string lowFlowDelay = "SendAcyclicRequest(0,10047,33)";
  EXPECT_EQ(window->property("LowFlowDelaySupported").toInt(), 0);
  window->Commands().alleWerte1Click();
  EXPECT_EQ(std::count(scripted_.calls.begin(), scripted_.calls.end(), lowFlowDelay), 0);

  ParameterRecord& delay = *window->Parameters().Find(10047, 33);
  scripted_.acyclicData = {0x00, 0x00, 0x80, 0x3F};  // 1.0
  delay.SetBit(delay.ReadPendingBit(), true);
  window->Commands().ReadPendingParameters();
  EXPECT_EQ(window->property("LowFlowDelaySupported").toInt(), 1);
  scripted_.calls.clear();
  window->Commands().alleWerte1Click();
  EXPECT_EQ(std::count(scripted_.calls.begin(), scripted_.calls.end(), lowFlowDelay), 1);
}

TEST_F(ScriptedTransfer, CommandsWhileLoggedOutSendNothing) {
  scripted_.connectionStatus = 0;
  window->Commands().ParameterLesenClick();
  window->Commands().alleWerte1Click();
  window->Commands().ButtonKalibrierenClick();
  EXPECT_EQ(Requests(), 0);
  EXPECT_EQ(messages_.texts, QStringList(3, "adapter isn't logged in"));
  EXPECT_EQ(messages_.captions, (QStringList{"information", "C1.3.0.0 information", "C1.3.0.0 information"}));
}

}  // namespace
}  // namespace dosiran::testing
