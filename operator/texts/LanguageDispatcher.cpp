/*
 * Applies the text table to forms by walking each linked form's object tree and giving every named
 * control the caption and item list stored under that form's object name. Only after that does it
 * signal the change. SetActiveLanguage drops forms that were already deleted, retranslates the
 * rest and then emits LanguageChanged. Link translates a new form at once in the active language.
 * The recursion passes the form's own name down unchanged, so nested controls are looked up under
 * that form, and it does not descend into child windows, though popup menus are descended into.
 */
#include "operator/texts/LanguageDispatcher.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include "operator/texts/UiTexts.h"
#include "operator/widgets/RadioGroup.h"

namespace dosiran {

namespace {

// A top-level widget that is not a menu gets a window title. A popup menu is a window too, so it
// is excluded here to have its menu title set below instead. Objects of none of the listed kinds
// are left unchanged.
void SetCaption(QObject* object, const QString& text) {
  if (auto* widget = qobject_cast<QWidget*>(object);
      widget != nullptr && widget->isWindow() && qobject_cast<QMenu*>(widget) == nullptr) {
    widget->setWindowTitle(text);
  } else if (auto* menu = qobject_cast<QMenu*>(object)) {
    menu->setTitle(text);
  } else if (auto* box = qobject_cast<QGroupBox*>(object)) {
    box->setTitle(text);
  } else if (auto* label = qobject_cast<QLabel*>(object)) {
    label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    button->setText(text);
  } else if (auto* action = qobject_cast<QAction*>(object)) {
    action->setText(text);
  }
}

void SetItems(QObject* object, const QStringList& items) {
  if (auto* group = qobject_cast<RadioGroup*>(object)) {
    group->SetItems(items);
  } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
    // The combo's index is kept across the refill. When the new list is too short for it, for
    // example index 4 with three items, nothing is selected (-1).
    int index = combo->currentIndex();
    QSignalBlocker quiet(combo);  // a translation is no user's choice
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(index < items.size() ? index : -1);
  }
}

// Another window inside the form (a dialog parented to the main window)
// has a table of its own, or none; popup menus belong to the form.
bool IsOtherWindow(QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  return widget != nullptr && widget->isWindow() && qobject_cast<QMenu*>(widget) == nullptr;
}

}  // namespace

LanguageDispatcher::LanguageDispatcher(const UiTexts& texts, QObject* parent) : QObject(parent), texts_(texts) {
  setObjectName(QStringLiteral("siLangDispatcher1"));
}

void LanguageDispatcher::SetActiveLanguage(int32_t language) {
  language_ = ValidLanguage(language);
  std::erase_if(forms_, [](const QPointer<QWidget>& form) { return form.isNull(); });
  for (const QPointer<QWidget>& form : forms_) Translate(form);
  emit LanguageChanged(language_);
}

void LanguageDispatcher::Link(QWidget* form) {
  forms_.emplace_back(form);
  Translate(form);
}

QString LanguageDispatcher::Text(const char* id) const { return texts_.String(QString::fromLatin1(id), language_); }

void LanguageDispatcher::Translate(QWidget* form) const {
  const QString name = form->objectName();
  TranslateObject(name, form);
}

void LanguageDispatcher::TranslateObject(const QString& form, QObject* object) const {
  const QString id = object->objectName();
  if (!id.isEmpty()) {
    if (std::optional<QString> caption = texts_.Caption(form, id, language_)) SetCaption(object, *caption);
    if (std::optional<QStringList> items = texts_.Items(form, id, language_)) SetItems(object, *items);
  }
  for (QObject* child : object->children()) {
    if (!IsOtherWindow(child)) TranslateObject(form, child);
  }
}

}  // namespace dosiran
