// LanguageDispatcher: the active user-interface language and the forms that
// follow it.
//
// A linked form is translated at once into the active language and again at
// every change: each control of the form (not of other windows inside it)
// whose object name has a caption or an item list in the text table gets it;
// item lists keep their selected item. Forms are looked up in the table by
// their object name. After the forms, LanguageChanged is emitted, so that
// texts the table does not cover (the page tree) follow.
//
// Owned by the main window; forms it links may be deleted at any time (it
// keeps guarded pointers). GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

#include "operator/texts/Languages.h"

class QWidget;

namespace dosiran {

class UiTexts;

class LanguageDispatcher : public QObject {
  Q_OBJECT

 public:
  explicit LanguageDispatcher(const UiTexts& texts, QObject* parent = nullptr);

  Language ActiveLanguage() const { return language_; }
  // Any number but 1, 2 and 3 sets English.
  void SetActiveLanguage(int32_t language);
  void Link(QWidget* form);

  // A string id's text in the active language.
  QString Text(const char* id) const;
  const UiTexts& Texts() const { return texts_; }

 signals:
  void LanguageChanged(int language);

 private:
  void Translate(QWidget* form) const;
  void TranslateObject(const QString& form, QObject* object) const;

  const UiTexts& texts_;
  Language language_ = kEnglish;
  std::vector<QPointer<QWidget>> forms_;
};

}  // namespace dosiran
