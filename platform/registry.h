// The list of drivers behind the multimedia calls: the real ones (ALSA, when built in and
// usable) first, the simulated sound card last. Built on first use; tests may rebuild it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/driver.h"

namespace platform {

// Every driver, in index order.
const std::vector<Driver*>& Drivers();

// Maps a global device index of the calls onto a driver and its local index.
// Returns false for an index past the last device.
bool ResolveWaveIn(UINT index, Driver*& driver, unsigned& local);
bool ResolveWaveOut(UINT index, Driver*& driver, unsigned& local);
bool ResolveMixer(UINT index, Driver*& driver, unsigned& local);
// The global mixer index of a driver's local mixer.
UINT GlobalMixerIndex(const Driver* driver, unsigned local);

// Every device that a driver found and left out, with its reason, over all drivers.
std::vector<SkippedDevice> SkippedDevices();

// How the driver maps the value of a mixer control onto the device (MixerControlInfo::note),
// for the log; "" when plain or unknown. object and flags as for mixerGetLineControlsA.
std::string MixerControlNote(HMIXEROBJ object, DWORD flags, DWORD controlId);

// A control's values in the device's own units (MixerDevice::GetRaw), channels x items: what
// gives a control back exactly, where the 0..65535 of the details calls would round. The write
// fails as an injected mixerSetControlDetails fault says.
MMRESULT MixerGetRaw(HMIXEROBJ object, DWORD flags, DWORD controlId, std::vector<LONG>& raw);
MMRESULT MixerSetRaw(HMIXEROBJ object, DWORD flags, DWORD controlId, const std::vector<LONG>& raw);

// Replaces the list (tests, and the simulator's "no devices at all"). Nothing may be open.
void SetDrivers(std::vector<std::unique_ptr<Driver>> drivers);
// Builds the default list again: real drivers, then the simulated card.
void ResetDrivers();

}  // namespace platform
