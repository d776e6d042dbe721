/*
 * Builds a group box whose radio buttons are held by a QButtonGroup with ids equal to their
 * positions, so the checked id is the item index, and -1 when none is checked. SetItems renames
 * the buttons in place when the count is unchanged and otherwise rebuilds them, then restores the
 * previous index.
 */
#include "operator/widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace dosiran {

RadioGroup::RadioGroup(QWidget* parent)
    : QGroupBox(parent), buttons_(new QButtonGroup(this)), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(8, 2, 8, 2);
  layout_->setSpacing(0);
  // idClicked is emitted on a user's click but not on setChecked from code, which keeps selections
  // made by code out of Clicked.
  connect(buttons_, &QButtonGroup::idClicked, this, [this] { emit Clicked(); });
}

int RadioGroup::ItemIndex() const { return buttons_->checkedId(); }

void RadioGroup::SetItemIndex(int index) {
  QAbstractButton* button = buttons_->button(index);
  if (button != nullptr) {
    button->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; none is chosen by
  // switching the exclusion off while unchecking.
  buttons_->setExclusive(false);
  for (QAbstractButton* each : buttons_->buttons()) each->setChecked(false);
  buttons_->setExclusive(true);
}

QStringList RadioGroup::Items() const {
  QStringList items;
  for (QAbstractButton* button : buttons_->buttons()) items << button->text();
  return items;
}

void RadioGroup::SetItems(const QStringList& items) {
  int index = ItemIndex();
  const QList<QAbstractButton*> old = buttons_->buttons();
  if (old.size() == items.size()) {
    for (int i = 0; i < items.size(); ++i) old[i]->setText(items[i]);
    return;
  }
  for (QAbstractButton* button : old) {
    buttons_->removeButton(button);
    delete button;
  }
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    // Button names derive from the group's name, so a group X gets X_item0, X_item1 and so on.
    button->setObjectName(objectName() + QStringLiteral("_item%1").arg(i));
    buttons_->addButton(button, i);
    layout_->addWidget(button);
  }
  SetItemIndex(index);
}

}  // namespace dosiran
