#pragma once
// What the preview's row of buttons shows, worked out without widgets: one
// look per button, in row order. The preview compares a new row with the
// one it shows and makes only the buttons whose look changed, so a button
// under the pointer keeps its hover and its press when a late answer or a
// report changes nothing it shows.
#include <QList>
#include <QString>

#include "calls/CallActions.h"

class UserDefaults;

struct PreviewButtonLook {
  enum class Does { Control, ShowSeveral, ShowContact, NewContact, Integration, Custom };
  Does does = Does::Control;
  QString image;    // the image's name; for an integration, the integration's name
  QString toolTip;
  QString ident;
  QString title;
  CallControl control = CallControl::Answer;  // for Does::Control
  bool operator==(const PreviewButtonLook &) const = default;
};

namespace PreviewButtonRow {

// The row for a call: its controls (the first titled, Consult never; a
// Transfer right after an untitled Consult at the start titled too), the
// contact button, one button per integration that found the caller, and the
// user's custom buttons for the call's direction.
QList<PreviewButtonLook> Looks(const ConnectionPtr &connection, bool consultOrPartner, const SourceContacts &contacts,
                               UserDefaults *defaults);

}  // namespace PreviewButtonRow
