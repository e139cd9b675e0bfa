#include "platform/msgwindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

// One posted message. Delivery checks the handle again, so a message that outlives its window
// (or that was posted to a handle already dead) is dropped.
class PostedMessage : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  PostedMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam)
      : QEvent(Kind()), target(target), message(message), wParam(wParam), lParam(lParam) {}
  HWND target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

struct WindowTable {
  std::mutex lock;
  std::unordered_map<HWND, MessageWindow*> windows;
  std::atomic<HWND> next{0x10000};
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;  // outlives every static window
  return *table;
}

}  // namespace

MessageWindow::MessageWindow(QObject* owner) : QObject(owner) {}

MessageWindow::~MessageWindow() {
  if (handle_ != 0) {
    std::lock_guard<std::mutex> guard(Table().lock);
    Table().windows.erase(handle_);
  }
  // Qt removes the events still posted to this object when it is destroyed.
}

HWND MessageWindow::Handle() {
  if (handle_ == 0) {
    WindowTable& table = Table();
    HWND handle = table.next.fetch_add(1);
    std::lock_guard<std::mutex> guard(table.lock);
    table.windows.emplace(handle, this);
    handle_ = handle;
  }
  return handle_;
}

void MessageWindow::WindowProc(UINT, WPARAM, LPARAM) {}

bool MessageWindow::event(QEvent* e) {
  if (e->type() == PostedMessage::Kind()) {
    auto* m = static_cast<PostedMessage*>(e);
    if (m->target == handle_ && handle_ != 0) WindowProc(m->message, m->wParam, m->lParam);
    return true;
  }
  return QObject::event(e);
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.windows.find(window);
  if (it == table.windows.end()) return false;
  // Posting under the lock keeps the window alive until Qt owns the event; Qt drops it if the
  // window is destroyed before delivery.
  QCoreApplication::postEvent(it->second, new PostedMessage(window, message, wParam, lParam));
  return true;
}

// Handles what is pending when called, then one more round for what those handlers posted.
// Qt's posted-event loop does not take events posted during its own run, so a handler that keeps
// posting (or the simulated card's free-running clock, which posts its next step) cannot hold
// the caller here for ever: every wait that pumps messages gets control back.
void ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents();
}
