#pragma once
// The open panel of the preferences (sound files, programs). Tests install an
// answer instead of the dialog.
#include <QString>
#include <functional>

namespace FilePicker {
struct Request {
  QString title;
  QString nameFilter;  // "" for any file
  QString startFolder;
};
// The chosen path, or "" when the user cancelled.
QString choose(const Request &request);
void setChooserForTesting(std::function<QString(const Request &)> chooser);  // empty restores the dialog
}  // namespace FilePicker
