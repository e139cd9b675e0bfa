/*
 * Posts messages to windows by handle and checks when, where and whether they arrive. Posting only
 * queues a message; the handler runs later, when the GUI thread calls ProcessMessages. The tests
 * cover order across threads, windows destroyed with messages pending, and handlers that post
 * again. The last test checks the log lines of a control that takes its sink as a callback.
 */
#include <QThread>
#include <thread>

#include "devices/uCommon.h"
#include "support.h"

namespace {

class ThreadRecorder : public MessageWindow {
 public:
  std::vector<UINT> order;
  bool allOnGuiThread = true;

 protected:
  void WindowProc(UINT message, WPARAM, LPARAM) override {
    order.push_back(message);
    // Once false, the flag stays false, so a single delivery on the wrong thread is enough to fail
    // the test.
    allOnGuiThread = allOnGuiThread && QThread::currentThread() == thread();
  }
};

TEST(MessageWindow, MessagesPostedFromAnotherThreadArriveInOrderOnTheGuiThread) {
  ThreadRecorder window;
  const HWND handle = window.Handle();
  std::thread poster([handle] {
    for (UINT i = 0; i < 500; ++i) PostMessage(handle, i, 0, 0);
  });
  // Joining first means all 500 messages are queued before processing starts, so one call must
  // deliver them all.
  poster.join();
  ProcessMessages();
  ASSERT_EQ(window.order.size(), 500u);
  for (UINT i = 0; i < 500; ++i) EXPECT_EQ(window.order[i], i);
  EXPECT_TRUE(window.allOnGuiThread);
}

TEST(MessageWindow, MessagesToADestroyedWindowAreDropped) {
  auto* window = new Recorder;
  const HWND handle = window->Handle();
  EXPECT_TRUE(PostMessage(handle, 1, 0, 0));  // pending when the window goes
  delete window;
  EXPECT_FALSE(PostMessage(handle, 2, 0, 0));
  ProcessMessages();  // must not reach freed memory
  Recorder next;
  EXPECT_NE(next.Handle(), handle);  // handles are not reused
}

TEST(MessageWindow, TheOwnerFreesAWindowItStillOwns) {
  auto* owner = new QObject;
  auto* window = new Recorder;
  // The parent now owns the window and deletes it, so the test must not delete it as well.
  window->setParent(owner);
  const HWND handle = window->Handle();
  delete owner;
  EXPECT_FALSE(PostMessage(handle, 1, 0, 0));
}

TEST(MessageWindow, ProcessMessagesReturnsWhileAHandlerKeepsPosting) {
  class Echo : public MessageWindow {
   public:
    int seen = 0;

   protected:
    void WindowProc(UINT message, WPARAM, LPARAM) override {
      ++seen;
      // Each delivery queues another message, so a loop that ran until the queue was empty would
      // never return. The bounds below allow the first message and at most one repost.
      PostMessage(Handle(), message, 0, 0);
    }
  } echo;
  PostMessage(echo.Handle(), 7, 0, 0);
  ProcessMessages();
  EXPECT_GE(echo.seen, 1);
  EXPECT_LE(echo.seen, 2);
}

TEST(TMMWinControl, LogLinesCarryTheObjectsName) {
  std::vector<std::pair<std::string, bool>> lines;
  // The sink's second argument is true for information and false for errors.
  TMMWinControl control(
      nullptr, [&](const std::string& text, bool info) { lines.emplace_back(text, info); });
  control.FName = "WaveOut";
  control.LogInfo("Stop.");
  control.LogError("Open: failed");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(std::string("WaveOut: Stop."), true));
  EXPECT_EQ(lines[1], std::make_pair(std::string("WaveOut: Open: failed"), false));
  TMMWinControl silent(nullptr, nullptr);
  silent.LogInfo("nobody listens");  // no sink: nothing happens
}

}  // namespace
