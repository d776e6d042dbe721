// RadioGroup: a titled group of radio buttons with an item index, as the
// pages use them: ItemIndex is the selected item or -1 for none, and setting
// an index outside the items selects none. Replacing the items (a language
// switch) keeps the index. Clicked is emitted for the user's clicks only,
// never for a selection made by code. GUI thread only.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QVBoxLayout;

namespace dosiran {

class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit RadioGroup(QWidget* parent = nullptr);

  int ItemIndex() const;
  void SetItemIndex(int index);
  QStringList Items() const;
  void SetItems(const QStringList& items);

 signals:
  void Clicked();

 private:
  QButtonGroup* buttons_;
  QVBoxLayout* layout_;
};

}  // namespace dosiran
