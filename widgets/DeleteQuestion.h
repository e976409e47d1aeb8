#pragma once
// The question before something is deleted, asked in the user's language:
// Qt's standard buttons say "Yes" and "No" in English whatever the
// language, so their words come from the phrase table. "No" is the default.
#include <QMessageBox>
#include <memory>

namespace DeleteQuestion {

// title and text already in the language.
std::unique_ptr<QMessageBox> Make(QWidget *parent, const QString &title, const QString &text);

}  // namespace DeleteQuestion
