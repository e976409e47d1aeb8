/*
 * Checks how the model's objects store fields, derive texts, copy themselves, stay readable across
 * threads and turn operations into request packets. Fields go in through setters, merge() or a
 * parsed element and are read back through getters, values() or a Fields() snapshot, and several
 * tests send the same input down two paths and demand equal results. Requests go to a FakeLink
 * that keeps what was sent, so no server is needed. The objects under test are created inside each
 * test function, so no test depends on another having run first.
 */
#include <QThread>
#include <QtTest>

#include "FakeLink.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/ModelCodec.h"

namespace {
using Children = QList<QPair<QString, QString>>;
// Flattens the direct children of the packet's root into name and text pairs in document order, so
// that one QCOMPARE covers names, texts, count and order together. Deeper levels are not visited.
Children childrenOf(const Packet &p) {
  Children out;
  for (const PacketNode &c : p.root().children) out.append({c.name, c.text});
  return out;
}
}  // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data fills a table,
// and the slot of the same name without the suffix then runs once per row, with QFETCH reading the
// columns by name and type. A column name or type changed in one of the two has to be changed in
// the other.
class TestModel : public QObject {
  Q_OBJECT
private slots:
  void valuesAbsentNullOrNil_data();
  void valuesAbsentNullOrNil();
  void mergeReportsChangesAndKeepsOthers();
  void copiesAreIndependent();
  void concurrentReadsDuringUpdates();
  void contactFallbacks_data();
  void contactFallbacks();
  void deviceDerivedTexts_data();
  void deviceDerivedTexts();
  void operationsSendRequests_data();
  void operationsSendRequests();
  void outsideTextNeverAddsElements();
  void localObjectsSendNothing();
  void liveCallRecord();
  void fieldsStraightFromTheElement_data();
  void fieldsStraightFromTheElement();
  void slotFieldsBehaveAsNamedOnes_data();
  void slotFieldsBehaveAsNamedOnes();
  void numbersReadFromTexts_data();
  void numbersReadFromTexts();
  void elementMergedStraightIntoADevice_data();
  void elementMergedStraightIntoADevice();
  void versionsTellWhichFieldsChanged();
};

// The table separates two questions: has() asks whether the field was stored at all, isNil()
// whether it carries nothing useful. An absent field is nil without being there, while a stored
// null, empty or "(NIL)" value is both there and nil.
void TestModel::valuesAbsentNullOrNil_data() {
  QTest::addColumn<QVariant>("value");  // invalid: not set
  QTest::addColumn<bool>("has");
  QTest::addColumn<bool>("nil");
  QTest::addColumn<QString>("text");
  QTest::newRow("absent") << QVariant() << false << true << "";
  // A typed null is still a valid QVariant, so this row does reach setValue(), unlike the "absent"
  // row.
  QTest::newRow("null") << QVariant(QMetaType::fromType<QString>()) << true << true << "";
  QTest::newRow("empty") << QVariant(QString()) << true << true << "";
  QTest::newRow("(NIL)") << QVariant(QStringLiteral("(NIL)")) << true << true << "(NIL)";
  QTest::newRow("text") << QVariant(QStringLiteral("x")) << true << false << "x";
}

void TestModel::valuesAbsentNullOrNil() {
  QFETCH(QVariant, value);
  QFETCH(bool, has);
  QFETCH(bool, nil);
  QFETCH(QString, text);
  Contact c;
  // An invalid variant stands for "never set", so the setter is skipped and the field stays
  // missing.
  if (value.isValid()) c.setValue(QStringLiteral("Email"), value);
  QCOMPARE(c.has(QStringLiteral("Email")), has);
  QCOMPARE(c.isNil(QStringLiteral("Email")), nil);
  // The plain getter does not filter: for "(NIL)" it returns that very text even though isNil() is
  // true.
  QCOMPARE(c.Email(), text);
}

// merge() returns whether a stored value changed, and fields that the map does not mention keep
// their values. Here Name outlives a merge that carries only State.
void TestModel::mergeReportsChangesAndKeepsOthers() {
  Device d;
  QVERIFY(d.merge({{"ID", "1"}, {"Name", "Ann"}, {"State", "5"}}));
  // The name is already "Ann", so nothing changes and the result is false.
  QVERIFY(!d.merge({{"Name", "Ann"}}));
  QVERIFY(d.merge({{"State", "1"}}));
  QCOMPARE(d.Name(), QStringLiteral("Ann"));
  QCOMPARE(d.State(), 1);
  QVERIFY(d.merge({{"Name", ""}}));  // an empty element sets ""
  QCOMPARE(d.Name(), QString());
  // An emptied field still counts as present; merging "" is not the same as removing it.
  QVERIFY(d.has(QStringLiteral("Name")));
}

// Fixes how deep a copy goes. A copied connection gets a call of its own, but the contact inside
// that call is the same one as in the original.
void TestModel::copiesAreIndependent() {
  auto d = Device::New();
  d->setShortName(QStringLiteral("201"));
  auto c = d->copy();
  c->setShortName(QStringLiteral("202"));
  QCOMPARE(d->ShortName(), QStringLiteral("201"));

  auto contact = Contact::New();
  contact->setContactStr(QStringLiteral("Ann"));
  auto conn = Connection::New();
  auto call = ConnectionCall::New();
  call->setDirection(QStringLiteral("I"));
  call->setCallerContact(contact);
  conn->setmCall(call);
  auto copy = conn->copy();
  // Changed only after the copy was made: if both connections shared one call, Missed would read
  // "1" through the copy as well.
  call->setMissed(QStringLiteral("1"));
  QVERIFY(copy->mCall() != call);
  QCOMPARE(copy->mCall()->Direction(), QStringLiteral("I"));
  QCOMPARE(copy->mCall()->Missed(), QString());
  QCOMPARE(copy->mCall()->CallerContact(), contact);

  auto e = contact->copy();
  e->setContactStr(QStringLiteral("Bob"));
  // DisplayName was never set, so this reads ContactStr through the fallback and shows that the
  // original kept "Ann".
  QCOMPARE(contact->DisplayName(), QStringLiteral("Ann"));
}

// Getters from other threads while the session updates in place; run
// under ThreadSanitizer this proves the locking, without it it proves
// that nothing crashes or tears.
void TestModel::concurrentReadsDuringUpdates() {
  auto d = Device::New();
  // Atomic because the test thread writes it while the reader polls it.
  std::atomic<bool> stop{false};
  // The reader only records what it saw: a failed check counts only on the
  // test's own thread.
  QStringList torn;
  // A plain int is enough: the reader alone writes it while running, and the test looks at it only
  // after wait() has returned. The same goes for the list above.
  int reads = 0;
  // The body runs before the flag is tested, so there is at least one read even if all updates
  // finish before the thread gets going. The check on reads below relies on that.
  QThread *reader = QThread::create([&] {
    do {
      const QString s = d->Name();
      // Empty is accepted because the reader may come before the first merge. Any other text must
      // start with "Name ", and at most five bad samples are kept so that the failure message
      // stays short.
      if (!s.isEmpty() && !s.startsWith(QLatin1String("Name ")) && torn.size() < 5) torn << s;
      (void)d->values();
      (void)d->copy();
      ++reads;
    } while (!stop);
  });
  reader->start();
  for (int i = 0; i < 20000; ++i) d->merge({{"Name", QStringLiteral("Name %1").arg(i)}, {"State", i % 10}});
  stop = true;
  // The thread must have ended before its object is deleted, as destroying a running QThread
  // aborts the program. It also makes the reader's results visible to this thread.
  reader->wait();
  delete reader;
  QVERIFY2(torn.isEmpty(), qPrintable(torn.join(QLatin1String(" | "))));
  QVERIFY(reads > 0);
  QCOMPARE(d->Name(), QStringLiteral("Name 19999"));
}

// DisplayName falls back to ContactStr and then to Company, DisplayTel to TelephoneNumberOne. A
// value that is absent, empty or "(NIL)" is passed over, and when nothing is left the result is
// empty.
void TestModel::contactFallbacks_data() {
  QTest::addColumn<QVariantMap>("fields");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("tel");
  QTest::newRow("explicit") << QVariantMap{{"DisplayName", "D"}, {"ContactStr", "C"}, {"DisplayTel", "9"},
                                           {"TelephoneNumberOne", "1"}}
                            << "D" << "9";
  QTest::newRow("only the two setters") << QVariantMap{{"ContactStr", "Ann"}, {"TelephoneNumberOne", "201"}}
                                        << "Ann" << "201";
  QTest::newRow("company") << QVariantMap{{"Company", "Alderby"}} << "Alderby" << "";
  // DisplayName holds "(NIL)", so ContactStr gives "Ann"; DisplayTel is "(NIL)" too, so
  // TelephoneNumberOne gives "5".
  QTest::newRow("(NIL) falls through") << QVariantMap{{"DisplayName", "(NIL)"}, {"ContactStr", "Ann"},
                                                      {"DisplayTel", "(NIL)"}, {"TelephoneNumberOne", "5"}}
                                       << "Ann" << "5";
  QTest::newRow("empty falls through") << QVariantMap{{"DisplayName", ""}, {"Company", "Alderby"}} << "Alderby" << "";
  QTest::newRow("nothing") << QVariantMap{} << "" << "";
}

void TestModel::contactFallbacks() {
  QFETCH(QVariantMap, fields);
  QFETCH(QString, name);
  QFETCH(QString, tel);
  Contact c;
  c.merge(fields);
  QCOMPARE(c.DisplayName(), name);
  QCOMPARE(c.DisplayTel(), tel);
}

// UserStateStr prefers a text that was given and otherwise derives one from UserState: 1 gives
// "Away", 2 gives "Busy". ForwardState answers "OFF" for everything that names no destination, so
// callers never see an empty text there.
void TestModel::deviceDerivedTexts_data() {
  QTest::addColumn<QVariantMap>("fields");
  QTest::addColumn<QString>("userStateStr");
  QTest::addColumn<QString>("forward");
  QTest::newRow("nothing given") << QVariantMap{} << "" << "OFF";
  QTest::newRow("away derived") << QVariantMap{{"UserState", "1"}} << "Away" << "OFF";
  // An empty UserStateStr counts as not given, so the text still comes from UserState.
  QTest::newRow("busy derived") << QVariantMap{{"UserState", "2"}, {"UserStateStr", ""}} << "Busy" << "OFF";
  QTest::newRow("given text kept") << QVariantMap{{"UserState", "1"}, {"UserStateStr", "Lunch"}} << "Lunch" << "OFF";
  QTest::newRow("none with text") << QVariantMap{{"UserState", "0"}, {"UserStateStr", "In"}} << "In" << "OFF";
  QTest::newRow("forwarded") << QVariantMap{{"ForwardState", "0123"}} << "" << "0123";
  QTest::newRow("forward off") << QVariantMap{{"ForwardState", "OFF"}} << "" << "OFF";
  QTest::newRow("forward empty") << QVariantMap{{"ForwardState", ""}} << "" << "OFF";
  QTest::newRow("forward (NIL)") << QVariantMap{{"ForwardState", "(NIL)"}} << "" << "OFF";
}

void TestModel::deviceDerivedTexts() {
  QFETCH(QVariantMap, fields);
  QFETCH(QString, userStateStr);
  QFETCH(QString, forward);
  Device d;
  d.merge(fields);
  QCOMPARE(d.UserStateStr(), userStateStr);
  QCOMPARE(d.ForwardState(), forward);
}

// The op number picks the case in the switch of operationsSendRequests(): below 10 for the device,
// 10 to 19 for the connection, 20 and 21 for the user, 30 for the contact. A new row needs a
// matching case there, or no request goes out and the size check fails.
void TestModel::operationsSendRequests_data() {
  QTest::addColumn<int>("op");
  QTest::addColumn<QString>("type");
  QTest::addColumn<Children>("children");
  const QString dev = QStringLiteral("201");
  const QString leg = QStringLiteral("C7");
  QTest::newRow("MakeCall") << 0 << "MakeCall" << Children{{"Device", dev}, {"Number", "0123"}};
  // The request names the other device by its ShortName, "305", which the test sets on the target.
  QTest::newRow("PickupCall") << 1 << "Pickup" << Children{{"Device", dev}, {"Target", "305"}};
  QTest::newRow("SetForward") << 2 << "SetForward" << Children{{"Device", dev}, {"Destination", "0456"}};
  // An empty destination is sent as "OFF", the same word ForwardState() gives for a device that is
  // not forwarded.
  QTest::newRow("SetForward empty clears") << 3 << "SetForward" << Children{{"Device", dev}, {"Destination", "OFF"}};
  QTest::newRow("SetDND") << 4 << "SetDND" << Children{{"Device", dev}, {"On", "1"}};
  QTest::newRow("SetAvailability") << 5 << "SetAvailability" << Children{{"Device", dev}, {"Availability", "Lunch"}};
  QTest::newRow("setMonitored") << 6 << "SetMonitored" << Children{{"Device", dev}, {"On", "0"}};
  QTest::newRow("Answer") << 10 << "Answer" << Children{{"ConnectionID", leg}};
  QTest::newRow("Hold") << 11 << "Hold" << Children{{"ConnectionID", leg}};
  QTest::newRow("Unhold") << 12 << "Unhold" << Children{{"ConnectionID", leg}};
  QTest::newRow("HangUp") << 13 << "HangUp" << Children{{"ConnectionID", leg}};
  QTest::newRow("Deflect") << 14 << "Deflect" << Children{{"ConnectionID", leg}, {"Number", "305"}};
  QTest::newRow("Transfer") << 15 << "Transfer" << Children{{"ConnectionID", leg}, {"Number", "305"}};
  QTest::newRow("Consult") << 16 << "Consult" << Children{{"ConnectionID", leg}, {"Number", "305"}};
  QTest::newRow("SendDigits") << 17 << "SendDigits" << Children{{"ConnectionID", leg}, {"Digits", "12#"}};
  QTest::newRow("CompleteConsultTransfer") << 18 << "CompleteConsult"
                                           << Children{{"ConnectionID", leg}, {"ConsultID", "C8"}};
  QTest::newRow("CancelConsultTransfer") << 19 << "CancelConsult"
                                         << Children{{"ConnectionID", leg}, {"ConsultID", "C8"}};
  QTest::newRow("SetAbsenceText") << 20 << "SetAbsenceText" << Children{{"User", "U1"}, {"Text", "Back at 3"}};
  QTest::newRow("User setMonitored") << 21 << "SetMonitored" << Children{{"User", "U1"}, {"On", "1"}};
  QTest::newRow("Contact Delete") << 30 << "DeleteContact" << Children{{"ID", "K9"}};
}

// All four senders share one link, and each row triggers a single operation, so exactly one packet
// must arrive whichever object sent it. The target device and the second connection get no link,
// since they only lend their ShortName or ID to the request.
void TestModel::operationsSendRequests() {
  QFETCH(int, op);
  QFETCH(QString, type);
  QFETCH(Children, children);
  auto link = std::make_shared<FakeLink>();
  auto device = Device::New();
  device->setShortName(QStringLiteral("201"));
  device->setLink(link);
  auto target = Device::New();
  target->setShortName(QStringLiteral("305"));
  auto conn = Connection::New();
  conn->setID(QStringLiteral("C7"));
  conn->setLink(link);
  auto other = Connection::New();
  other->setID(QStringLiteral("C8"));
  auto user = User::New();
  user->setID(QStringLiteral("U1"));
  user->setLink(link);
  auto contact = Contact::New();
  contact->setID(QStringLiteral("K9"));
  contact->setLink(link);

  switch (op) {
  case 0: device->MakeCall(QStringLiteral("0123")); break;
  case 1: device->PickupCall(target); break;
  case 2: device->SetForward(QStringLiteral("0456")); break;
  case 3: device->SetForward(QString()); break;
  case 4: device->SetDND(true); break;
  case 5: device->SetAvailability(QStringLiteral("Lunch")); break;
  case 6: device->setMonitored(false); break;
  case 10: conn->Answer(); break;
  case 11: conn->Hold(); break;
  case 12: conn->Unhold(); break;
  case 13: conn->HangUp(); break;
  case 14: conn->Deflect(QStringLiteral("305")); break;
  case 15: conn->Transfer(QStringLiteral("305")); break;
  case 16: conn->Consult(QStringLiteral("305")); break;
  case 17: conn->SendDigits(QStringLiteral("12#")); break;
  case 18: conn->CompleteConsultTransfer(other); break;
  case 19: conn->CancelConsultTransfer(other); break;
  case 20: user->SetAbsenceText(QStringLiteral("Back at 3")); break;
  case 21: user->setMonitored(true); break;
  case 30: contact->Delete(); break;
  }
  // Checked before last() is used: it catches an operation that sends nothing as well as one that
  // sends twice.
  QCOMPARE(link->sent.size(), 1);
  QCOMPARE(link->last().Type(), type);
  QCOMPARE(childrenOf(link->last()), children);
}

void TestModel::outsideTextNeverAddsElements() {
  auto link = std::make_shared<FakeLink>();
  auto device = Device::New();
  device->setShortName(QStringLiteral("201"));
  device->setLink(link);
  // Written unescaped, this text would close the Number element and add a second Device, 999. The
  // quotes, the ampersand and the lone "<" cover the other characters that XML treats specially.
  const QString evil = QStringLiteral("123</Number><Device>999</Device><Number>&\"'<");
  device->MakeCall(evil);
  // The packet goes through real XML and back, because looking at the packet in memory would not
  // show whether toXml() escapes the text.
  const auto parsed = Packet::Parse(link->last().toXml());
  QVERIFY(parsed);
  QCOMPARE(childrenOf(*parsed), (Children{{"Device", "201"}, {"Number", evil}}));
}

void TestModel::localObjectsSendNothing() {
  // A reported object sends through its session while the session lives...
  auto link = std::make_shared<FakeLink>();
  auto reported = Device::New();
  reported->setShortName(QStringLiteral("201"));
  reported->setLink(link);
  reported->MakeCall(QStringLiteral("1"));
  QCOMPARE(link->sent.size(), 1);
  // ...but never keeps it alive: once the session is gone it sends nowhere.
  std::weak_ptr<FakeLink> weak = link;
  // This drops the test's own reference. If the device held a strong one, the weak pointer would
  // not expire.
  link.reset();
  QVERIFY(weak.expired());
  QVERIFY(!reported->link());
  // Passes by returning normally: with the link gone, the operation has to do nothing rather than
  // use a dead session.
  reported->MakeCall(QStringLiteral("1"));
}

void TestModel::liveCallRecord() {
  auto r = CallHistoryObject::New();
  // Starting 90 seconds in the past gives a duration clearly different from the 0 of a record that
  // is not live.
  const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-90);
  r->setStartDate(start);
  QVERIFY(!r->UpdateLiveTime());  // not live yet
  QCOMPARE(r->DurationTotal(), 0);
  r->LiveCall();
  // Comparing with exactly 90 would fail whenever a second passes during the test, so the expected
  // value is bracketed by a clock reading on each side of the update.
  const qint64 before = start.secsTo(QDateTime::currentDateTimeUtc());
  QVERIFY(r->UpdateLiveTime());
  const qint64 after = start.secsTo(QDateTime::currentDateTimeUtc());
  // The seconds since the start, read between the two clock readings.
  QVERIFY2(r->DurationTotal() >= before && r->DurationTotal() <= after,
           qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(r->DurationTotal()).arg(before).arg(after)));
  // The start now lies 60 seconds ahead, so the plain difference would be about -60. The duration
  // must read 0, yet the update still returns true because the record is live.
  r->setStartDate(QDateTime::currentDateTimeUtc().addSecs(60));  // clock skew: never negative
  QVERIFY(r->UpdateLiveTime());
  QCOMPARE(r->DurationTotal(), 0);
  r->EndLiveCall();
  QVERIFY(!r->UpdateLiveTime());
}

// Snapshots fill entities from the element itself; the fields must be the
// ones the element's map gives.
void TestModel::fieldsStraightFromTheElement_data() {
  // The rows hold input only; what is expected comes from the route through the map. They
  // therefore concentrate on cases where walking the children could differ from filling a map:
  // order, repeated names, nested elements and date texts.
  QTest::addColumn<QString>("xml");
  QTest::newRow("in key order") << "<D><A>1</A><B>2</B><Start>2024-03-01T10:00:00Z</Start></D>";
  QTest::newRow("out of order") << "<D><Z>1</Z><A>2</A><M>3</M></D>";
  // A stands here twice with 1 and 3, and the earlier 1 is the one to keep.
  QTest::newRow("repeated: the first counts") << "<D><A>1</A><B>2</B><A>3</A></D>";
  QTest::newRow("repeated out of order") << "<D><B>1</B><A>2</A><B>3</B><A>4</A></D>";
  QTest::newRow("nested first hides a later text") << "<D><A><X>1</X></A><A>2</A><B>3</B></D>";
  QTest::newRow("nested last hides a later text") << "<D><A>1</A><Z><X>1</X></Z><Z>2</Z></D>";
  QTest::newRow("text first, nested later") << "<D><A>1</A><B><X/></B><A><Y/></A></D>";
  QTest::newRow("dates") << "<D><StartDate>2024-03-01T10:00:00</StartDate><SyncTime></SyncTime>"
                            "<EndDate>nonsense</EndDate><CreatedDate>2024-03-01T10:00:00.250+01:00</CreatedDate>"
                            "<Empty></Empty></D>";
  // Both maps are empty here, so the comparison of keys is the whole test and the loop does not
  // run.
  QTest::newRow("no children") << "<D/>";
}

void TestModel::fieldsStraightFromTheElement() {
  QFETCH(QString, xml);
  const auto p = Packet::Parse(xml.toUtf8(), nullptr, QString());
  QVERIFY(p);
  const QVariantMap direct = ModelCodec::fieldsOf(p->root());
  const QVariantMap viaMap = ModelCodec::fieldsOf(p->root().toMap());
  // Keys are compared first, since the loop walks only one of the maps and by itself would miss a
  // field that only the direct route produced.
  QCOMPARE(direct.keys(), viaMap.keys());
  for (auto it = viaMap.cbegin(); it != viaMap.cend(); ++it) {
    // The type is checked separately because QVariant can call values of different numeric types
    // equal.
    QCOMPARE(direct.value(it.key()).typeId(), it.value().typeId());
    QCOMPARE(direct.value(it.key()), it.value());
  }
}

// A device keeps its list fields in slots: read by name or by getter, they
// must answer as the map kept them (absent, null, text, number, flag).
void TestModel::slotFieldsBehaveAsNamedOnes_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QVariant>("value");  // invalid: not set
  QTest::newRow("state absent") << "State" << QVariant();
  QTest::newRow("state text") << "State" << QVariant(QStringLiteral("5"));
  QTest::newRow("state number") << "State" << QVariant(4);
  QTest::newRow("state fraction") << "State" << QVariant(QStringLiteral(" 3.0"));
  QTest::newRow("state nonsense") << "State" << QVariant(QStringLiteral("x"));
  QTest::newRow("state null") << "State" << QVariant(QMetaType::fromType<QString>());
  QTest::newRow("dnd 1") << "DNDState" << QVariant(QStringLiteral("1"));
  // Covers upper case and surrounding blanks at once.
  QTest::newRow("dnd true") << "DNDState" << QVariant(QStringLiteral(" TRUE "));
  QTest::newRow("dnd 0") << "DNDState" << QVariant(QStringLiteral("0"));
  QTest::newRow("dnd bool") << "DNDState" << QVariant(true);
  QTest::newRow("name") << "Name" << QVariant(QStringLiteral("Ann"));
  QTest::newRow("name nil") << "Name" << QVariant(QStringLiteral("(NIL)"));
  // This name has no slot, so it shows that other fields still work next to those that have one.
  QTest::newRow("not a slot") << "Colour" << QVariant(QStringLiteral("red"));
}

// Each value goes into a Device and into a Contact, and every generic accessor must answer alike.
// No expected values are written down, so a change in how Contact reads fields moves the
// expectation too.
void TestModel::slotFieldsBehaveAsNamedOnes() {
  QFETCH(QString, name);
  QFETCH(QVariant, value);
  Device d;
  Contact reference;  // a class without slots: the map's own answers
  if (value.isValid()) {
    d.setValue(name, value);
    reference.setValue(name, value);
  }
  QCOMPARE(d.has(name), reference.has(name));
  QCOMPARE(d.isNil(name), reference.isNil(name));
  QCOMPARE(d.text(name), reference.text(name));
  QCOMPARE(d.integer(name), reference.integer(name));
  QCOMPARE(d.boolean(name), reference.boolean(name));
  QCOMPARE(d.value(name), reference.value(name));
  QCOMPARE(d.values(), reference.values());
  if (name == QLatin1String("State")) QCOMPARE(d.State(), reference.integer(name));
  if (name == QLatin1String("DNDState")) QCOMPARE(d.DNDState(), reference.boolean(name));
  if (name == QLatin1String("Name")) QCOMPARE(d.Name(), reference.text(name));
  // The snapshot must agree with the single getters, whichever of the three fields the row has
  // set.
  const DeviceFields f = d.Fields();
  QCOMPARE(f.State, d.State());
  QCOMPARE(f.DNDState, d.DNDState());
  QCOMPARE(f.Name, d.Name());
  // This also runs for the "state absent" row, so removing a field that was never set has to be
  // harmless. Afterwards State reads 0 in every row, either because it was removed or because it
  // was never there.
  d.removeValue(name);
  QVERIFY(!d.has(name));
  QCOMPARE(d.State(), 0);
}

// Number fields come as texts; the usual digits are read on a short path
// that must agree with the general reading.
void TestModel::numbersReadFromTexts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("number");
  QTest::newRow("zero") << "0" << 0;
  QTest::newRow("digit") << "5" << 5;
  QTest::newRow("leading zero") << "05" << 5;
  // Nine digits always fit a 32-bit int, while ten may not: 1234567890 is still below the limit of
  // 2147483647, but 9999999999 would be above it. These two rows sit on both sides of that length.
  QTest::newRow("nine digits") << "123456789" << 123456789;
  QTest::newRow("ten digits") << "1234567890" << 1234567890;
  QTest::newRow("negative") << "-3" << -3;
  QTest::newRow("plus") << "+4" << 4;
  QTest::newRow("fraction") << "5.0" << 5;
  QTest::newRow("blank before") << " 7" << 7;
  // The whole text has to be a number: the leading 5 is not kept, and the result is 0 as for plain
  // nonsense.
  QTest::newRow("digit and letter") << "5x" << 0;
  QTest::newRow("nonsense") << "x" << 0;
  QTest::newRow("empty") << "" << 0;
}

void TestModel::numbersReadFromTexts() {
  QFETCH(QString, text);
  QFETCH(int, number);
  Device d;
  // The same text goes into two fields, so that one merge serves the State getter, the reading by
  // name and the Availability value in the snapshot.
  d.merge(QVariantMap{{QStringLiteral("State"), text}, {QStringLiteral("Availability"), text}});
  QCOMPARE(d.State(), number);        // read once per change
  QCOMPARE(d.integer("State"), number);  // read from the text
  QCOMPARE(d.Fields().Availability, number);
}

// The session merges list elements straight into devices: the result must
// be what merging the element's fields gives, also for a device that had
// values before.
void TestModel::elementMergedStraightIntoADevice_data() {
  QTest::addColumn<QString>("xml");
  QTest::newRow("slots and others") << "<Device><ID>7</ID><State>5</State><Colour>red</Colour></Device>";
  QTest::newRow("repeated names") << "<Device><State>1</State><Name>A</Name><State>2</State></Device>";
  // The first Name holds an element instead of text and a second one follows. Both routes must
  // settle this the same way although Name is a slot field.
  QTest::newRow("nested slot name") << "<Device><Name><X>1</X></Name><Name>B</Name><DNDState>1</DNDState></Device>";
  QTest::newRow("dates and empties") << "<Device><Start>2024-03-01T10:00:00Z</Start><Name></Name></Device>";
  // For the device that already has ID 1 and Name "Old" this element brings nothing new; for the
  // empty one both fields are new. The returned flag is thus tested in both situations.
  QTest::newRow("unchanged") << "<Device><ID>1</ID><Name>Old</Name></Device>";
}

void TestModel::elementMergedStraightIntoADevice() {
  QFETCH(QString, xml);
  const auto p = Packet::Parse(xml.toUtf8(), nullptr, QString());
  QVERIFY(p);
  // Each element is merged into empty devices and then into filled ones. The old Colour "blue"
  // shows whether a field outside the slots is kept, or replaced by the "red" of the first row.
  for (bool before : {false, true}) {
    Device straight, viaMap;
    if (before) {
      const QVariantMap old{{QStringLiteral("ID"), QStringLiteral("1")}, {QStringLiteral("Name"), QStringLiteral("Old")},
                            {QStringLiteral("Colour"), QStringLiteral("blue")}};
      straight.merge(old);
      viaMap.merge(old);
    }
    // The return value is compared as well as the contents, so both routes must agree on whether
    // anything changed.
    const bool changedStraight = straight.mergeElement(p->root());
    const bool changedViaMap = viaMap.merge(ModelCodec::fieldsOf(p->root()));
    QCOMPARE(changedStraight, changedViaMap);
    QCOMPARE(straight.values(), viaMap.values());
    QCOMPARE(straight.Fields(), viaMap.Fields());
  }
}

// Fields() reports the device's current version through its second argument. Given an earlier
// version and a place for the result, it also sets one bit for each slot field changed since then,
// so a reader can remember a version and later ask only for the differences.
void TestModel::versionsTellWhichFieldsChanged() {
  auto d = Device::New();
  d->merge(QVariantMap{{QStringLiteral("ID"), QStringLiteral("1")}, {QStringLiteral("State"), QStringLiteral("5")}});
  quint32 seen = 0, changed = 0;
  // Takes the starting point after the first merge, so that ID and the first State do not count as
  // changes later.
  d->Fields(0, &seen);
  // The same values again change nothing.
  d->merge(QVariantMap{{QStringLiteral("State"), QStringLiteral("5")}});
  quint32 now = 0;
  d->Fields(0, &now, seen, &changed);
  QCOMPARE(now, seen);
  QCOMPARE(changed, 0u);
  // Colour changes too but has no slot, so it adds no bit to the mask expected below; only State
  // and the ContactState set next appear there.
  d->merge(QVariantMap{{QStringLiteral("State"), QStringLiteral("1")}, {QStringLiteral("Colour"), QStringLiteral("red")}});
  d->setContactState(QStringLiteral("Caller"));
  d->Fields(0, &now, seen, &changed);
  QVERIFY(now > seen);
  QCOMPARE(changed, (1u << Device::fState) | (1u << Device::fContactState));
  // A copy keeps telling what changed after a version read from the original.
  const DevicePtr copy = d->copy();
  // The version remembered here came from the original, so this works only if copy() carries over
  // the change records and does not start counting afresh.
  copy->Fields(0, &now, seen, &changed);
  QCOMPARE(changed, (1u << Device::fState) | (1u << Device::fContactState));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because a Q_OBJECT class is declared in a source file rather than in a header.
QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
