// MessageBoxes: the program's modal messages, behind an interface so that
// tests can answer them. Each message has one OK button and returns when the
// user has closed it. GUI thread only.
#pragma once

#include <QString>

class QWidget;

namespace dosiran {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // An empty caption shows the program's title.
  virtual void Show(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// QMessageBox.
class ModalMessageBoxes final : public MessageBoxes {
 public:
  void Show(QWidget* parent, const QString& caption, const QString& text) override;
};

}  // namespace dosiran
