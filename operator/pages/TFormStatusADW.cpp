/*
 * Turns a status word's set bits into texts and builds the fixed-size read-only dialog that shows
 * them. Its contents are emptied on every close.
 */
#include "operator/pages/TFormStatusADW.h"

#include <QPlainTextEdit>

#include "operator/pages/ParameterTable.h"
#include "operator/texts/UiTexts.h"
#include "operator/widgets/FormFont.h"

namespace dosiran {

namespace {

const QString kForm = QStringLiteral("FormStatusADW");

}  // namespace

QStringList SensorStatusTexts(const UiTexts& texts, Language language, const ParameterRecord& record) {
  QStringList listed;
  // Any other address, including 1075 to 1079 with another sub number, gives an empty list.
  if (record.subNo != 13 || record.objectNo < 1075 || record.objectNo > 1079) return listed;
  const QString id = QStringLiteral("StatusBits_obj%1_ind13").arg(record.objectNo);
  const QStringList bitTexts = texts.Items(kForm, id, language).value_or(QStringList());
  for (int bit = 0; bit < 32 && bit < bitTexts.size(); ++bit) {
    // For bit 10: byte 10 / 8 = 1, shifted by 10 % 8 = 2.
    const bool set = (record.value[static_cast<size_t>(bit / 8)] >> (bit % 8) & 1) != 0;
    if (set && !bitTexts[bit].isEmpty()) listed.append(bitTexts[bit]);
  }
  return listed;
}

TFormStatusADW::TFormStatusADW(const UiTexts& texts, QWidget* parent)
    : QDialog(parent), memoADWStatus_(new QPlainTextEdit(this)) {
  setObjectName(kForm);
  // The German caption is used in every language, or the form name if the table has none.
  setWindowTitle(texts.Caption(kForm, kForm, kGerman).value_or(kForm));
  setFont(FormFont());
  setFixedSize(427, 279);
  memoADWStatus_->setObjectName(QStringLiteral("MemoADWStatus"));
  // Centres the 385 by 217 memo in the 427 by 279 window, at (21, 31).
  memoADWStatus_->setGeometry((427 - 385) / 2, (279 - 217) / 2, 385, 217);
  memoADWStatus_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Read and scroll, never edit.
  memoADWStatus_->setReadOnly(true);
  memoADWStatus_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Closing by the title bar, Escape or code all end here.
  connect(this, &QDialog::finished, this, &TFormStatusADW::FormClose);
}

void TFormStatusADW::FormClose() { memoADWStatus_->clear(); }

}  // namespace dosiran
