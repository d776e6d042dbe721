/*
 * Builds the page tree's fourteen nodes from a fixed table. Each row names its parent node, the
 * text id of its caption and the `MainPages` page it opens. Each node stores its own table index,
 * and the static helpers turn a node back into that index and then into a page.
 */
#include "operator/pages/PageTree.h"

#include <QHeaderView>

#include "operator/pages/MainPages.h"
#include "operator/widgets/FormFont.h"

namespace dosiran {

namespace {

// A row's `parent` must be the index of an earlier row, because the constructor looks that node up
// while the nodes are still being created.
struct NodeRow {
  int parent;  // -1: a top node
  const char* captionId;
  int page;  // MainPages::Page, -1: none
};

const NodeRow kNodeTable[PageTree::kNodes] = {
    {-1, "StringProcessInput", -1},
    {0, "StringCalibration", MainPages::kKalibrierdaten},
    {0, "StringFilter", MainPages::kFilter},
    {0, "StringInformation", MainPages::kInformation},
    {-1, "StringIO", -1},
    {4, "StringHardware", MainPages::kHardware},
    {4, "StringOutputD", MainPages::kAusgangD},
    {4, "StringStatus", MainPages::kStatus},
    {-1, "StringDevice", -1},
    {8, "StringUnits", MainPages::kEinheiten},
    {-1, "StringService", -1},
    {10, "StringOszillograph", MainPages::kOszillograph},
    {10, "StringADW", MainPages::kADW},
    {10, "StringInfo", MainPages::kInfo},
};

}  // namespace

// The tree has a fixed 257 × 294 pixel size, no header and no scroll bars, with one column 2
// pixels narrower than the widget.
PageTree::PageTree(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("VirtualStringTree1"));
  setFont(FormFont(10));
  setColumnCount(1);
  setColumnWidth(0, 255);
  header()->hide();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFixedSize(257, 294);
  for (int i = 0; i < kNodes; ++i) {
    const NodeRow& row = kNodeTable[i];
    // Top nodes hang from the tree itself; the others hang from their parent node, which is
    // already in `nodes_` because parents come first in the table.
    auto* node = row.parent < 0 ? new QTreeWidgetItem(this) : new QTreeWidgetItem(Node(row.parent));
    // Stores the node's table index, e.g. 6 for "StringOutputD", not the `MainPages` page it
    // shows.
    node->setData(0, kPageIndexRole, i);
    nodes_[static_cast<size_t>(i)] = node;
  }
  expandAll();
  // No node starts selected.
  setCurrentItem(nullptr);
}

const char* PageTree::CaptionId(int index) { return kNodeTable[index].captionId; }

// Maps a node index to its page, e.g. 6 to `kAusgangD` and 4 to -1 for a group node. Indexes
// outside 0 to 13 also give -1.
int PageTree::PageOf(int pageIndex) { return pageIndex >= 0 && pageIndex < kNodes ? kNodeTable[pageIndex].page : -1; }

int PageTree::PageIndex(const QTreeWidgetItem* node) {
  // A null node gives -1, the same as "no page".
  return node == nullptr ? -1 : node->data(0, kPageIndexRole).toInt();
}

}  // namespace dosiran
