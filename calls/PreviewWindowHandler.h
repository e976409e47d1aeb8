#pragma once
// Keeps one preview window per live call while previews are switched on
// (QVShowPreview, on when absent), and stacks them at the lower right of
// the screen, above every other window.
//
// Connection reports arrive on the session's thread; each is decided on
// the GUI thread in the order it arrived (add, refresh or remove), so an
// ended report never comes before the ringing one it follows. A call whose
// end was seen gets no new preview from a late report, nor does one its
// session no longer holds.
//
// Calls are told apart by their UniqueID: a restarted server counts the
// legs' IDs from the start again. What is remembered of ended calls belongs
// to one session and one login and is forgotten with them.
//
// When the session ends (a restart after a settings change, a refused
// login) the previews stay, their state unknown, until a session has logged
// in: a call it reports again keeps its preview (with the new session's
// object), the others are ended then. A login that fails or a server that
// cannot be reached ends nothing.
#include <QObject>
#include <QRect>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ZEZeda/Delegates.h"
#include "telephony/BridgeNeighbours.h"

class AltPreviewWindow;
class Session;

class PreviewWindowHandler : public QObject,
                             public ConnectionsMonitorDelegate,
                             public ServerMonitorDelegate,
                             public PreviewHandlerLink {
  Q_OBJECT
public:
  PreviewWindowHandler();
  ~PreviewWindowHandler() override;

  // Hands the telephony bridge the factory that makes the handler.
  static void InstallIntoBridge();

  // --- Session callbacks (any thread)
  void ConnectionChanged(const ConnectionPtr &connection) override;
  void ConnectionsCleared() override;
  void ServerState(const QString &state) override;

  // --- GUI thread
  void CreateInitialPreviewWindows();
  void ClearPreviewWindows();
  void ShowPreviewWindows() override;
  bool ShouldDisplayPreviewWindows() const;
  QList<AltPreviewWindow *> PreviewWindows() const;
  AltPreviewWindow *PreviewFor(const QString &connectionId) const;
  // By CallActions::CallKey (the UniqueID).
  AltPreviewWindow *PreviewForCall(const QString &key) const;

  // Where the screen's available area comes from (the primary screen's by
  // default; nullopt: no screen).
  void setScreenArea(std::function<std::optional<QRect>()> area);

signals:
  // A decision and its stacking pass ran.
  void decided();

private:
  void Decide(const ConnectionPtr &connection, int event);
  void RemoveWindowItself(AltPreviewWindow *preview);
  ConnectionPtr GetXferConnection() const;
  void rememberEnded(const QString &key);
  void forgetEnded();
  void EndAwaitedPreviews();
  // A login's snapshot is complete: every call it holds has its preview.
  void PreviewEveryLiveCall();

  std::vector<std::unique_ptr<AltPreviewWindow>> previews_;
  QSet<QString> ended_;  // by call key
  // Previews kept through the end of a session, by call key, until a
  // session reports them again or has logged in without them.
  QSet<QString> awaited_;
  QList<QString> endedOrder_;
  std::function<std::optional<QRect>()> screenArea_;
  std::weak_ptr<Session> session_;
  // The session whose reports were decided last.
  std::weak_ptr<Session> decidedFor_;
};
