// PageTree: the page tree at the main window's left, mirroring the device's
// menu: four group nodes and ten page nodes, each node with its number (the
// page index, 0 to 13, kept whole in the node's PageIndexRole data) and the
// text id of its caption. All nodes start expanded; none is current.
// GUI thread only; the tree widget is a child of the main window.
#pragma once

#include <QTreeWidget>

#include <array>

namespace dosiran {

class PageTree : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr int kNodes = 14;
  static constexpr int kPageIndexRole = Qt::UserRole;
  static constexpr int kOutputNode = 6;

  explicit PageTree(QWidget* parent = nullptr);

  QTreeWidgetItem* Node(int index) const { return nodes_.at(static_cast<size_t>(index)); }
  // The text id a node's caption is taken from (node 6: "StringOutputD").
  static const char* CaptionId(int index);
  // The page a node shows, as an index of MainPages; -1 for group nodes.
  static int PageOf(int pageIndex);
  static int PageIndex(const QTreeWidgetItem* node);

 private:
  std::array<QTreeWidgetItem*, kNodes> nodes_{};
};

}  // namespace dosiran
