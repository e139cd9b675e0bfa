// A hidden notification window: the target of PostMessage and of every device callback.
//
// A MessageWindow is a QObject living on the GUI thread. Its handle is created the first time
// Handle() is asked for; from then on any thread may post to it with PostMessage. Posted
// messages are delivered on the GUI thread, in the order posted, one at a time, to
// WindowProc(). Once the window is destroyed its handle is dead: messages posted to it, and
// those still pending, are dropped silently.
//
// Ownership follows Qt's parent rule: the owner given to the constructor deletes the window
// when it is deleted itself, unless the window was deleted before.
#pragma once

#include <QObject>

#include "platform/mmsystem.h"

class MessageWindow : public QObject {
 public:
  explicit MessageWindow(QObject* owner = nullptr);
  ~MessageWindow() override;

  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // The window's handle, created on first use.
  HWND Handle();
  bool HandleAllocated() const { return handle_ != 0; }

 protected:
  // Receives every posted message, by number. The default does nothing.
  virtual void WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  bool event(QEvent* e) override;

 private:
  HWND handle_ = 0;
};
