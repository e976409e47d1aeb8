#pragma once
// One counter for every id the telephone system hands out (calls, legs,
// history records, contacts, threads and their items), shared by its parts:
// ids stay unique across kinds and tell the order things were made in.
#include <QString>

namespace TelSim {

class IdSource {
public:
  QString next(const char *prefix) { return QString::fromLatin1(prefix) + QString::number(next_++); }

private:
  quint64 next_ = 1;
};

}  // namespace TelSim
