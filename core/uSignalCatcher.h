// The termination signals of a front end (SIGINT, SIGTERM, SIGHUP) turned into events of the Qt
// loop: the handler writes the signal's number to a pipe, a socket notifier reads it on the GUI
// thread, and the front end stops in order from there, so that every mixer control is given
// back. A second signal ends the process at once, even while the GUI thread is blocked (the
// mixer journal puts back at the next start what it held); once the first has been read, the
// old handlers are back. One catcher at a time per process.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

class TSignalCatcher {
 public:
  TSignalCatcher();
  ~TSignalCatcher();
  TSignalCatcher(const TSignalCatcher&) = delete;
  TSignalCatcher& operator=(const TSignalCatcher&) = delete;

  // The signals caught.
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  // The pipe's read end, or -1 when it could not be made (then nothing is caught).
  int Fd() const;
  // The signal that arrived, or 0.
  int Take();
  // Calls Handler(signal) on Context's thread whenever a signal arrives.
  void Notify(QObject* Context, std::function<void(int)> Handler);

 private:
  void Release();

  struct sigaction FOld[3]{};
  bool FReleased = false;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
