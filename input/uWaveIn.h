// The capture side of the sound card.
//
// TWaveIn records continuously into a ring of equal capture buffers. Every run of recording
// starts behind one "false" buffer whose contents are thrown away (the first tenth of a second
// after a start or a level change is not trusted), unless the device reports itself settled
// from its first frame (WAVECAPS_SETTLED, the simulated card). Each filled buffer becomes a
// TDataMatrix, its channel peaks are tested against the level events, the block goes to FOnData,
// and the buffer is queued again. A capture that falls behind the device, or that is invalidated
// from outside (a mixer change), starts again behind a fresh false buffer; a stop waits until every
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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/uWaveDevice.h"
#include "input/input_check.h"
#include "input/uCalibrIn.h"

class TWaveIn : public TWaveDevice {
 public:
  TWaveIn(QObject* Owner, bool& Success, TLogEvent OnLog);
  ~TWaveIn() override;

  void SetDevice(int Index);
  int GetDeviceCount();
  void GetDeviceName(int Index, std::string& Name);
  void SetSampleRate(std::uint32_t Value);
  void SetBlockSize(std::uint32_t Value);

  void Close() override;
  // The input mixer's change callback: throw away what is queued and start again.
  void Invalidate(void* Sender);

  bool TestDevice(int Index);
  bool SetFormat();
  bool AllocateBuffers();
  bool AddBuffers();
  bool Start();
  // Runs the level events on the block in FData, channel by channel, saturation before low
  // signal; true when the block is to be dropped.
  bool TestLevels();
  // The same on the levels that the conversion gathered.
  bool TestLevels(const input::BlockLevels& Levels);
  bool StopUnderWay() const override { return FCapture.Stopping(); }

  // The safety margin of the overrun test, as it starts FQueuedFrames: -(rate div 256) - 2
  // modulo 2^32.
  std::uint32_t StartOfQueuedFrames() const;

  WAVEINCAPSA FCaps{};
  MMTIME FPosition{};
  std::int32_t FFalseLength = 0;  // 0: the device is settled, no false buffer is queued
  // The device reports WAVECAPS_SETTLED (read with its format).
  bool FSettled = false;
  // On the heap, so that a device that will not give it back can keep it after this object.
  std::unique_ptr<WAVEHDR> FFalseStore = std::make_unique<WAVEHDR>();
  WAVEHDR& FFalseHeader = *FFalseStore;
  std::int32_t FBlockSize = 1024;
  std::uint32_t FBufferCount = 2;
  std::uint32_t FQueuedFrames = 0;
  TBlockHandler FOnData;
  TNotifyEvent FOnStart;
  TNotifyEvent FOnStop;
  // The device's stream stopped on an error (after the error line, once the stop is under way):
  // whoever runs the device decides what becomes of the run.
  TNotifyEvent FOnFault;
  TNotifyEvent FOnRestart;
  TLevelEvent FOnSaturation;
  TLevelEvent FOnLowSignal;
  TSampleReader FConvert = nullptr;
  // The correction that the conversion applies to a channel, (x - Offset) * Gain, or none
  // (nullptr, or no function): the input chain's table for the blocks that it corrects, so that
  // each sample is converted and corrected in one step. Read as each block is converted; the
  // level figures stay those of the raw samples.
  std::function<const TCalibrStep*(std::size_t Channel)> FCorrection;
  TDataMatrix FData;
  // Gathered by the conversion of the block in FData, for the level test and the input watch.
  input::BlockLevels FLevels;
  // A restart or a stop waiting for every queued buffer to come back.
  wavestate::Capture FCapture;

 protected:
  void WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnOpen();
  void OnData(WAVEHDR* Header, HWAVEIN Device);
  void OnClose();
  void Convert(const WAVEHDR& Header);
  // What becomes of a processed block with handler result a: queued again, a restart, a stop.
  void AfterBlock(WAVEHDR* Header, HWAVEIN Device, std::int32_t a);
  // Every queued buffer is back after a reset: restart or close as pending.
  void FinishPending();
};
