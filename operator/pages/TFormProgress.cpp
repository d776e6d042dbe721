/*
 * Builds the progress dialog, which needs no calls from outside to follow a transfer: its timer,
 * once started, polls the table's shared counters every 100 ms and moves the bar. Dismissing it
 * calls back into the owner to withdraw the read marks.
 */
#include "operator/pages/TFormProgress.h"

#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "operator/pages/ParameterTable.h"
#include "operator/texts/LanguageDispatcher.h"
#include "operator/widgets/FormFont.h"

namespace dosiran {

TFormProgress::TFormProgress(LanguageDispatcher& dispatcher, const TransferCounters& counters,
                             std::function<void()> takeBackReadMarks, QWidget* parent)
    : QDialog(parent),
      counters_(counters),
      takeBackReadMarks_(std::move(takeBackReadMarks)),
      progressBar1_(new QProgressBar(this)),
      timer1_(new QTimer(this)) {
  setObjectName(QStringLiteral("FormProgress"));
  setFont(FormFont());
  setFixedSize(300, 60);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  // The upper end, 42, equals kSettings in the parameter table.
  progressBar1_->setRange(0, 42);
  progressBar1_->setValue(0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(progressBar1_);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  timer1_->setInterval(100);
  connect(timer1_, &QTimer::timeout, this, &TFormProgress::Timer1Timer);
  dispatcher.Link(this);
}

void TFormProgress::Timer1Timer() {
  // If both flags were 1, the write count wins, as it is set last.
  if (counters_.reading == 1) progressBar1_->setValue(counters_.valuesShown);
  if (counters_.writing == 1) progressBar1_->setValue(counters_.writesDone);
}

// QDialog's closeEvent of a shown window comes here too; its Esc would only
// hide the window and leave the read running.
void TFormProgress::reject() {
  // The marks are withdrawn before the dialog hides.
  takeBackReadMarks_();
  QDialog::reject();
}

}  // namespace dosiran
