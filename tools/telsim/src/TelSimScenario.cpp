// Loading scenarios, from an object or a file.
#include <QFile>
#include <QJsonDocument>

#include "PhoneSystem.h"
#include "TelSimServerPrivate.h"

namespace TelSim {

// Runs through onThread and waits for its result, which the captured references depend on. error
// may be null; otherwise it is written on success too.
bool TelSimServer::loadScenario(const QJsonObject &scenario, QString *error) {
  return onThread([&] {
    QString why;
    // A scenario that fails half-way must leave the running one whole: try
    // it on a scratch system first.
    bool ok = PhoneSystem().load(scenario, &why);
    if (ok) ok = d->phone->load(scenario, &why);
    if (error) *error = why;
    writeLog(ok ? QStringLiteral("scenario loaded devices=%1 users=%2").arg(d->phone->devices().all().size()).arg(d->phone->devices().users().size())
                : QStringLiteral("error scenario: %1").arg(why));
    return ok;
  });
}

bool TelSimServer::loadScenarioFile(const QString &path, QString *error) {
  QString why;
  const QJsonObject o = readScenarioFile(path, &why);
  // Judged by the text, not the object, because an empty JSON object is a valid result of reading.
  if (!why.isEmpty()) {
    if (error) *error = why;
    onThread([&] { writeLog(QStringLiteral("error scenario: %1").arg(why)); });
    return false;
  }
  return loadScenario(o, error);
}

// Returns an empty object on failure, so callers must look at error to tell that from a file
// holding {}.
QJsonObject readScenarioFile(const QString &path, QString *error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("can't read %1: %2").arg(path, f.errorString());
    return {};
  }
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
  // Covers broken JSON and valid JSON of another kind. A file with [1] parses without error and is
  // reported as "not a JSON object".
  if (!doc.isObject()) {
    if (error)
      *error = pe.error != QJsonParseError::NoError ? QStringLiteral("%1: %2 at offset %3").arg(path, pe.errorString()).arg(pe.offset)
                                                    : QStringLiteral("%1: not a JSON object").arg(path);
    return {};
  }
  if (error) error->clear();
  return doc.object();
}

}  // namespace TelSim
