// TForm2: the wait window shown, not modally, while the library loads
// firmware into the adapter. It has no texts of its own: whoever shows it
// writes its caption and Label1 first. Created at start-up as a window of
// the main window, which owns it; GUI thread only.
#pragma once

#include <QDialog>

class QLabel;

namespace dosiran {

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  QLabel* Label1() const { return label1_; }

 private:
  QLabel* label1_;
};

}  // namespace dosiran
