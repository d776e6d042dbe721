// The language dispatcher translates the forms linked to it, and only their
// own controls, and keeps the selections of translated item lists.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>

#include "operator/texts/LanguageDispatcher.h"
#include "operator/texts/UiTexts.h"
#include "operator/widgets/RadioGroup.h"

namespace dosiran {
namespace {

const UiTexts& Table() {
  // Each row holds the form, the kind, the control name, then the German, English and French
  // cells. A caption row named after the form gives its window title, and items cells split at
  // '|'.
  static const UiTexts table = UiTexts::Parse(
      "Main\tcaption\tMain\tHaupt\tMain\tPrincipal\n"
      "Main\tcaption\tTitle\tTitel\ttitle\ttitre\n"
      "Main\tcaption\tBox\tKasten\tbox\tboîte\n"
      "Main\titems\tChoice\tA|B|C\ta|b|c\tà|b|ç\n"
      "Main\titems\tRadio\tein|aus\ton|off\tmarche|arrêt\n"
      "Dialog\tcaption\tTitle\tDialog-Titel\tdialog title\ttitre du dialogue\n");
  return table;
}

// Creates a child that its parent owns, named so that the table's rows match it.
template <typename Widget>
Widget* Named(QWidget* parent, const char* name) {
  auto* widget = new Widget(parent);
  widget->setObjectName(name);
  return widget;
}

TEST(LanguageDispatcher, TranslatesLinkedFormsAtOnceAndAtEverySwitch) {
  LanguageDispatcher dispatcher(Table());
  QSignalSpy changes(&dispatcher, &LanguageDispatcher::LanguageChanged);
  QWidget main;
  main.setObjectName("Main");
  auto* title = Named<QLabel>(&main, "Title");
  auto* box = Named<QGroupBox>(&main, "Box");
  auto* choice = Named<QComboBox>(box, "Choice");
  auto* radio = Named<RadioGroup>(box, "Radio");
  // Linking translates at once into the active language, which starts as English.
  dispatcher.Link(&main);
  EXPECT_EQ(main.windowTitle(), "Main");
  EXPECT_EQ(title->text(), "title");
  EXPECT_EQ(box->title(), "box");
  EXPECT_EQ(radio->Items(), (QStringList{"on", "off"}));
  // These selections are set before the switch so the test can check that they survive it.
  choice->setCurrentIndex(2);
  radio->SetItemIndex(1);

  // Switching rewrites the combo box items but must not emit currentIndexChanged.
  QSignalSpy userChoice(choice, &QComboBox::currentIndexChanged);
  dispatcher.SetActiveLanguage(kFrench);
  EXPECT_EQ(main.windowTitle(), "Principal");
  EXPECT_EQ(title->text(), "titre");
  EXPECT_EQ(choice->currentIndex(), 2);
  EXPECT_EQ(choice->currentText(), "ç");
  EXPECT_EQ(radio->ItemIndex(), 1);
  EXPECT_EQ(radio->Items(), (QStringList{"marche", "arrêt"}));
  EXPECT_EQ(userChoice.count(), 0) << "a translation is no selection";
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toInt(), kFrench);

  // A language outside the three falls back to English and translates the forms back.
  dispatcher.SetActiveLanguage(7);
  EXPECT_EQ(dispatcher.ActiveLanguage(), kEnglish);
  EXPECT_EQ(title->text(), "title");
}

// The dialog's label named "Title" would match Main/Title, yet it keeps its text. Controls of a
// nested dialog are left out of the outer form and are translated from the dialog's own rows once
// it is linked.
TEST(LanguageDispatcher, AWindowInsideAFormKeepsItsOwnTexts) {
  LanguageDispatcher dispatcher(Table());
  QWidget main;
  main.setObjectName("Main");
  auto* dialog = new QDialog(&main);
  dialog->setObjectName("Dialog");
  auto* dialogTitle = Named<QLabel>(dialog, "Title");
  dialogTitle->setText("written by code");
  dispatcher.Link(&main);
  dispatcher.SetActiveLanguage(kGerman);
  EXPECT_EQ(dialogTitle->text(), "written by code");
  dispatcher.Link(dialog);
  EXPECT_EQ(dialogTitle->text(), "Dialog-Titel");
}

// Deleting a linked form does not stop a later switch from reaching the forms that remain.
TEST(LanguageDispatcher, AFormDeletedAfterLinkingIsLeftOut) {
  LanguageDispatcher dispatcher(Table());
  auto* gone = new QWidget;
  gone->setObjectName("Main");
  dispatcher.Link(gone);
  delete gone;
  QWidget main;
  main.setObjectName("Main");
  dispatcher.Link(&main);
  dispatcher.SetActiveLanguage(kGerman);
  EXPECT_EQ(main.windowTitle(), "Haupt");
}

}  // namespace
}  // namespace dosiran
