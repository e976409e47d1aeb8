// Generated address books and call histories for the contacts benchmark.
#include <QJsonArray>

#include "telsim/TelSimServer.h"

namespace TelSim {

namespace {
// Builds scenario data by arithmetic on the entry index, with no randomness, so equal arguments
// give equal entries. One function replaces the scenario's address book, the other appends to its
// call history; both work on their own copy of the scenario and return it. They share numberOf, so
// calls made with the same contact count as the book come from or go to numbers found in it.
const char *const kFirst[] = {"Alex", "Sam", "Jo", "Chris", "Pat", "Robin", "Kim", "Lee", "Max", "Noa",
                              "Ada", "Ben", "Cleo", "Dev", "Eli", "Fay"};
const char *const kLast[] = {"Archer", "Baker", "Carter", "Dunn", "Ellis", "Fisher", "Grant", "Hale",
                             "Irving", "Jones", "Khan", "Lowe", "Moss", "Nash", "Owen", "Price"};
const char *const kTowns[] = {"London", "Bristol", "Leeds", "York", "Bath", "Derby", "Hull", "Ely"};
const char *const kCompanies[] = {"Alderby", "Bluewater", "Nettlefield", "Redfern", "Summit", "Tarn", "Umber", "Vale"};

// Numbers reserved for fiction, of which there are a thousand: a large book
// repeats them.
QString numberOf(int i) { return QStringLiteral("01632 960%1").arg(i % 1000, 3, 10, QLatin1Char('0')); }
}  // namespace

QJsonObject withLargeAddressBook(QJsonObject scenario, int contacts) {
  QJsonArray book;
  for (int i = 0; i < contacts; ++i) {
    // The first name changes with each entry and the surname every 16, so the pairs repeat after
    // 256; the index at the end keeps names distinct. Entry 17 is "Sam Baker 17".
    const QString name = QStringLiteral("%1 %2 %3")
                             .arg(QLatin1String(kFirst[i % 16]), QLatin1String(kLast[(i / 16) % 16]))
                             .arg(i);
    QJsonObject c{{QStringLiteral("ID"), QStringLiteral("AB%1").arg(i, 6, 10, QLatin1Char('0'))},
                  {QStringLiteral("ContactStr"), name},
                  {QStringLiteral("Company"), QStringLiteral("%1 %2").arg(QLatin1String(kCompanies[i % 8])).arg(i % 97)},
                  {QStringLiteral("TelephoneNumberOne"), numberOf(i)},
                  {QStringLiteral("Email"), QStringLiteral("c%1@example.com").arg(i)},
                  {QStringLiteral("Town"), QLatin1String(kTowns[(i / 7) % 8])}};
    // Every third entry, from the first, has a second number: entry 3 gets 07700 900003, entry 4
    // none.
    if (i % 3 == 0) c[QStringLiteral("TelephoneNumberTwo")] = QStringLiteral("07700 900%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
    book.append(c);
  }
  scenario[QStringLiteral("AddressBook")] = book;
  return scenario;
}

// New calls follow those already in the scenario. Each is 37 minutes older than the one before,
// starting at 5, so i = 2 was 79 minutes ago. Each eleventh, from i = 0, is missed and has no
// connected time.
QJsonObject withCallHistory(QJsonObject scenario, const QString &extension, int calls, int contacts) {
  QJsonArray history = scenario.value(QStringLiteral("CallHistory")).toArray();
  for (int i = 0; i < calls; ++i) {
    const bool inbound = i % 3 != 1;
    // The large step scatters calls over the book: with 1000 contacts, i = 2 gives 15838 % 1000 =
    // 838. The lower bound of 1 avoids a division by zero when there are no contacts.
    const int who = (i * 7919) % std::max(1, contacts);
    const QString other = numberOf(who);
    // Plain fields only (a scenario's entries hold no lists or objects): the
    // simulator fills the parties and the connection from the numbers.
    history.append(QJsonObject{{QStringLiteral("Extension"), extension},
                               {QStringLiteral("Direction"), inbound ? QStringLiteral("I") : QStringLiteral("O")},
                               {QStringLiteral("CallerTelephoneNumber"), inbound ? other : extension},
                               {QStringLiteral("CalledTelephoneNumber"), inbound ? extension : other},
                               {QStringLiteral("Missed"), i % 11 == 0 ? QStringLiteral("True") : QStringLiteral("False")},
                               {QStringLiteral("MinutesAgo"), 5 + i * 37},
                               {QStringLiteral("DurationRinging"), 4 + i % 20},
                               {QStringLiteral("DurationConnected"), i % 11 == 0 ? 0 : 30 + (i * 13) % 900},
                               {QStringLiteral("Trunk"), QStringLiteral("T1")}});
  }
  scenario[QStringLiteral("CallHistory")] = history;
  return scenario;
}

}  // namespace TelSim
