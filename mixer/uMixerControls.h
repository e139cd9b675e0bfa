// TMixerControls: the open mixer and the list of watched controls, some of them held at the
// values the program wants. A held control is defended: when the mixer reports a change of it
// and the value differs from Current, Current is written back and FOnControlChange runs. Before
// taking a control the set probes whether another program already holds it, by writing two test
// patterns and reading each back after a short pause.
//
// Runs on the GUI thread only. The probe pumps the message loop, so other handlers (OnChange of
// other controls among them) can run inside IsCaptured, CaptureControl and their callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/uCommon.h"

using TCtrlDataArray = std::vector<std::uint8_t>;

struct TCtrlEntry {
  bool Captured = false;
  // A probe wrote test patterns to the control and it was not captured after it (a source
  // switch that failed after its probe): Init puts Saved back, so nothing is left at a pattern.
  bool Probed = false;
  // Its original value is in the mixer journal (from before the first probe until given back).
  bool Journaled = false;
  std::string Name;  // the control's name, for the journal
  MIXERCONTROLDETAILS Details{};
  std::int32_t Channels = 0;
  std::int32_t Items = 0;
  std::uint32_t ControlType = 0;
  TCtrlDataArray Saved;
  // Saved in the device's own units, read with it (empty when they could not be read): what the
  // control is given back as, exactly; Saved's 0..65535 may round.
  std::vector<LONG> SavedRaw;
  TCtrlDataArray Current;
  TCtrlDataArray Query;
  TCtrlDataArray Check[2];
};

class TMixerControls : public TMMWinControl {
 public:
  TMixerControls(QObject* Owner, TLogEvent OnLog);
  ~TMixerControls() override;

  // Leaves every held control (restoring it), forgets all controls, closes the mixer.
  virtual void Init();

  std::int32_t AddControl(const MIXERCONTROLA& Control, std::int32_t Channels);
  bool CaptureControl(std::int32_t Index);
  bool LeaveControl(std::int32_t Index);
  bool IsCaptured(std::int32_t Index);
  bool SetValue(std::int32_t Index, std::int32_t Channel, std::int32_t Item,
                const std::uint32_t& Value);
  bool CheckControlIndex(std::int32_t Index, const std::string& Name);
  // Leaves every held (or probed) control, restoring it; false when one could not be restored.
  bool LeaveAll();
  // Reads a free control's value again as the one to give back (what the user has now); logs
  // nothing, FResult says why it failed.
  bool Refresh(std::int32_t Index);
  std::string GetErrorText() const;

  TNotifyEvent FOnControlChange;
  std::vector<TCtrlEntry> FCtrls;
  // The open mixer reports MIXERCAPS_SUPPORTF_ATONCE: another program's answer to a write is
  // there before the next read, so the probe reads back at once instead of waiting for it.
  bool FAnswersAtOnce = false;

 protected:
  void WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnChange(WPARAM wParam, LPARAM lParam);

 private:
  // Points the entry's details at the buffer and reads or writes the control; keeps FResult.
  bool Read(TCtrlEntry& Entry, TCtrlDataArray& Buffer);
  bool Write(TCtrlEntry& Entry, TCtrlDataArray& Buffer);
  // Reads Saved and SavedRaw.
  bool ReadSaved(TCtrlEntry& Entry);
  // Writes the saved value back, exactly where the raw one is known.
  bool WriteSaved(TCtrlEntry& Entry);
  // The journal's side of taking a control over and giving it back.
  void Journal(TCtrlEntry& Entry);
  void Unjournal(TCtrlEntry& Entry);
};
