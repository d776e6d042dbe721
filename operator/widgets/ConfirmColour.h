// Whether a control shows a value the device confirmed: normal window-text
// colour, or red while the value is unconfirmed. The control's "confirmed"
// property says which (tests read it). Children that take their colours from
// the control follow it, as the captions inside a group box do.
#pragma once

class QWidget;

namespace dosiran {

void SetConfirmed(QWidget* control, bool confirmed);
bool IsConfirmed(const QWidget* control);

}  // namespace dosiran
