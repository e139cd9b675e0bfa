// The mixer journal: what a crash must not cost the user. Before the program first writes a
// control that it takes over, the control's original value goes into a small journal file of
// that mixer and this process; when the control is given back, its entry goes. A process that
// dies with controls taken over (SIGKILL, a crash) leaves its journal behind, and the next start
// of either front end puts those values back. The runtime folder is emptied at every boot, so a
// power cut is covered only where the journal lives in a folder that outlives one.
//
// Files: one per mixer and process, "<mixer>-<pid>.journal" in the journal folder, replaced
// atomically (a temporary file, flushed, renamed over the old one) on every change, removed with
// its last entry. A journal belongs to a process that no longer runs when its pid is gone, or
// now names another process (another start time or another boot).
//
// Recording is off until a front end calls Enable: tests choose their own folder and never
// touch the user's. Module of the platform style (namespaces, CamelCase). GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/mmsystem.h"

namespace platform::journal {

// $VARNEL_JOURNAL_DIR when set, else $XDG_RUNTIME_DIR/varnel, else ~/.config/varnel/journal.
std::string DefaultFolder();

// Records from now on into `folder` (created when missing); false with `error` when it cannot
// be used, and then nothing is recorded.
bool Enable(const std::string& folder, std::string& error);
// Stops recording and forgets this process's entries; files already written stay (as a crash
// would leave them).
void Disable();
bool Enabled();

// Before the first write of a control: its original value, channels x items elements. Several
// holders of one control in this process count; the first original value is kept. False when
// the journal could not be written (the caller goes on, and says so).
// `raw`: the values are the device's own units (platform::MixerSetRaw puts them back), else
// those of the details calls.
bool Take(UINT mixerId, DWORD controlId, DWORD channels, DWORD items,
          const std::vector<DWORD>& original, const std::string& controlName, bool raw = false);
// The control has been given back by one of its holders.
void Give(UINT mixerId, DWORD controlId);

// One line for the user: what was put back (information) or what could not be (error).
using LineSink = std::function<void(const std::string& text, bool isInfo)>;
// Puts back every control recorded by processes that no longer run, one line per journal, and
// removes those journals; a journal whose mixer is not here now is kept for a later start.
void RestoreAbandoned(const std::string& folder, const LineSink& sink);

// For a front end at start: RestoreAbandoned, then Enable, both in DefaultFolder().
void Start(const LineSink& sink);

// Tests: who "this process" is in the journals written from now on (pid, start time); a pid of
// 0 makes it this process again.
void SetIdentityForTest(long pid, unsigned long long startTime);

}  // namespace platform::journal
