/*
 * Keeps the text table as a hash from "form/kind/id" to three language cells, filled by Parse from
 * tab-separated lines. Each lookup builds the same key and takes the cell at language number minus
 * one, so German, English and French are cells 0, 1 and 2. Program parses the carried resource
 * once, on its first call, into a function-local static.
 */
#include "operator/texts/UiTexts.h"

#include <QFile>

namespace dosiran {

namespace {

QString Key(const QString& form, const QString& kind, const QString& id) {
  return form + QLatin1Char('/') + kind + QLatin1Char('/') + id;
}

UiTexts LoadProgramTable() {
  QFile file(QStringLiteral(":/UiTexts.tsv"));
  // A resource that cannot be opened gives an empty table, so every lookup misses and String falls
  // back to the ids themselves.
  if (!file.open(QIODevice::ReadOnly)) return UiTexts();
  return UiTexts::Parse(QString::fromUtf8(file.readAll()));
}

}  // namespace

const UiTexts& UiTexts::Program() {
  static const UiTexts table = LoadProgramTable();
  return table;
}

UiTexts UiTexts::Parse(const QString& text, QString* error) {
  UiTexts table;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int number = 0; number < lines.size(); ++number) {
    QString line = lines[number];
    // A line ending in CR LF loses the CR, so a table saved with either line ending parses alike.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList cells = line.split(QLatin1Char('\t'));
    if (cells.size() != 6) {
      if (error != nullptr) *error += QStringLiteral("line %1: %2 cells\n").arg(number + 1).arg(cells.size());
      continue;
    }
    // A repeated key replaces the earlier row, so the last line with that key wins.
    table.rows_.insert(Key(cells[0], cells[1], cells[2]), {cells[3], cells[4], cells[5]});
  }
  return table;
}

std::optional<QString> UiTexts::Cell(const QString& key, Language language) const {
  auto row = rows_.constFind(key);
  if (row == rows_.constEnd()) return std::nullopt;
  return (*row)[static_cast<size_t>(ValidLanguage(language) - 1)];
}

QString UiTexts::String(const QString& id, Language language) const {
  return Cell(Key(QStringLiteral("Form1"), QStringLiteral("string"), id), language).value_or(id);
}

std::optional<QString> UiTexts::Caption(const QString& form, const QString& id, Language language) const {
  return Cell(Key(form, QStringLiteral("caption"), id), language);
}

std::optional<QStringList> UiTexts::Items(const QString& form, const QString& id, Language language) const {
  std::optional<QString> cell = Cell(Key(form, QStringLiteral("items"), id), language);
  if (!cell) return std::nullopt;
  return cell->split(QLatin1Char('|'));
}

std::optional<std::array<QString, 3>> UiTexts::Row(const QString& form, const QString& kind, const QString& id) const {
  auto row = rows_.constFind(Key(form, kind, id));
  if (row == rows_.constEnd()) return std::nullopt;
  return *row;
}

}  // namespace dosiran
