// A program the tests start, in a process group of its own: a test that gives up on it ends the
// whole group, so that nothing it started (a shell's pipeline, the program behind `bash -c`)
// outlives the test and runs on beside the next one.
#pragma once

#include <QProcess>

#include <signal.h>
#include <unistd.h>

class TChild : public QProcess {
 public:
  TChild() {
    setChildProcessModifier([] { setpgid(0, 0); });
  }
  ~TChild() override {
    if (state() != QProcess::NotRunning) EndGroup();
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Waits up to Ms for the program to end; on a timeout ends its whole group and returns false.
  bool Finish(int Ms) {
    if (waitForFinished(Ms)) return true;
    EndGroup();
    return false;
  }

 private:
  void EndGroup() {
    const qint64 Pid = processId();
    if (Pid > 0) ::kill(static_cast<pid_t>(-Pid), SIGKILL);
    waitForFinished(10000);
  }
};
