// What the wave input and the wave output device share: the format, the
// headers and their count, the test open and the open for use, the format search with its log
// lines, the refusal of changes while an open is due, and the destructor's bounded wait with
// whatever must be given back (or left to a device that will not give it back).
//
// A derived class names its direction's calls, handles its own notifications, and holds its own
// state object beside the Lifecycle kept here (devices/wave_state.h). Everything runs on the
// GUI thread; TestFormat and the destructor's wait pump messages. Named in the style of the
// devices it is the base of (TName, FName), whose fields it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/uCommon.h"
#include "devices/wave_state.h"

// The calls of one direction that the shared plumbing makes.
struct TWaveCalls {
  MMRESULT(*Open)
  (std::uintptr_t* Handle, UINT DeviceId, const WAVEFORMATEX* Format, DWORD_PTR Callback,
   DWORD_PTR Instance, DWORD Flags);
  MMRESULT (*Close)(std::uintptr_t Handle);
  MMRESULT (*Unprepare)(std::uintptr_t Handle, WAVEHDR* Header, UINT HeaderSize);
  MMRESULT (*Reset)(std::uintptr_t Handle);
  MMRESULT (*ErrorText)(MMRESULT Result, char* Text, UINT TextSize);
  MMRESULT (*FaultText)(std::uintptr_t Handle, MMRESULT* Result, char* Text, UINT TextSize);
};

extern const TWaveCalls WaveInCalls;
extern const TWaveCalls WaveOutCalls;

class TWaveDevice : public TMMWinControl {
 public:
  // Every header passed to the wave calls has our own record's size.
  static constexpr UINT kHeaderSize = sizeof(WAVEHDR);
  // Buffer memory: 0x2030, fixed, so that the handle is the buffer's address.
  static constexpr UINT kBufferFlags = GMEM_SHARE | GMEM_NODISCARD | GMEM_NOCOMPACT;
  // Upper bound, in real milliseconds, of every wait for a notification (tests lower it).
  static inline int WaitLimitMs = 3000;

  ~TWaveDevice() override = default;

  std::uint32_t GetSampleRate() const { return FFormat.nSamplesPerSec; }
  std::uint16_t GetChannels() const { return FFormat.nChannels; }
  std::uint16_t GetBitsPerSample() const { return FFormat.wBitsPerSample; }
  std::string GetFormatText() const;
  std::string GetErrorText();

  // Test-opens FFormat with FOpenFlags; the open notification closes the device and the close
  // notification ends the test. A close that never comes is given up on after WaitLimitMs: the
  // device is closed here and whatever it still sends is dropped.
  bool TestFormat();
  // Opens the device for use when one is selected and it is not active; capture or playback
  // starts on the open notification.
  void Open();
  virtual void Close() = 0;
  // A stop under way: the buffers asked back are still coming.
  virtual bool StopUnderWay() const = 0;

  WAVEFORMATEX FFormat{};
  std::uint32_t FOpenFlags = CALLBACK_WINDOW;
  std::vector<WAVEHDR> FHeaders;
  std::int32_t FQueued = 0;
  // A test open given up on: the device was closed here, and whatever it still sends is dropped.
  std::uintptr_t FAbandonedHandle = 0;
  wavestate::Lifecycle FLife{FActive};

 protected:
  TWaveDevice(QObject* Owner, TLogEvent OnLog, const char* Name, const TWaveCalls& Calls);

  // The format search from a capability mask: the richest format of its highest group must
  // open with Flags, then the rate search; logs the outcome with the device's product name.
  // Then the first of the Wide formats (WAVE_WIDE_*) that opens at that rate replaces it; the
  // 16-bit format stays where none does.
  bool Negotiate(std::uint32_t Formats, std::uint32_t Flags, const std::string& DeviceName,
                 std::uint32_t Wide = 0);
  // The first device index below Count for which Usable holds, or -1: how both wave devices pick
  // their device at creation.
  template <typename Test>
  static int FirstUsableDevice(int Count, Test Usable) {
    for (int i = 0; i < Count; ++i)
      if (Usable(i)) return i;
    return -1;
  }
  // Between Open and its notification the format and the device must stay as opened: true,
  // with an error line naming What, while that is so.
  bool RefusedWhileOpening(const std::string& What);
  // The second phase of a close, per buffer: unprepare the header and free its memory; false,
  // with the error line, when either fails. Name is "header #0" or "false header", Handle
  // "handle #0" or "false handle", as the lines say.
  bool ReleaseHeader(WAVEHDR& Header, const std::string& Name, const std::string& Handle);
  // The close call that ends the second phase; its notification then ends the use.
  void CloseDevice();
  // The words for the fault that stopped the stream (MM_WIM_ERROR, MM_WOM_ERROR): the driver's
  // own text, or the platform's text for its code when the driver gave none; FResult gets the
  // code.
  std::string GetFaultText();
  // The stream stopped for good: say why, stop as Close does, and tell OnFault.
  void OnDeviceError(const TNotifyEvent& OnFault);
  // A notification that belongs to a test open given up on.
  bool FromAbandoned(WPARAM Device) const {
    return FAbandonedHandle != 0 && Device == FAbandonedHandle;
  }
  // A close notification that ends a test open: true when it was one.
  bool EndOfTest();
  // The derived destructor's part: Close, then wait (bounded) while its notification is still
  // due; a device still open then is reset and closed here, with every header given back that
  // the device will let go. Extra is a header of the derived class's own (the false buffer).
  void CloseForDestruction(std::unique_ptr<WAVEHDR>* Extra = nullptr);

 private:
  void ReleaseWhatIsLeft(std::unique_ptr<WAVEHDR>* Extra);

  const TWaveCalls& FCalls;
};
