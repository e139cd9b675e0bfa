// An ALSA simple mixer (snd_mixer_selem) seen as a mixer device of the platform:
//   - playback elements make the speakers destination: the master element's volume and switch
//     are the destination's volume and mute; elements that feed the output (PCM, Line, CD, Mic,
//     Aux ...) are its source lines; elements that only drive outputs (Headphone, Speaker, Front
//     ...) are left out, since the program mutes every source it finds;
//   - capture elements make the recording destination: the "Capture" element's volume and
//     switch, and the first capture-source enumeration as its MUX, whose items are source lines
//     of their own (dwParam1 = the line ID), joined by the other capture elements.
// Switches become mutes (on = not muted). A volume's level 0..65535 is the fraction of full
// amplitude: in dB where the element knows its dB values, on the cubic curve of a sound server's
// control device (PulseAudio's or PipeWire's ctl plugin), linearly otherwise; each control's
// MixerControlInfo::note names its scale.
//
// Every change of an element, ours or another program's, is reported once per control whose
// value changed, from a thread that watches the mixer's descriptors while a listener is set.
#pragma once

#include <memory>
#include <string>

#include "platform/driver.h"

namespace platform::alsa {

// Opens the control device `ctl` ("default", "hw:0", ...). nullptr when it does not open or has
// no element that maps onto a destination; `why` then says which.
std::unique_ptr<MixerDevice> OpenMixer(const std::string& ctl, const std::string& name,
                                       std::string& why);

// A mixer whose server stopped answering in the middle of a call: a thread of it may still be
// inside ALSA, so it is never destroyed.
bool MixerHung(MixerDevice& device);

// The type of the ctl plugin behind a control device name ("pulse", "pipewire", "hw", ...), ""
// when the configuration does not define it.
std::string CtlPluginType(const std::string& ctl);
bool IsServerPlugin(const std::string& type);

// The component type a line gets from its element's name (SRC_WAVEOUT for "PCM" ...), or 0 for
// an element that only drives an output.
DWORD SourceTypeOf(const std::string& elementName, bool capture);

}  // namespace platform::alsa
