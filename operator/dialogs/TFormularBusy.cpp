/*
 * Builds the fixed-size version box with its one label and hands it to the language dispatcher,
 * which fills in its texts.
 */
#include "operator/dialogs/TFormularBusy.h"

#include <QLabel>

#include "operator/texts/LanguageDispatcher.h"
#include "operator/widgets/FormFont.h"

namespace dosiran {

TFormularBusy::TFormularBusy(LanguageDispatcher& dispatcher, QWidget* parent)
    : QDialog(parent), staticText1_(new QLabel(this)) {
  setObjectName(QStringLiteral("FormularBusy"));
  setFont(FormFont());
  setFixedSize(211, 98);
  staticText1_->setObjectName(QStringLiteral("StaticText1"));
  // The label starts 24 pixels in and stops 8 short of the right edge: 211 - 24 - 8 = 179 pixels
  // wide.
  staticText1_->setGeometry(24, 24, 211 - 24 - 8, 17);
  dispatcher.Link(this);
}

}  // namespace dosiran
