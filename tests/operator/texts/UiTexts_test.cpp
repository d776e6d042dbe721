// The text table: its reading, its completeness against the main window's
// controls, and the texts whose wording is fixed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>

#include "operator/texts/UiTexts.h"
#include "operator/widgets/RadioGroup.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

const QString kForm1 = QStringLiteral("Form1");

// Lines starting with '#' and blank lines are skipped. Cells are kept with their spaces, and a
// trailing "\r" is dropped.
TEST(UiTexts, ReadsRowsOfSixCellsAsTheyAreAndReportsOthers) {
  QString error;
  UiTexts table = UiTexts::Parse(
      "# comment\n"
      "Form1\tstring\tStrA\teins \t one\tun\r\n"
      "\n"
      "Form1\tstring\tStrB\tzwei\ttwo\n"
      "Form1\titems\tBox\ta|b\tc|d\te|f\n"
      "Dialog\tcaption\tText\tx\ty\tz\n",
      &error);
  // The row with five cells is dropped and reported. Its line number counts the comment and blank
  // lines from 1.
  EXPECT_EQ(error, "line 4: 5 cells\n");
  EXPECT_EQ(table.String("StrA", kGerman), "eins ");
  EXPECT_EQ(table.String("StrA", kEnglish), " one");
  EXPECT_EQ(table.String("StrA", kFrench), "un");
  // String falls back to the key itself for a dropped or unknown row.
  EXPECT_EQ(table.String("StrB", kEnglish), "StrB") << "a row left out";
  EXPECT_EQ(table.Items(kForm1, "Box", kFrench), (QStringList{"e", "f"}));
  EXPECT_EQ(table.Caption("Dialog", "Text", kEnglish), "y");
  EXPECT_FALSE(table.Caption(kForm1, "Text", kEnglish).has_value()) << "captions belong to their form";
  // A language outside the three reads the English cell.
  EXPECT_EQ(table.String("StrA", static_cast<Language>(9)), " one");
}

// Keys have the form "form/kind/name". An items row needs the same number of '|' in all three
// cells, so an item index means the same item in each language.
TEST(UiTexts, EveryRowOfTheProgramsTableIsComplete) {
  const UiTexts& table = UiTexts::Program();
  ASSERT_FALSE(table.Keys().isEmpty());
  // Hidden labels whose texts the code writes have empty cells.
  const QRegularExpression emptyAllowed("^Form1/caption/Label(5|9|11|14|15|16|17)$");
  for (const QString& key : table.Keys()) {
    const QStringList parts = key.split('/');
    // The key comes from Keys(), so the row is dereferenced without a check.
    auto row = table.Row(parts[0], parts[1], parts[2]);
    for (const QString& cell : *row) {
      if (!emptyAllowed.match(key).hasMatch()) {
        EXPECT_FALSE(cell.isEmpty()) << key.toStdString();
      }
    }
    if (parts[1] == "items") {
      EXPECT_EQ((*row)[0].count('|'), (*row)[1].count('|')) << key.toStdString();
      EXPECT_EQ((*row)[2].count('|'), (*row)[1].count('|')) << key.toStdString();
    }
  }
}

// Texts are compared to the letter, including trailing spaces and '&' marks.
TEST(UiTexts, FixedWordingsAreKeptToTheLetter) {
  struct Case {
    const char* kind;
    const char* id;
    std::array<const char*, 3> texts;
  };
  const Case cases[] = {
      {"string",
       "StrLoadingFailed",
       {"Klicken Sie auf OK, um die Installation abzuschließen", "Click on OK to finish the installation",
        "Cliquez sur OK pour terminer l'installation"}},
      {"string",
       "StringAdapterLoggedOff",
       {"Adapter nicht eingeloggt", "adapter isn't logged in", "Adaptateur non intégré"}},
      {"string",
       "StrLoadAdapterWait",
       {"lade Adapter ... bitte warten", "loading adapter ... please wait", "charge adaptateur ... attendre s.v.p."}},
      {"string", "StrSchreibfehler", {"Schreibfehler aufgetreten", "writing error occurred", "faute d'inattention"}},
      {"string", "StringStatus", {"C2.3.0.0 Statusausgang", "C2.3.0.0 status output", "C2.3.0.0 état sortie"}},
      {"caption", "DataLoggingOn", {"Datenlogger &ein    ", "data logging &on", "Collecteur de données marche"}},
      {"caption", "deutsch", {"&Deutsch", "&german", "Alleman&d"}},
      {"caption", "GroupBox_obj42206_ind33", {"3.1.1 Durchflußvolumen", "3.1.1 volume flow", "3.1.1 Débit-volume"}},
      {"caption",
       "GroupBox_obj32259_ind33",
       {"4.3.1 Betriebsstundenzähler", "4.3.1 operating hour meter", "4.3.1 compteur des heures d'opération"}},
      {"caption",
       "RadioGroup_obj33018_ind33",
       {"1.1.2 Auswahl Nennweiteneingabe ", "1.1.2 size entry selection ", "1.1.2 choix saisie du diamètre "}},
  };
  for (const Case& c : cases) {
    auto row = UiTexts::Program().Row(kForm1, c.kind, c.id);
    ASSERT_TRUE(row.has_value()) << c.id;
    // The expected texts are UTF-8 literals with umlauts and accents, hence fromUtf8.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*row)[i], QString::fromUtf8(c.texts[i])) << c.id << " " << i;
  }
  // The size list's leading spaces are part of each item and are kept.
  QStringList sizes = *UiTexts::Program().Items(kForm1, "ComboBox_obj33019_ind33", kEnglish);
  ASSERT_EQ(sizes.size(), 16);
  EXPECT_EQ(sizes[0], "   2.5mm    (1/10 inch)");
  EXPECT_EQ(sizes[4], " 15mm         (1/2 inch)");
  EXPECT_EQ(sizes[15], "200mm            (8 inch)");
}

using MainWindowTexts = OperatorFixture;

// The form whose rows hold an object's texts: the dialog it lies on, or the
// main window.
QString FormOf(const QObject* object) {
  // The object itself or its nearest QDialog ancestor names the form. With no such ancestor, the
  // row lies under Form1.
  for (const QObject* at = object; at != nullptr; at = at->parent()) {
    if (qobject_cast<const QDialog*>(at)) return at->objectName();
  }
  return kForm1;
}

// Every control with a fixed text has its row, in every language: a control
// added to a page without its texts shows as a gap here.
TEST_F(MainWindowTexts, EveryControlWithAFixedTextHasItsRow) {
  TForm1& window = Open(scripted_);
  const UiTexts& table = UiTexts::Program();
  const QRegularExpression captioned(
      "^(Label\\d+|StaticText\\w*|GroupBox\\w*|RadioGroup\\w*|Btn\\w+|RB\\w+|Button\\w+)$");
  int checked = 0;
  // Walks every descendant of the main window, including those on dialogs it owns.
  for (QObject* object : window.findChildren<QObject*>()) {
    const QString name = object->objectName();
    // Values the code writes, and the chart's popup menu, which has no title.
    const QString form = FormOf(object);
    // The labels of the small windows are written by code too.
    bool written = (name.startsWith("StaticText_") && name.endsWith("_obj32259_ind33")) || name == "Label2" ||
                   name == "drawingMode" || (form != kForm1 && name.startsWith("Label"));
    // Unnamed objects and children whose names contain "_item" are skipped.
    if (name.isEmpty() || name.contains("_item") || written) continue;
    // Actions and menus need a caption whatever their name.
    bool menu = qobject_cast<QAction*>(object) || qobject_cast<QMenu*>(object);
    bool fixedText =
        (qobject_cast<QGroupBox*>(object) || qobject_cast<QAbstractButton*>(object) || qobject_cast<QLabel*>(object)) &&
        captioned.match(name).hasMatch();
    if (menu || fixedText) {
      EXPECT_TRUE(table.Caption(form, name, kEnglish).has_value()) << form.toStdString() << "/" << name.toStdString();
      ++checked;
    }
    // Combo boxes and radio groups are looked up under Form1 whatever form holds them. ComboBox1
    // is left out.
    if ((qobject_cast<QComboBox*>(object) || qobject_cast<RadioGroup*>(object)) && name != "ComboBox1") {
      EXPECT_TRUE(table.Items(kForm1, name, kEnglish).has_value()) << name.toStdString();
    }
  }
  // The lower bound makes the test fail if the walk checks next to nothing, for example after
  // controls are renamed.
  EXPECT_GT(checked, 120);
}

}  // namespace
}  // namespace dosiran::testing
