#include "core/uSignalCatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The write end is used by the handler only; both ends are non-blocking and close-on-exec, and
// kept for the life of the process (a late signal must still find a pipe).
int SignalPipe[2] = {-1, -1};
volatile sig_atomic_t Caught = 0;

extern "C" void OnSignal(int Signal) {
  // A second signal ends the process whatever the GUI thread is doing (it may wait on a sound
  // server that hangs): what it had taken over is in the mixer journal for the next start.
  if (Caught++ > 0) _exit(128 + Signal);
  const int Saved = errno;
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  [[maybe_unused]] const ssize_t n = write(SignalPipe[1], &Byte, 1);
  errno = Saved;
}

int Drain() {
  unsigned char Byte = 0;
  int Last = 0;
  while (read(SignalPipe[0], &Byte, 1) == 1) Last = Byte;
  return Last;
}

}  // namespace

TSignalCatcher::TSignalCatcher() {
  Caught = 0;
  if (SignalPipe[0] < 0 && pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    FReleased = true;
    return;
  }
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &Action, &FOld[i]);
  Drain();
}

TSignalCatcher::~TSignalCatcher() {
  FNotifier.reset();
  Release();
}

int TSignalCatcher::Fd() const { return SignalPipe[0]; }

int TSignalCatcher::Take() {
  const int Signal = SignalPipe[0] < 0 ? 0 : Drain();
  if (Signal) Release();
  return Signal;
}

void TSignalCatcher::Notify(QObject* Context, std::function<void(int)> Handler) {
  if (SignalPipe[0] < 0) return;
  FNotifier = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, Context,
                   [this, Handler = std::move(Handler)] {
                     if (const int Signal = Take()) Handler(Signal);
                   });
}

void TSignalCatcher::Release() {
  if (FReleased) return;
  FReleased = true;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &FOld[i], nullptr);
}
