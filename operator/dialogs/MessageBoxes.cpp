/*
 * Shows each message as a modal QMessageBox with one OK button, blocking until it is closed.
 */
#include "operator/dialogs/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

namespace dosiran {

void ModalMessageBoxes::Show(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? QApplication::applicationName() : caption, text,
                  QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace dosiran
