#pragma once
// The base of every page of the preferences window: the settings store, the
// window's Save button, and the save and cancel answers the window asks for.
// A page registers for language changes while it lives and refills its form
// from the store each time it is shown.
#include <QPointer>
#include <QWidget>

#include "ZEZeda/Delegates.h"

class QAbstractButton;
class UserDefaults;

class SettingsView : public QWidget, public LanguageDelegate {
  Q_OBJECT
public:
  explicit SettingsView(QWidget *parent = nullptr);
  ~SettingsView() override;

  // Stores the page's form; false keeps the window open. The base stores
  // nothing.
  virtual bool SaveBtnPress() { return true; }
  virtual bool CancelBtnPress() { return true; }
  // After the last Save: the page saved but has something to say, so the
  // window stays open; the page refused in a way after which the session
  // must go on as it is (a restart would log in with what the user has
  // just replaced).
  virtual bool StaysOpenAfterSave() const { return false; }
  virtual bool KeepsSessionAfterRefusal() const { return false; }
  // Translated texts, then the form from the store.
  virtual void DisplayingForm() { LanguageUpdate(); }
  void LanguageUpdate() override {}

  // Defined beside the button's class, so that the pages' headers need only
  // its name.
  QAbstractButton *saveBtn() const;
  void setSaveBtn(QAbstractButton *button);

  ::UserDefaults *Defaults() const { return UserDefaults; }

protected:
  void showEvent(QShowEvent *event) override;
  // "text:" as the labels show it.
  static QString StrWithColon(const QString &text);

  ::UserDefaults *UserDefaults = nullptr;

private:
  QPointer<QAbstractButton> saveBtn_;
};
