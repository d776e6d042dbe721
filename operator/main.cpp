// dosiran-redi: the operator program. It takes no command-line options.
#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "operator/dialogs/MessageBoxes.h"
#include "operator/library/QuorvelLibrary.h"
#include "operator/windows/ProgramFiles.h"
#include "operator/windows/TForm1.h"

// The library imports and message boxes are declared before the form, so they are destroyed after
// it, as it holds references to them until then.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("DOSIRAN Redi"));
  dosiran::QuorvelLibrary quorvel;
  dosiran::ModalMessageBoxes messages;
  auto files = dosiran::ProgramFiles::For(QCoreApplication::applicationFilePath().toStdString());
  // A std::exception from building the form or from the event loop ends the try block, which
  // destroys the form before the message box shows the error text.
  try {
    dosiran::TForm1 form1(quorvel, messages, files);
    form1.show();
    QApplication::exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromLocal8Bit(error.what()));
  }
  // The program returns 0 after such an error too.
  return 0;
}
