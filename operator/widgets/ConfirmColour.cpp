/*
 * Sets three text roles of a control's own palette to the application's window-text colour or red,
 * and records the state in the "confirmed" property that IsConfirmed reads.
 */
#include "operator/widgets/ConfirmColour.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace dosiran {

void SetConfirmed(QWidget* control, bool confirmed) {
  QPalette palette = control->palette();
  QColor colour = confirmed ? QApplication::palette(control).color(QPalette::WindowText) : QColor(Qt::red);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, colour);
  }
  control->setPalette(palette);
  control->setProperty("confirmed", confirmed);
}

bool IsConfirmed(const QWidget* control) {
  QVariant confirmed = control->property("confirmed");
  // A control never passed to SetConfirmed has no such property and counts as confirmed.
  return !confirmed.isValid() || confirmed.toBool();
}

}  // namespace dosiran
