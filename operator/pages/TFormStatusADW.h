// TFormStatusADW: the status window of the sensor values page. A click on
// one of the five status word labels lists the texts of the word's set bits
// in MemoADWStatus and shows the window modally; closing it, by any means,
// empties the list, so that the next click starts afresh. Its texts come
// from the text table (form FormStatusADW) and are German in every language;
// it is linked to no dispatcher.
//
// Created at start-up as a window of the main window, which owns it, with
// the text table that outlives it. GUI thread only.
#pragma once

#include <QDialog>
#include <QStringList>

#include "operator/texts/Languages.h"

class QPlainTextEdit;

namespace dosiran {

struct ParameterRecord;
class UiTexts;

// The texts of the set bits of a status word record (1075/13 to 1079/13), in
// ascending bit order; bit n is bit n mod 8 of value byte n div 8. Bits
// without text add nothing; a record that is no status word has none.
QStringList SensorStatusTexts(const UiTexts& texts, Language language, const ParameterRecord& record);

class TFormStatusADW : public QDialog {
  Q_OBJECT

 public:
  explicit TFormStatusADW(const UiTexts& texts, QWidget* parent = nullptr);

  QPlainTextEdit* MemoADWStatus() const { return memoADWStatus_; }
  // Empties the list; runs whenever the window closes.
  void FormClose();

 private:
  QPlainTextEdit* memoADWStatus_;
};

}  // namespace dosiran
