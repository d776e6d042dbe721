// ScriptedFileDialogs: answers the program's file dialogs at once, as a
// user would: with the file and filter a test set, or by cancelling when it
// set none. It keeps what each dialog was shown with. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "operator/dialogs/FileDialogs.h"

namespace dosiran::testing {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  struct Choice {
    QString path;
    int filterIndex = 1;
  };
  // The answers; unset: the dialog is cancelled.
  std::optional<Choice> open;
  std::optional<QString> save;
  // Filters the user picks in the open dialog before answering, in order.
  std::vector<int> filterPicks;

  // What the dialogs were shown with, last run.
  QStringList openFilters;
  QString openShown;
  int openShownFilter = 0;
  std::vector<QString> typeChangeNames;  // the name shown after each pick
  QString saveShown;
  int openRuns = 0;
  int saveRuns = 0;

  bool Open(QWidget*, const QStringList& filters, QString& fileName, int& filterIndex,
            const std::function<QString(int)>& typeChange) override {
    ++openRuns;
    openFilters = filters;
    openShown = fileName;
    openShownFilter = filterIndex;
    typeChangeNames.clear();
    for (int pick : filterPicks) typeChangeNames.push_back(typeChange(pick));
    if (!open) return false;
    fileName = open->path;
    filterIndex = open->filterIndex;
    return true;
  }
  bool Save(QWidget*, QString& fileName) override {
    ++saveRuns;
    saveShown = fileName;
    if (!save) return false;
    fileName = *save;
    return true;
  }
};

}  // namespace dosiran::testing
