/*
 * Reads and sets the mute state of a PulseAudio output and finds the default one, with calls that
 * block the caller for a bounded time. A device operation opens its own PulseConnection, checks
 * ready(), issues its request and lets wait() drive the loop until the callback has filled a local
 * result. One timer covers connecting and all requests on that connection, so a slow connect
 * leaves less time for the query. shared() hands out an installed replacement or else the
 * PulseAudio implementation.
 */
#include "platform/SpeakerMute.h"

#include <pulse/pulseaudio.h>

#include <QElapsedTimer>
#include <atomic>

namespace {
// Not owned: whoever calls setShared keeps the object alive while it is installed. Null selects
// the PulseAudio implementation.
std::atomic<SpeakerMute *> installed{nullptr};

// One short-lived connection to the sound server, driven by a private main
// loop whose every wait is bounded by the deadline.
class PulseConnection {
public:
  explicit PulseConnection(int timeoutMs) : timeoutMs_(timeoutMs) {
    timer_.start();
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvalle");
    if (!ctx_) return;
    // Never start a server that is not running.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    while (true) {
      pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(st) || !step()) return;
    }
  }
  ~PulseConnection() {
    if (ctx_) {
      // The context works through the loop's API, so it has to go before the loop.
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  bool ready() const { return ready_; }
  pa_context *context() const { return ctx_; }

  // Runs the loop until the operation is done; false on time-out or loss.
  bool wait(pa_operation *op) {
    if (!op) return false;
    bool done = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)) || !step()) {
        // After a cancel the callback no longer runs, so it cannot write through a pointer to a
        // caller's local that is gone. The server may still carry out the request.
        pa_operation_cancel(op);
        done = false;
        break;
      }
    }
    pa_operation_unref(op);
    return done;
  }

private:
  bool step() {
    qint64 left = timeoutMs_ - timer_.elapsed();
    if (left <= 0) return false;
    // The timeout is in microseconds: with 1000 ms allowed and 300 used, left is 700 and the poll
    // waits at most 700000.
    if (pa_mainloop_prepare(loop_, int(left * 1000)) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  int timeoutMs_;
  QElapsedTimer timer_;
  pa_mainloop *loop_ = nullptr;
  pa_context *ctx_ = nullptr;
  bool ready_ = false;
};

struct SinkQuery {
  bool found = false;
  bool muted = false;
};

void onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
  auto *q = static_cast<SinkQuery *>(userdata);
  // A sink arrives with eol 0, and the end of the list with a non-zero eol and no info. An unknown
  // name brings no sink, so found stays false.
  if (eol == 0 && info) {
    q->found = true;
    q->muted = info->mute != 0;
  }
}

std::optional<SinkQuery> querySink(PulseConnection &pulse, const QString &device) {
  SinkQuery q;
  QByteArray name = device.toUtf8();
  if (!pulse.wait(pa_context_get_sink_info_by_name(pulse.context(), name.constData(), onSinkInfo, &q)))
    return std::nullopt;
  if (!q.found) return std::nullopt;
  return q;
}
}  // namespace

SpeakerMute &SpeakerMute::shared() {
  static PulseSpeakerMute pulse;
  SpeakerMute *m = installed.load();
  return m ? *m : pulse;
}

void SpeakerMute::setShared(SpeakerMute *mute) { installed.store(mute); }

PulseSpeakerMute::PulseSpeakerMute(int timeoutMs) : timeoutMs_(timeoutMs) {}

std::optional<QString> PulseSpeakerMute::defaultOutputDevice() {
  PulseConnection pulse(timeoutMs_);
  if (!pulse.ready()) return std::nullopt;
  QString name;
  auto onServerInfo = [](pa_context *, const pa_server_info *info, void *userdata) {
    if (info && info->default_sink_name) *static_cast<QString *>(userdata) = QString::fromUtf8(info->default_sink_name);
  };
  if (!pulse.wait(pa_context_get_server_info(pulse.context(), onServerInfo, &name)) || name.isEmpty())
    return std::nullopt;
  // A default that names no existing sink is no device.
  if (!querySink(pulse, name)) return std::nullopt;
  return name;
}

bool PulseSpeakerMute::setOutputDeviceMute(const QString &device, bool mute) {
  if (device.isEmpty()) return false;
  PulseConnection pulse(timeoutMs_);
  if (!pulse.ready()) return false;
  int success = 0;
  auto onDone = [](pa_context *, int ok, void *userdata) { *static_cast<int *>(userdata) = ok; };
  QByteArray name = device.toUtf8();
  if (!pulse.wait(pa_context_set_sink_mute_by_name(pulse.context(), name.constData(), mute ? 1 : 0, onDone, &success)))
    return false;
  // A finished wait only means that the operation ended; a refusal arrives as ok 0.
  return success != 0;
}

std::optional<bool> PulseSpeakerMute::isMuted(const QString &device) {
  if (device.isEmpty()) return std::nullopt;
  PulseConnection pulse(timeoutMs_);
  if (!pulse.ready()) return std::nullopt;
  auto q = querySink(pulse, device);
  // No answer stays distinct from a device that is not muted.
  if (!q) return std::nullopt;
  return q->muted;
}
