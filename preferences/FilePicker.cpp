/*
 * Asks for one existing file through Qt's open dialog, or through the installed chooser, which
 * gets the same request and answers in its place.
 */
#include "preferences/FilePicker.h"

#include <QFileDialog>

namespace {
std::function<QString(const FilePicker::Request &)> g_chooser;
}

QString FilePicker::choose(const Request &request) {
  if (g_chooser) return g_chooser(request);
  return QFileDialog::getOpenFileName(nullptr, request.title, request.startFolder, request.nameFilter);
}

void FilePicker::setChooserForTesting(std::function<QString(const Request &)> chooser) {
  g_chooser = std::move(chooser);
}
