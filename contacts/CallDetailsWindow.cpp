/*
 * Shows one call record: the parties, times and direction as labels, and the connections as table
 * rows. LanguageUpdate sets the captions and then calls fill, which writes the values from
 * record_, so the first filling and each change of language take the same path. The alignment of
 * the values is kept apart from this, because it depends on the layout direction and not on the
 * record. valueText reads a shown value back by its English caption.
 */
#include "contacts/CallDetailsWindow.h"

#include <QHeaderView>
#include <QLocale>
#include <QRegularExpression>
#include <QStyle>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "contacts/ContactText.h"
#include "ui_CallDetailsWindow.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "widgets/core/IsolatedText.h"
#include "widgets/core/QVAppServices.h"

namespace {
QString tr_(const char *p) { return Translations::TranslatePhrase(QLatin1String(p)); }
// The picture is fitted into 16 by 16 with its proportions kept: one of 32 by 16 becomes 16 by 8.
void setImage(QLabel *label, const QString &name) {
  label->setPixmap(QPixmap::fromImage(ImageGenerator::ImageFromFileName(name)).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
// A missing contact gets the device picture, like a contact of any class other than "CU".
QString partyImage(const ContactPtr &c) { return c && c->ClassType() == QLatin1String("CU") ? QStringLiteral("User16") : QStringLiteral("DeviceDE16"); }
QString nameOf(const ContactPtr &c) { return c ? ContactText::valueOf(c, QStringLiteral("ContactStr")) : QString(); }
}  // namespace

CallDetailsWindow::CallDetailsWindow(const CallHistoryObjectPtr &record, QWidget *parent)
    : WindowController(parent), ui_(new Ui::CallDetailsWindow), record_(record) {
  // The labels must exist before LanguageUpdate and alignValues, which write to them. A null
  // record is accepted: the captions appear and the values are not filled in.
  ui_->setupUi(this);
  // Closing deletes the window, so a pointer kept elsewhere is invalid after that.
  setAttribute(Qt::WA_DeleteOnClose);
  LanguageUpdate();
  alignValues();
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  connect(ui_->HelpButton, &QToolButton::clicked, this, [this] { QVAppServices::OpenHelp(helpTopic()); });
  NSWindow_AccessoryView::moveButtonToTitleBar(this, ui_->HelpButton);
}

CallDetailsWindow::~CallDetailsWindow() {
  // Unregistered before ui_ goes, since a language change would write to the deleted labels.
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void CallDetailsWindow::LanguageUpdate() {
  setWindowTitle(tr_("Call Details"));
  ui_->lblCaller->setText(tr_("Caller"));
  ui_->lblCalled->setText(tr_("Called"));
  ui_->lblStart->setText(tr_("Start"));
  ui_->lblDirection->setText(tr_("Direction"));
  ui_->lblDuration->setText(tr_("Duration"));
  ui_->lblTrunk->setText(tr_("Trunk"));
  ui_->lblRinging->setText(tr_("Ringing"));
  ui_->lblConnected->setText(tr_("Connected"));
  ui_->lblHeld->setText(tr_("Held"));
  ui_->lblOther->setText(tr_("Other"));
  ui_->lblConnections->setText(tr_("Connections"));
  // The values (directions, durations, the start) and the table's headers
  // are words too.
  fill();
}

// Works out the leading side once for the whole window: left in a left-to-right layout, right in
// the other. AlignAbsolute keeps the label from mirroring that side a second time.
void CallDetailsWindow::alignValues() {
  // A label aligns its text by the text's own direction: right to left, a
  // Latin name, a number or a date would stand at the far edge, away from
  // its caption. The values start where the window's language starts.
  const Qt::Alignment leading = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading) | Qt::AlignAbsolute;
  // Labels are found by name: lblStartDetail matches, lblStart does not. A new value label must
  // follow this pattern to be aligned. Only the horizontal part changes; the vertical part is
  // kept.
  for (QLabel *l : findChildren<QLabel *>(QRegularExpression(QStringLiteral("^lbl\\w+Detail$"))))
    l->setAlignment(leading | (l->alignment() & Qt::AlignVertical_Mask));
}

void CallDetailsWindow::changeEvent(QEvent *event) {
  WindowController::changeEvent(event);
  // An absolute alignment does not follow a new layout direction by itself, so it is worked out
  // again.
  if (event->type() == QEvent::LayoutDirectionChange) alignValues();
}

QString CallDetailsWindow::FormatTimeFromSeconds(const QString &seconds) { return ContactText::LongDuration(seconds); }

// Runs again at each language change, so it must be able to overwrite what an earlier run wrote.
void CallDetailsWindow::fill() {
  const CallHistoryObjectPtr r = record_;
  if (!r) return;
  setImage(ui_->imgCaller, partyImage(r->CallerContact()));
  setImage(ui_->imgCalled, partyImage(r->CalledContact()));
  setImage(ui_->imgStart, QStringLiteral("DateTime16"));
  setImage(ui_->imgTrunk, QStringLiteral("DeviceDT16"));
  for (QLabel *l : {ui_->imgDuration, ui_->imgRinging, ui_->imgConnected, ui_->imgHeld, ui_->imgOther})
    setImage(l, QStringLiteral("Duration16"));
  ui_->lblCallerDetail->setText(
      QStringLiteral("%1  %2").arg(IsolatedText::Number(r->CallerTelephoneNumber()), nameOf(r->CallerContact())));
  ui_->lblCalledDetail->setText(
      QStringLiteral("%1  %2").arg(IsolatedText::Number(r->CalledTelephoneNumber()), nameOf(r->CalledContact())));
  // An invalid date gives an empty text. A valid one is converted to local time and written in the
  // short format of the translation's locale.
  ui_->lblStartDetail->setText(r->StartDate().isValid()
                                   ? Translations::Locale().toString(r->StartDate().toLocalTime(), QLocale::ShortFormat)
                                   : QString());
  const bool missed = ContactText::IsMissed(r->Missed());
  const QString dir = r->Direction();
  QString text;
  // The missed cases are tested first, else a missed inbound call would read as "Inbound". Missed
  // with "I" gives "Missed"; missed with any other direction gives "No answer".
  if (missed && dir == QLatin1String("I")) {
    directionImage_ = QStringLiteral("DirectionMissed");
    text = tr_("Missed");
  } else if (missed) {
    directionImage_ = QStringLiteral("DirectionNoAns");
    text = tr_("No answer");
  } else if (dir == QLatin1String("I")) {
    directionImage_ = QStringLiteral("DirectionIn");
    text = tr_("Inbound");
  } else if (dir == QLatin1String("O")) {
    directionImage_ = QStringLiteral("DirectionOut");
    text = tr_("Outbound");
  }
  if (!directionImage_.isEmpty()) {
    setImage(ui_->imgDirection, directionImage_);
    ui_->lblDirectionDetail->setText(text);
  }
  ui_->lblTrunkDetail->setText(r->Trunk());
  auto secs = [&r](const char *key) { return r->text(QLatin1String(key)); };
  ui_->lblDurationDetail->setText(FormatTimeFromSeconds(secs("DurationTotal")));
  ui_->lblRingingDetail->setText(FormatTimeFromSeconds(secs("DurationRinging")));
  ui_->lblConnectedDetail->setText(FormatTimeFromSeconds(secs("DurationConnected")));
  ui_->lblHeldDetail->setText(FormatTimeFromSeconds(secs("DurationHeld")));
  ui_->lblOtherDetail->setText(FormatTimeFromSeconds(secs("DurationOther")));

  const QList<CallConnectionItem> legs = r->CallConnections();
  QTableWidget *t = ui_->tvConnections;
  // The columns come before their labels, because labels are set only for columns that exist.
  t->setColumnCount(6);
  t->setHorizontalHeaderLabels({QString(), tr_("Start"), tr_("Telephone"), tr_("Name"), tr_("Direction"), tr_("Duration")});
  // Set before the items, since a cell outside the table takes none. On a later run it also drops
  // surplus rows.
  t->setRowCount(int(legs.size()));
  for (int row = 0; row < legs.size(); ++row) {
    const CallConnectionItem &leg = legs[row];
    QString image;
    // The leg gives the direction, but the whole call decides whether it counts as missed: an "O"
    // leg of a missed call shows DirectionNoAns. Another direction leaves the cell without an
    // icon.
    if (leg.Direction == QLatin1String("I")) image = missed ? QStringLiteral("DirectionMissed") : QStringLiteral("DirectionIn");
    else if (leg.Direction == QLatin1String("O")) image = missed ? QStringLiteral("DirectionNoAns") : QStringLiteral("DirectionOut");
    auto *img = new QTableWidgetItem();
    if (!image.isEmpty()) img->setIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(image)));
    // The table owns its items and deletes the one it replaces, so filling it again leaks nothing.
    t->setItem(row, 0, img);
    t->setItem(row, 1, new QTableWidgetItem(QString()));
    t->setItem(row, 2, new QTableWidgetItem(IsolatedText::Number(leg.ContactTel)));
    t->setItem(row, 3, new QTableWidgetItem(nameOf(leg.mContact)));
    t->setItem(row, 4, new QTableWidgetItem(leg.Direction == QLatin1String("I") ? tr_("Inbound") : tr_("Outbound")));
    // The leg holds a number, while the formatter takes text, as the record's own durations are.
    t->setItem(row, 5, new QTableWidgetItem(FormatTimeFromSeconds(QString::number(leg.DurationTotal))));
  }
  t->resizeColumnsToContents();
  // Set after the columns are fitted to their contents, which would otherwise overwrite the fixed
  // width of the icon column.
  t->setColumnWidth(0, 28);
  t->horizontalHeader()->setStretchLastSection(true);
  t->verticalHeader()->hide();
}

// The captions are the English words in every language: "Duration" finds its value in a translated
// window too. An unknown caption gives an empty string.
QString CallDetailsWindow::valueText(const QString &caption) const {
  const QHash<QString, QLabel *> values{{QStringLiteral("Caller"), ui_->lblCallerDetail},
                                        {QStringLiteral("Called"), ui_->lblCalledDetail},
                                        {QStringLiteral("Start"), ui_->lblStartDetail},
                                        {QStringLiteral("Direction"), ui_->lblDirectionDetail},
                                        {QStringLiteral("Duration"), ui_->lblDurationDetail},
                                        {QStringLiteral("Trunk"), ui_->lblTrunkDetail},
                                        {QStringLiteral("Ringing"), ui_->lblRingingDetail},
                                        {QStringLiteral("Connected"), ui_->lblConnectedDetail},
                                        {QStringLiteral("Held"), ui_->lblHeldDetail},
                                        {QStringLiteral("Other"), ui_->lblOtherDetail}};
  QLabel *l = values.value(caption);
  return l ? l->text() : QString();
}
