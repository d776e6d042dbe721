// TFormProgress: the progress window of the read and write commands. Its
// bar follows the counters of the parameter table every 100 ms while Timer1
// runs: values shown while reading, writes done while writing. Closing it,
// also with Esc, takes back the read marks, so that a read in progress ends
// after its current request (a write goes on). Not modal; created at start-up as a
// window of the main window, which owns it, with the table that outlives
// it. Its caption is translated by the dispatcher it is linked to. GUI
// thread only.
#pragma once

#include <QDialog>

#include <functional>

class QProgressBar;
class QTimer;

namespace dosiran {

class LanguageDispatcher;
struct TransferCounters;

class TFormProgress : public QDialog {
  Q_OBJECT

 public:
  TFormProgress(LanguageDispatcher& dispatcher, const TransferCounters& counters,
                std::function<void()> takeBackReadMarks, QWidget* parent = nullptr);

  QProgressBar* ProgressBar1() const { return progressBar1_; }
  QTimer* Timer1() const { return timer1_; }
  void Timer1Timer();
  // Esc, and closing the window.
  void reject() override;

 private:
  const TransferCounters& counters_;
  std::function<void()> takeBackReadMarks_;
  QProgressBar* progressBar1_;
  QTimer* timer1_;
};

}  // namespace dosiran
