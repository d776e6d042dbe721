// FileDialogs: the program's file dialogs, behind an interface so that tests
// can answer them. Each runs modally and returns when the user has closed it.
// GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace dosiran {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Choosing a file to open among `filters` ("SQLite Files (*.tts)", ...),
  // shown with `fileName` and the filter `filterIndex` (counted from 1).
  // When the user picks another filter, `typeChange` gets its index and
  // gives the file name to show. On OK the chosen path and filter are
  // written back and the result is true; on cancel nothing changes.
  virtual bool Open(QWidget* parent, const QStringList& filters, QString& fileName, int& filterIndex,
                    const std::function<QString(int filterIndex)>& typeChange) = 0;
  // Choosing a file to write, shown with `fileName`; on OK the chosen path
  // is written back.
  virtual bool Save(QWidget* parent, QString& fileName) = 0;
};

// QFileDialog; it opens where the last chosen file was.
class QtFileDialogs final : public FileDialogs {
 public:
  bool Open(QWidget* parent, const QStringList& filters, QString& fileName, int& filterIndex,
            const std::function<QString(int filterIndex)>& typeChange) override;
  bool Save(QWidget* parent, QString& fileName) override;

 private:
  QString directory_;
};

}  // namespace dosiran
