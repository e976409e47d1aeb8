#pragma once
// The view for adding an integration instance: a chooser of the integration
// types (with the Control key held, also the normally hidden ones).
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "ZEZeda/Delegates.h"

namespace Ui {
class AddIntegrationView;
}
class PreferencesWindow;

class AddIntegrationView : public QWidget, public LanguageDelegate {
  Q_OBJECT
public:
  AddIntegrationView(PreferencesWindow *window, bool extendedView, QWidget *parent = nullptr);
  ~AddIntegrationView() override;
  void LanguageUpdate() override;
  void LoadValuesToComboBox();
  void comboBoxSelectionDidChange(int index);
  QStringList Integrations() const { return integrations_; }

private:
  Ui::AddIntegrationView *ui_;
  QStringList integrations_;
  QPointer<PreferencesWindow> window_;
};
