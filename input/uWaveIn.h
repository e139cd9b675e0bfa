// The capture side of the sound card.
//
// TWaveIn records continuously into a ring of equal capture buffers. Every run of recording
// starts behind one "false" buffer whose contents are thrown away (the first tenth of a second
// after a start or a level change is not trusted). Each filled buffer becomes a TDataMatrix,
// its channel peaks are tested against the level events, the block goes to FOnData, and the
// buffer is queued again. A capture that falls behind the device, or that is invalidated from
// outside (a mixer change), starts again behind a fresh false buffer; a stop waits until every
// queued buffer has come back before the device is closed.
//
// Everything runs on the GUI thread: the device's notifications arrive as messages to this
// object's window. TestFormat and the destructor pump messages while they wait, so other
// handlers (user input included) can run inside them.
//
// Fields are public in the component style: the input chain assigns the events directly and
// reads FDeviceID and FBlockSize; tests read the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/uCommon.h"

class TWaveIn : public TMMWinControl {
 public:
  TWaveIn(QObject* Owner, bool& Success, TLogEvent OnLog);
  ~TWaveIn() override;

  void SetDevice(int Index);
  int GetDeviceCount();
  void GetDeviceName(int Index, std::string& Name);
  std::uint32_t GetSampleRate() const { return FFormat.nSamplesPerSec; }
  void SetSampleRate(std::uint32_t Value);
  std::uint16_t GetChannels() const { return FFormat.nChannels; }
  std::uint16_t GetBitsPerSample() const { return FFormat.wBitsPerSample; }
  void SetBlockSize(std::uint32_t Value);

  void Open();
  void Close();
  // The input mixer's change callback: throw away what is queued and start again.
  void Invalidate(void* Sender);

  bool TestDevice(int Index);
  bool TestFormat();
  bool SetFormat();
  std::string GetFormatText() const;
  std::string GetErrorText();
  bool AllocateBuffers();
  bool AddBuffers();
  bool Start();
  // Runs the level events on the block in FData, channel by channel, saturation before low
  // signal; true when the block is to be dropped.
  bool TestLevels();

  // The safety margin of the overrun test, as it starts FQueuedFrames: -(rate div 256) - 2
  // modulo 2^32.
  std::uint32_t StartOfQueuedFrames() const;

  WAVEINCAPSA FCaps{};
  WAVEFORMATEX FFormat{};
  MMTIME FPosition{};
  std::int32_t FFalseLength = 0;
  WAVEHDR FFalseHeader{};
  std::int32_t FBlockSize = 1024;
  std::vector<WAVEHDR> FHeaders;
  std::uint32_t FBufferCount = 2;
  std::int32_t FQueued = 0;
  std::uint32_t FQueuedFrames = 0;
  TBlockHandler FOnData;
  bool FRestart = false;
  bool FStopping = false;
  bool FTesting = false;
  TNotifyEvent FOnStart;
  TNotifyEvent FOnStop;
  // The device's stream stopped on an error (after the error line, once the stop is under way):
  // whoever runs the device decides what becomes of the run.
  TNotifyEvent FOnFault;
  TNotifyEvent FOnRestart;
  TLevelEvent FOnSaturation;
  TLevelEvent FOnLowSignal;
  TSampleReader FConvert = nullptr;
  TDataMatrix FData;
  std::uint32_t FOpenFlags = CALLBACK_WINDOW;

  // A pending restart follows a reset, which brought the device position back to 0; the
  // restart then starts FQueuedFrames again from the safety margin.
  bool FResetRestart = false;
  // The device is open for capture (not a test open): from a successful Open to its close
  // notification. Lets the destructor close a device whose open was never reported.
  bool FDeviceOpen = false;
  // waveInClose succeeded and its notification is due.
  bool FClosePending = false;
  // Upper bound, in real milliseconds, of every wait for a notification (tests lower it).
  static inline int WaitLimitMs = 3000;
  // A test open given up on: the device was closed here, and whatever it still sends is dropped.
  std::uintptr_t FAbandonedHandle = 0;

 protected:
  void WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnOpen();
  void OnData(WAVEHDR* Header, HWAVEIN Device);
  void OnClose();
  // The stream stopped for good: say why, stop as Close does, and tell FOnFault.
  void OnDeviceError();
  void Convert(const WAVEHDR& Header);
  // Frees capture buffer i (or the false buffer with Index -1) during Close; false with an error
  // line when it cannot.
  // Every queued buffer is back after a reset: restart or close as pending.
  void FinishPending();
  bool ReleaseBuffer(WAVEHDR& Header, int Index);
  // For the destructor, when the device is still open: everything that can still be released.
  void ReleaseWhatIsLeft();
};
