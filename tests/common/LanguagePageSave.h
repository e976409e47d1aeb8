#pragma once
// Preferences ▸ Language ▸ Save, as the user does it: the page, the manual
// choice, the language by its code, Save. The caller waits for what follows.
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "preferences/PreferencesWindow.h"

inline void saveLanguageOnItsPage(PreferencesWindow &w, const QString &language) {
  w.GeneralSettingsBtnPress(PreferencesWindow::Page::Language);
  QWidget *page = w.SubView();
  page->findChild<QRadioButton *>(QStringLiteral("LanguageManualRadio"))->click();
  auto *combo = page->findChild<QComboBox *>(QStringLiteral("LanguageComboBox"));
  combo->setCurrentIndex(combo->findData(language));
  QVERIFY(combo->currentIndex() >= 0);
  QTest::mouseClick(w.SaveBtn(), Qt::LeftButton);
}
