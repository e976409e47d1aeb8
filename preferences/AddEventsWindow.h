#pragma once
// The call event editor: one custom call event (on which call event, for
// which direction and calls, which program or built-in action, with which
// parameters). Runs modally; OK with neither a program nor parameters is
// ignored. The entry it builds is one element of QVCustomEvents.
#include <QDialog>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "ZEZeda/Delegates.h"

namespace Ui {
class AddEventsWindow;
}

class AddEventsWindow : public QDialog, public LanguageDelegate {
  Q_OBJECT
public:
  // entry: the entry to edit, or empty for a new event.
  explicit AddEventsWindow(const QVariantMap &entry = {}, QWidget *parent = nullptr);
  ~AddEventsWindow() override;

  void LanguageUpdate() override;
  void SetComboBoxes();
  void LoadValues();
  void OKBtnClick();
  void CancelBtnClick();
  void ChooseFileBtn();
  void openHelp();
  // The program chooser's answer for a chosen path: the program's name when
  // PATH finds that same program by it, else the whole path (a bare name
  // outside PATH could not be started).
  static QString ProgramFromChosenPath(const QString &path);

  // The entry: as handed in until OK replaces it.
  QVariantMap Dictionary() const { return dictionary_; }
  // Whether OK made a new entry.
  bool accepted() const { return accepted_; }

  // The entry OK makes from the texts, or none when both the program and
  // the parameters are empty.
  static std::optional<QVariantMap> BuildEntry(const QString &eventText, const QString &directionText,
                                               const QString &callsText, const QString &program,
                                               const QString &parameters, const QString &keptID);
  // The code whose display text is text in a vocabulary; the text itself
  // when none has it; fallback when text is empty.
  static QString CodeForText(const QString &vocabulary, const QString &text, const QString &fallback);

  // Runs the editor: modally, or through the hook a test installed (the hook
  // fills and closes the editor instead of the user).
  void runModal();
  static void setRunHookForTesting(std::function<void(AddEventsWindow *)> hook);

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  Ui::AddEventsWindow *ui_;
  QVariantMap dictionary_;
  QString ID;
  QString helpNumber = QStringLiteral("1092");
  bool accepted_ = false;
};
