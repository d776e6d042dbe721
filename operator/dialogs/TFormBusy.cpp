/*
 * Lays out the progress window and drives it. Start resets the cancel flag and the range, then
 * reports the minimum. SetProgress skips reports that advance by no more than 1 % of the maximum;
 * a report it keeps is drawn at once and the pending events are processed. That processing is
 * where a cancel click, Esc or a close is handled: each of them sets the flag the operation polls
 * and hides the window.
 */
#include "operator/dialogs/TFormBusy.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "operator/texts/LanguageDispatcher.h"
#include "operator/widgets/FormFont.h"

namespace dosiran {

namespace {

constexpr int kWidth = 412;
constexpr int kHeight = 160;

QFont LabelFont() {
  QFont font(QStringLiteral("Arial"), 10);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint gives a title bar without the system buttons.
TFormBusy::TFormBusy(LanguageDispatcher& dispatcher, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      label1_(new QLabel(this)),
      label2_(new QLabel(this)),
      progressBar1_(new QProgressBar(this)),
      btnCancel_(new QPushButton(this)) {
  setObjectName(QStringLiteral("FormBusy"));
  setFont(FormFont());
  setFixedSize(kWidth, kHeight);
  setModal(false);
  setCursor(Qt::WaitCursor);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setFont(LabelFont());
  label1_->setGeometry(16, 16, 260, 20);
  label2_->setObjectName(QStringLiteral("Label2"));
  label2_->setFont(LabelFont());
  label2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label2_->setGeometry(kWidth - 16 - 120, 16, 120, 20);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setRange(0, 100);
  progressBar1_->setValue(0);
  progressBar1_->setTextVisible(false);
  progressBar1_->setGeometry(16, 56, kWidth - 32, 20);
  btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
  btnCancel_->setGeometry((kWidth - 90) / 2, 104, 90, 27);
  // The window shows a wait cursor, so the button gets an arrow to look clickable.
  btnCancel_->setCursor(Qt::ArrowCursor);
  connect(btnCancel_, &QPushButton::clicked, this, &TFormBusy::BtnCancelClick);
  dispatcher.Link(this);
}

void TFormBusy::Start(const QString& text, int32_t minimum, int32_t maximum) {
  cancel_ = 0;
  label1_->setText(text);
  // The maximum first, from a minimum of 0, so that it is taken whatever the
  // previous range was.
  progressBar1_->setMinimum(0);
  progressBar1_->setMaximum(maximum);
  progressBar1_->setMinimum(minimum);
  // The first report then passes: with minimum 0 and maximum 100, 0 - (-100) = 100 exceeds 1.
  lastShown_ = -int64_t{maximum};
  show();
  SetProgress(minimum);
}

void TFormBusy::SetProgress(int32_t value) {
  // The step is measured against the maximum, not the span: with maximum 5,000 and 20 shown last,
  // 70 is skipped (50) and 71 is drawn; values below the last shown are skipped too.
  if (double(value) - double(lastShown_) <= 0.01 * double(progressBar1_->maximum())) return;
  // The upper bound is at least the minimum, as std::clamp requires.
  value = std::clamp(value, progressBar1_->minimum(), std::max(progressBar1_->minimum(), progressBar1_->maximum()));
  progressBar1_->setValue(value);
  label2_->setNum(value);
  lastShown_ = value;
  // Paints before processing events, because a cancel handled there can hide the window.
  repaint();
  QCoreApplication::processEvents();
}

void TFormBusy::Serve() { QCoreApplication::processEvents(); }

void TFormBusy::BtnCancelClick() {
  cancel_ = 1;
  hide();
}

// QDialog would only hide the window and leave the operation running.
void TFormBusy::reject() { BtnCancelClick(); }

void TFormBusy::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the window on its owner each time it is shown.
  if (QWidget* owner = parentWidget()) move(owner->geometry().center() - rect().center());
}

}  // namespace dosiran
