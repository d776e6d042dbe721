/*
 * Runs Qt's modal file dialogs: both start in directory_, the folder of the last file accepted
 * through either of them. Run holds the steps they share, and Open adds the name filters, reports
 * which one was accepted and, when the user switches filter, replaces the file name shown with the
 * one typeChange gives. A cancelled dialog leaves the name, the filter and directory_ unchanged.
 */
#include "operator/dialogs/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace dosiran {

namespace {

// An empty directory_ keeps Qt's default folder; on acceptance the first selected path and its
// absolute folder are written back.
bool Run(QFileDialog& dialog, QString& fileName, QString& directory) {
  if (!directory.isEmpty()) dialog.setDirectory(directory);
  dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().constFirst();
  directory = QFileInfo(fileName).absolutePath();
  return true;
}

}  // namespace

bool QtFileDialogs::Open(QWidget* parent, const QStringList& filters, QString& fileName, int& filterIndex,
                         const std::function<QString(int)>& typeChange) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("OpenDialogWorkingFile"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(filters);
  // value() gives an empty string for an index outside the list, such as 0.
  dialog.selectNameFilter(filters.value(filterIndex - 1));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
    // indexOf is 0-based and gives -1 for an unknown filter, so the index passed is 1-based, or 0
    // when the filter is not found.
    dialog.selectFile(typeChange(static_cast<int>(filters.indexOf(filter)) + 1));
  });
  if (!Run(dialog, fileName, directory_)) return false;
  // The same conversion: the third filter gives 3.
  filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

bool QtFileDialogs::Save(QWidget* parent, QString& fileName) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  return Run(dialog, fileName, directory_);
}

}  // namespace dosiran
