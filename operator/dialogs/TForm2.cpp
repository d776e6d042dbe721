/*
 * Builds the fixed-size, non-modal wait window with one label whose placeholder texts are meant to
 * be overwritten.
 */
#include "operator/dialogs/TForm2.h"

#include <QLabel>

#include "operator/widgets/FormFont.h"

namespace dosiran {

TForm2::TForm2(QWidget* parent) : QDialog(parent), label1_(new QLabel(QStringLiteral("Label1"), this)) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Form2"));
  setFont(FormFont());
  setFixedSize(269, 114);
  setModal(false);
  label1_->setObjectName(QStringLiteral("Label1"));
  // The label keeps a 32-pixel margin on each side: 269 - 64 = 205 wide.
  label1_->setGeometry(32, 32, 269 - 2 * 32, 20);
}

}  // namespace dosiran
