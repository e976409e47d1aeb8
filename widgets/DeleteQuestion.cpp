/*
 * Builds the question box without showing it; that and reading the answer are the caller's part.
 */
#include "widgets/DeleteQuestion.h"

#include <QAbstractButton>

#include "Translations/Translations.h"

namespace DeleteQuestion {

std::unique_ptr<QMessageBox> Make(QWidget *parent, const QString &title, const QString &text) {
  // The unique_ptr owns the box despite its parent, so it must be released before the parent is
  // destroyed.
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box->button(QMessageBox::Yes)->setText(Translations::TranslatePhrase(QStringLiteral("Yes")));
  box->button(QMessageBox::No)->setText(Translations::TranslatePhrase(QStringLiteral("No")));
  box->setDefaultButton(QMessageBox::No);
  return box;
}

}  // namespace DeleteQuestion
