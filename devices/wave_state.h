// The states of the wave devices, apart from the devices: where a device is in its life
// (Lifecycle, both directions), and what a capture or a playback waits for once the buffers it
// asked back have all returned (Capture, Playback). The devices make the calls and keep the
// counts; these objects only say what is under way, so that each rule lives in one place and
// can be tested without a sound card. A new module: namespace and CamelCase, as in platform/.
#pragma once

#include <cstdint>

namespace wavestate {

// The life of one wave device object. FActive is the device's own field; Lifecycle keeps it,
// so that there is one truth for it.
//
//   Closed --TestOpened--> Testing --TestClosed--> Closed
//   Closed --Opened--> Opening --OpenNotified--> Open --CloseAsked--> Closing --Closed--> Closed
//
// Opened: the open call for use succeeded and its notification is due. Started, in Open: the
// device is in use, active from there to Closed (the input starts with the notification, the
// output once its buffers are queued; one that fails on the way stays open and inactive).
// CloseAsked: the close call succeeded and its notification is due; a close call that fails
// leaves the device Open. A test open given up on counts as closed at once (TestClosed).
class Lifecycle {
 public:
  enum class Phase { Closed, Testing, Opening, Open, Closing };

  explicit Lifecycle(bool& active) : active_(active) {}
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  void TestOpened() { phase_ = Phase::Testing; }
  void TestClosed() { phase_ = Phase::Closed; }
  void Opened() { phase_ = Phase::Opening; }
  void OpenNotified() { phase_ = Phase::Open; }
  void Started() { active_ = true; }
  void CloseAsked() { phase_ = Phase::Closing; }
  void Closed();

  Phase phase() const { return phase_; }
  bool Testing() const { return phase_ == Phase::Testing; }
  // Between a successful open for use and its open notification: the format and the device
  // must stay as they were opened.
  bool AwaitingOpen() const { return phase_ == Phase::Opening; }
  // Open for use, from the open call to the close notification: what a destructor must close.
  bool DeviceOpen() const;
  bool ClosePending() const { return phase_ == Phase::Closing; }

 private:
  bool& active_;
  Phase phase_ = Phase::Closed;
};

// What a running capture waits for (the device's restart or stop), once every queued
// buffer is back:
//
//   None --Restart(afterReset)--> Restart --Finish--> None   (queue everything again)
//   None --Stop--> Stop --Finish--> None                     (close the device)
//   Restart --Stop--> Stop                                   (a stop wins over a restart)
//   Stop --Restart--> Stop                                   (and is never undone by one)
//
// A restart after a reset knows that the device position went back to 0.
class Capture {
 public:
  enum class Pending { None, Restart, Stop };

  void Restart(bool afterReset);
  void Stop();
  bool Restarting() const { return pending_ == Pending::Restart; }
  bool Stopping() const { return pending_ == Pending::Stop; }
  bool Waiting() const { return pending_ != Pending::None; }
  bool AfterReset() const { return afterReset_; }
  // What was pending, cleared.
  Pending Finish();
  // A fresh open: nothing pending, and the position counts from 0.
  void Reset();

 private:
  Pending pending_ = Pending::None;
  bool afterReset_ = false;
};

// The headers of a playback at the device (FQueued, the device's own field) and its stop:
//
//   Playing --Stop--> Stopping --last header back--> Playing   (then the close goes on)
//
// While playing, every returned header is played again; while stopping, returned headers are
// counted down. A stop asked again while stopping resets again; Started clears a stop.
class Playback {
 public:
  enum class Returned { Replay, Counted, Last };

  explicit Playback(std::int32_t& queued) : queued_(queued) {}
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  void Started() { stopping_ = false; }
  void Written() { ++queued_; }
  // A close: true (and stopping) when headers are queued and a reset must bring them back.
  bool Stop();
  Returned HeaderReturned();
  bool Stopping() const { return stopping_; }

 private:
  std::int32_t& queued_;
  bool stopping_ = false;
};

}  // namespace wavestate
