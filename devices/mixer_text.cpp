// One-line texts of mixer lines and controls, for log lines and the mixer report.
#include <cstring>

#include "devices/uCommon.h"

namespace {

struct Name {
  DWORD value;
  const char* text;
};

const Name TargetTypes[] = {{0, "[UNDEFINED]"}, {1, "[WAVEOUT]"}, {2, "[WAVEIN]"},
                            {3, "[MIDIOUT]"},   {4, "[MIDIIN]"},  {5, "[AUX]"}};

const Name ComponentTypes[] = {
    {0, "<DST_UNDEFINED>"},      {1, "<DST_DIGITAL>"},        {2, "<DST_LINE>"},
    {3, "<DST_MONITOR>"},        {4, "<DST_SPEAKERS>"},       {5, "<DST_HEADPHONES>"},
    {6, "<DST_TELEPHONE>"},      {7, "<DST_WAVEIN>"},         {8, "<DST_VOICEIN>"},
    {0x1000, "<SRC_UNDEFINED>"}, {0x1001, "<SRC_DIGITAL>"},   {0x1002, "<SRC_LINE>"},
    {0x1003, "<SRC_MICROPHONE>"}, {0x1004, "<SRC_SYNTHESIZER>"}, {0x1005, "<SRC_COMPACTDISC>"},
    {0x1006, "<SRC_TELEPHONE>"}, {0x1007, "<SRC_PCSPEAKER>"}, {0x1008, "<SRC_WAVEOUT>"},
    {0x1009, "<SRC_AUXILIARY>"}, {0x100A, "<SRC_ANALOG>"}};

const Name ControlTypes[] = {
    {0, "<CUSTOM>"},
    {0x10010000, "<BOOLEANMETER>"},
    {0x10020000, "<SIGNEDMETER>"},
    {0x10020001, "<PEAKMETER>"},
    {0x10030000, "<UNSIGNEDMETER>"},
    {0x20010000, "<BOOLEAN>"},
    {0x20010001, "<ONOFF>"},
    {0x20010002, "<MUTE>"},
    {0x20010003, "<MONO>"},
    {0x20010004, "<LOUDNESS>"},
    {0x20010005, "<STEREOENH>"},
    {0x21010000, "<BUTTON>"},
    {0x30020000, "<SIGNED>"},
    {0x30030000, "<UNSIGNED>"},
    {0x30040000, "<DECIBELS>"},
    {0x30050000, "<PERCENT>"},
    {0x40020000, "<SLIDER>"},
    {0x40020001, "<PAN>"},
    {0x40020002, "<QSOUNDPAN>"},
    {0x50030000, "<FADER>"},
    {0x50030001, "<VOLUME>"},
    {0x50030002, "<BASS>"},
    {0x50030003, "<TREBLE>"},
    {0x50030004, "<EQUALIZER>"},
    {0x60030000, "<MICROTIME>"},
    {0x61030000, "<MILLITIME>"},
    {0x70010000, "<SINGLESELECT>"},
    {0x70010001, "<MUX>"},
    {0x71010000, "<MULTIPLESELECT>"},
    {0x71010001, "<MIXER>"}};

// Values outside a table add no text.
template <std::size_t N>
const char* Lookup(const Name (&table)[N], DWORD value) {
  for (const Name& n : table)
    if (n.value == value) return n.text;
  return "";
}

// A name fills its array up to the first zero, or the whole array when there is none.
template <std::size_t N>
std::string FixedName(const char (&chars)[N]) {
  const void* zero = std::memchr(chars, 0, N);
  return std::string(chars, zero ? static_cast<const char*>(zero) - chars : N);
}

}  // namespace

std::string LineToText(const MIXERLINEA& Line) {
  return "\"" + FixedName(Line.szName) + "\": " + Lookup(TargetTypes, Line.Target.dwType) + " " +
         Lookup(ComponentTypes, Line.dwComponentType) + " Ch= " + std::to_string(Line.cChannels) +
         " Ctrls= " + std::to_string(Line.cControls);
}

std::string ControlToText(const MIXERCONTROLA& Control) {
  std::string text = "\"" + FixedName(Control.szName) + "\" " +
                     Lookup(ControlTypes, Control.dwControlType) + " |";
  if (Control.fdwControl & MIXERCONTROL_CONTROLF_DISABLED) text += " DISABLED ";
  if (Control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) text += " MULTIPLE ";
  if (Control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) text += " UNIFORM ";
  text += "| Multi= " + std::to_string(Control.cMultipleItems) +
          " ID= " + std::to_string(Control.dwControlID);
  return text;
}
