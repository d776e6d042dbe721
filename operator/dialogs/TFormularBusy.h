// TFormularBusy: the information box of the menu item "version". Its caption
// and StaticText1 are translated by the language dispatcher it is linked to
// (at once when created, and at every language switch); the version command
// writes StaticText1 before showing the box modally. The user closes it with
// the window's close box. Created at start-up as a window of the main
// window, which owns it; GUI thread only.
#pragma once

#include <QDialog>

class QLabel;

namespace dosiran {

class LanguageDispatcher;

class TFormularBusy : public QDialog {
  Q_OBJECT

 public:
  TFormularBusy(LanguageDispatcher& dispatcher, QWidget* parent = nullptr);

  QLabel* StaticText1() const { return staticText1_; }

 private:
  QLabel* staticText1_;
};

}  // namespace dosiran
