#pragma once
// The presence list's columns: which exist (by position), their header
// titles, and which the layout removes or hides. A column the layout does
// not list is removed for good; one it marks hidden is hidden until a
// layout shows it again. Whether a column shows also takes the user's
// hidden list; the model and its view apply the answer. GUI thread.
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class PresenceColumns {
public:
  // The columns by position, in the list's order; identifiers() names them.
  enum Column {
    OutlineCol, ImageCol, TelephoneCol, NameCol, DepartmentCol, StateCol, DirectionCol, UserStateCol, AgentStateCol,
    VoicemailCol, DndCol, ForwardCol, DdiCol, ContactCol, MessageCol, GroupCol, AvailabilityCol, EmailCol, MobileCol,
    SiteCol, ColumnCount
  };
  static inline const QString OutlineColumn = QStringLiteral("OutlineColumn");
  static inline const QString ImageColumn = QStringLiteral("ImageColumn");
  // Every column's identifier, by position.
  static const QStringList &identifiers();

  // Every column, with the titles used before the window translates them.
  PresenceColumns();

  int count() const { return int(titles_.size()); }
  // The column of an identifier (any case); -1 for none.
  static int forIdentifier(const QString &id);
  static QString identifier(int column);

  QString title(int column) const { return titles_.value(column); }
  // False when the column does not exist or has that title already.
  bool setTitle(int column, const QString &title);

  // Reads a layout: upper-case column identifiers, each with its "Hidden"
  // flag (1 hides it).
  void applyLayout(const QMap<QString, QVariantMap> &layout);
  // The layout removes or hides the column: the user cannot show it.
  bool unavailable(int column) const { return removed_.contains(column) || layoutHidden_.contains(column); }
  // The column exists, the layout leaves it available, and the user's
  // hidden identifiers do not hold it.
  bool shows(int column, const QStringList &userHidden) const;
  // Where a group row writes its title: the name column, or while that does
  // not show, the first text column that does; a hidden name column must not
  // leave the groups without titles.
  int groupTitleColumn(const QStringList &userHidden) const;

private:
  QStringList titles_;
  QSet<int> removed_;
  QSet<int> layoutHidden_;
};
