// One-line texts of mixer lines and controls, for log lines and the mixer report.
#include <cstring>

#include "devices/uCommon.h"

namespace {

// One table row: a constant of the mixer API and the text shown for it, brackets included.
struct Name {
  DWORD value;
  const char* text;
};

// Each text is the constant's own name, so a table entry cannot drift from its value.
#define VARNEL_TARGET(n) \
  { MIXERLINE_TARGETTYPE_##n, "[" #n "]" }
// The argument keeps its DST_ or SRC_ prefix, so the text tells the two kinds apart: DST_SPEAKERS
// gives MIXERLINE_COMPONENTTYPE_DST_SPEAKERS and "<DST_SPEAKERS>".
#define VARNEL_COMPONENT(n) \
  { MIXERLINE_COMPONENTTYPE_##n, "<" #n ">" }
#define VARNEL_CONTROL(n) \
  { MIXERCONTROL_CONTROLTYPE_##n, "<" #n ">" }

// Square brackets mark target types, angle brackets component and control types. The order of rows
// is free, since Lookup compares values and does not index.
const Name TargetTypes[] = {
    VARNEL_TARGET(UNDEFINED), VARNEL_TARGET(WAVEOUT), VARNEL_TARGET(WAVEIN),
    VARNEL_TARGET(MIDIOUT),   VARNEL_TARGET(MIDIIN),  VARNEL_TARGET(AUX),
};

const Name ComponentTypes[] = {
    VARNEL_COMPONENT(DST_UNDEFINED),   VARNEL_COMPONENT(DST_DIGITAL),
    VARNEL_COMPONENT(DST_LINE),        VARNEL_COMPONENT(DST_MONITOR),
    VARNEL_COMPONENT(DST_SPEAKERS),    VARNEL_COMPONENT(DST_HEADPHONES),
    VARNEL_COMPONENT(DST_TELEPHONE),   VARNEL_COMPONENT(DST_WAVEIN),
    VARNEL_COMPONENT(DST_VOICEIN),     VARNEL_COMPONENT(SRC_UNDEFINED),
    VARNEL_COMPONENT(SRC_DIGITAL),     VARNEL_COMPONENT(SRC_LINE),
    VARNEL_COMPONENT(SRC_MICROPHONE),  VARNEL_COMPONENT(SRC_SYNTHESIZER),
    VARNEL_COMPONENT(SRC_COMPACTDISC), VARNEL_COMPONENT(SRC_TELEPHONE),
    VARNEL_COMPONENT(SRC_PCSPEAKER),   VARNEL_COMPONENT(SRC_WAVEOUT),
    VARNEL_COMPONENT(SRC_AUXILIARY),   VARNEL_COMPONENT(SRC_ANALOG),
};

const Name ControlTypes[] = {
    VARNEL_CONTROL(CUSTOM),    VARNEL_CONTROL(BOOLEANMETER),   VARNEL_CONTROL(SIGNEDMETER),
    VARNEL_CONTROL(PEAKMETER), VARNEL_CONTROL(UNSIGNEDMETER),  VARNEL_CONTROL(BOOLEAN),
    VARNEL_CONTROL(ONOFF),     VARNEL_CONTROL(MUTE),           VARNEL_CONTROL(MONO),
    VARNEL_CONTROL(LOUDNESS),  VARNEL_CONTROL(STEREOENH),      VARNEL_CONTROL(BUTTON),
    VARNEL_CONTROL(SIGNED),    VARNEL_CONTROL(UNSIGNED),       VARNEL_CONTROL(DECIBELS),
    VARNEL_CONTROL(PERCENT),   VARNEL_CONTROL(SLIDER),         VARNEL_CONTROL(PAN),
    VARNEL_CONTROL(QSOUNDPAN), VARNEL_CONTROL(FADER),          VARNEL_CONTROL(VOLUME),
    VARNEL_CONTROL(BASS),      VARNEL_CONTROL(TREBLE),         VARNEL_CONTROL(EQUALIZER),
    VARNEL_CONTROL(MICROTIME), VARNEL_CONTROL(MILLITIME),      VARNEL_CONTROL(SINGLESELECT),
    VARNEL_CONTROL(MUX),       VARNEL_CONTROL(MULTIPLESELECT), VARNEL_CONTROL(MIXER),
};

#undef VARNEL_TARGET
#undef VARNEL_COMPONENT
#undef VARNEL_CONTROL

// Values outside a table add no text.
template <std::size_t N>
const char* Lookup(const Name (&table)[N], DWORD value) {
  for (const Name& n : table)
    if (n.value == value) return n.text;
  // An empty string and not nullptr, because the callers append the result to a std::string, which
  // must not be given a null pointer.
  return "";
}

// A name fills its array up to the first zero, or the whole array when there is none.
template <std::size_t N>
std::string FixedName(const char (&chars)[N]) {
  // The search stops at N, so a name that fills its array without a zero is never read past its
  // end.
  const void* zero = std::memchr(chars, 0, N);
  return std::string(chars, zero ? static_cast<const char*>(zero) - chars : N);
}

}  // namespace

// For example: "Master": [WAVEOUT] <DST_SPEAKERS> Ch= 2 Ctrls= 3. A type missing from its table
// leaves its place empty, but the spaces around it remain.
std::string LineToText(const MIXERLINEA& Line) {
  return "\"" + FixedName(Line.szName) + "\": " + Lookup(TargetTypes, Line.Target.dwType) + " " +
         Lookup(ComponentTypes, Line.dwComponentType) + " Ch= " + std::to_string(Line.cChannels) +
         " Ctrls= " + std::to_string(Line.cControls);
}

std::string ControlToText(const MIXERCONTROLA& Control) {
  std::string text =
      "\"" + FixedName(Control.szName) + "\" " + Lookup(ControlTypes, Control.dwControlType) + " |";
  // The flags are tested one by one, since a control can carry several. They land between two
  // bars: "Volume" <VOLUME> | UNIFORM | Multi= 0 ID= 5. With none set the bars touch, as "||".
  if (Control.fdwControl & MIXERCONTROL_CONTROLF_DISABLED) text += " DISABLED ";
  if (Control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) text += " MULTIPLE ";
  if (Control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) text += " UNIFORM ";
  // This opens with the second bar, so it has to follow the last flag.
  text += "| Multi= " + std::to_string(Control.cMultipleItems) +
          " ID= " + std::to_string(Control.dwControlID);
  return text;
}
