// UiTexts: every text of the user interface in German, English and French,
// read from the table texts/UiTexts.tsv that the program carries as a
// resource. Rows are kept by form, kind and id:
//   caption  the text of the control of that object name on that form
//   items    the item list of a selection box or radio group
//   string   a text the program writes by its id (form "Form1")
// Immutable once parsed; safe to read from any thread.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "operator/texts/Languages.h"

namespace dosiran {

class UiTexts {
 public:
  // The program's table; loaded at the first call.
  static const UiTexts& Program();
  // A table from its text; rows that do not have six cells are reported in
  // `error` (with their line number) and left out.
  static UiTexts Parse(const QString& text, QString* error = nullptr);

  // The text of a string id; the id itself when the table has none, so that
  // a missing text is seen and not silently empty.
  QString String(const QString& id, Language language) const;
  std::optional<QString> Caption(const QString& form, const QString& id, Language language) const;
  std::optional<QStringList> Items(const QString& form, const QString& id, Language language) const;

  // Every key as "form/kind/id".
  QStringList Keys() const { return rows_.keys(); }
  std::optional<std::array<QString, 3>> Row(const QString& form, const QString& kind, const QString& id) const;

 private:
  std::optional<QString> Cell(const QString& key, Language language) const;

  QHash<QString, std::array<QString, 3>> rows_;
};

}  // namespace dosiran
