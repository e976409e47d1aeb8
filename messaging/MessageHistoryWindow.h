#pragma once
// The message history (servers older than base version 3.0): message
// threads by day in pages, searched by name, opened, started and deleted.
#include <functional>
#include <memory>

#include "ZEZeda/Delegates.h"
#include "widgets/WindowController.h"

namespace Ui {
class MessageHistoryWindow;
}
class MessageHistoryOutlineDataModel;
class QMessageBox;

class MessageHistoryWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  explicit MessageHistoryWindow(QWidget *parent = nullptr);
  ~MessageHistoryWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  QString helpTopic() const override { return QStringLiteral("1088"); }

  void OutlineViewDoubleClick(const QModelIndex &index);
  void OutlineViewSingleClick(const QModelIndex &index);
  void NewMessageBtnClick();
  void DeleteBtnClick();
  void PageUpClick();
  void PageDownClick();
  void PageEditedManually();

  MessageHistoryOutlineDataModel *DataSource() const { return model_; }
  Ui::MessageHistoryWindow *form() const { return ui_; }
  // Asked before a thread is deleted on the server (a question box unless set).
  std::function<bool(const QString &name)> confirmDelete;
  // The question confirmDelete asks by default, in the current language.
  std::unique_ptr<QMessageBox> DeleteConfirmation(const QString &name);

private:
  void setPage(int n);
  void expandAll();
  void selectionChanged();
  Ui::MessageHistoryWindow *ui_;
  MessageHistoryOutlineDataModel *model_ = nullptr;
};
