#pragma once
// A session stand-in for tests: records every request and keeps its answer
// callback until the test answers it.
#include <QList>
#include <functional>
#include <memory>

#include "ZEZeda/Packet.h"
#include "ZEZeda/SessionLink.h"

class FakeLink : public SessionLink {
public:
  struct Sent {
    Packet packet;
    std::function<void(const PacketPtr &)> onAnswer;
    QString requestId;
  };

  QString sendRequest(Packet request, std::function<void(const PacketPtr &)> onAnswer = {}) override {
    QString id = request.RequestId();
    if (id.isEmpty()) {
      id = QStringLiteral("R%1").arg(++counter);
      request.AddAttributeToParent(QStringLiteral("RequestId"), id);
    }
    sent.append({std::move(request), std::move(onAnswer), id});
    if (answerAtOnce) answer(sent.size() - 1, answerAtOnce(sent.last().packet));
    return id;
  }
  QString localShortName() const override { return shortName; }

  // Answers request i with the packet parsed from xml (nullptr: lost).
  void answer(qsizetype i, const PacketPtr &packet) {
    if (i < 0 || i >= sent.size() || !sent[i].onAnswer) return;
    sent[i].onAnswer(packet);
  }
  void answerXml(qsizetype i, const QString &xml) { answer(i, Packet::FromXmlString(xml)); }
  const Packet &last() const { return sent.last().packet; }

  QList<Sent> sent;
  QString shortName = QStringLiteral("201");
  int counter = 0;
  // When set, every request is answered inside sendRequest.
  std::function<PacketPtr(const Packet &)> answerAtOnce;
};
