// TFormBusy: the progress window of the long file operations on the GUI
// thread (searching and loading a TLX log file, the CSV export). The
// operation starts it with its text and range, reports progress, reads
// CancelFlag() between its steps and hides the window when it ends.
//
// A progress report only acts when it has moved more than 1 % of the range
// past the value shown last; it then shows the value, repaints the window
// and lets the application process pending events, which is how the cancel
// button and the rest of the program are served while an operation runs.
// Reports also reach the window while it is hidden. Serve() lets the
// application process pending events without a report, for an operation
// whose progress does not show for a while. Esc and closing the window
// cancel as the cancel button does.
//
// Not modal, always on top. Created at start-up as a window of the main
// window, which owns it; its caption and button are translated by the
// dispatcher it is linked to. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

namespace dosiran {

class LanguageDispatcher;

class TFormBusy : public QDialog {
  Q_OBJECT

 public:
  explicit TFormBusy(LanguageDispatcher& dispatcher, QWidget* parent = nullptr);

  // Shows the window for a new operation and reports `minimum`.
  void Start(const QString& text, int32_t minimum, int32_t maximum);
  void SetProgress(int32_t value);
  // Processes pending events, the cancel button among them; the caller keeps
  // the rate bounded.
  void Serve();
  void BtnCancelClick();
  // Esc, and closing the window.
  void reject() override;
  // 1 once the cancel button was pressed since the last Start, else 0.
  int32_t CancelFlag() const { return cancel_; }

  QLabel* Label1() const { return label1_; }
  QLabel* Label2() const { return label2_; }
  QProgressBar* ProgressBar1() const { return progressBar1_; }
  QPushButton* BtnCancel() const { return btnCancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* label1_;
  QLabel* label2_;
  QProgressBar* progressBar1_;
  QPushButton* btnCancel_;
  int32_t cancel_ = 0;
  int64_t lastShown_ = 0;  // -maximum after Start, wide enough for any range
};

}  // namespace dosiran
