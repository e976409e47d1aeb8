#pragma once
// The chat thread list's logic: the threads of the chat collection, newest
// first, fifty to a page, under day headers; the page field's reading; a
// thread's title when it has none. No widget.
#include <QDate>
#include <QMap>
#include <QVariantMap>

#include "ZEZeda/Model.h"
#include "messaging/ChatListCells.h"

namespace ChatThreadList {
constexpr int kPageSize = 50;
// The "Type" threads of the entities, newest first.
QList<ChatPtr> SortedThreads(const QMap<QString, QVariantMap> &entities);
// First index and count of page p (from 1) among n threads.
void PageRange(int page, qsizetype n, qsizetype *start, qsizetype *count);
// The page field's text: the digits among its first three characters,
// "1" when none or below 1.
QString PageText(const QString &fieldText);
// The title of a thread without one: the other participant's name.
QString TitleName(const ChatPtr &thread);
QString DayTitle(const QDate &day, const QDate &today);
// The rows of a page: day headers and thread rows; "No messages to
// display" when empty. Titles computed for threads without one are written
// into their Title. photo gives a thread's image (its photo or avatar);
// today is the date the day headers are titled against.
QList<ChatRow> Rows(const QList<ChatPtr> &sorted, int page,
                    const std::function<QImage(const ChatPtr &)> &photo,
                    const QDate &today = QDate::currentDate());
}  // namespace ChatThreadList
