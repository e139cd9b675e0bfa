/*
 * Checks the one-line texts that LineToText and ControlToText make from Windows mixer records. Two
 * helpers zero a record and fill in the fields that show up in the text; the tests compare the
 * complete string, so spaces and punctuation are pinned as well. Types are turned into words by
 * number, and a number without a word leaves its place empty while the spaces around it stay.
 * Names sit in fixed arrays of 64 characters that need not end in a zero, which both functions
 * have to cope with.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/uCommon.h"

namespace {

MIXERLINEA Line(const char* name, DWORD target, DWORD component, DWORD channels, DWORD controls) {
  MIXERLINEA line{};
  // strncpy fills the rest of the array with zeros but adds none when the name takes up the whole
  // array. The tests with 64 characters use memcpy on the finished record instead.
  std::strncpy(line.szName, name, sizeof line.szName);
  line.Target.dwType = target;
  line.dwComponentType = component;
  line.cChannels = channels;
  line.cControls = controls;
  return line;
}

// items ends up behind "Multi=" and id behind "ID=" in the text. The fields not set here stay
// zero, among them the bounds that follow the name.
MIXERCONTROLA Control(const char* name, DWORD type, DWORD flags, DWORD items, DWORD id) {
  MIXERCONTROLA control{};
  std::strncpy(control.szName, name, sizeof control.szName);
  control.dwControlType = type;
  control.fdwControl = flags;
  control.cMultipleItems = items;
  control.dwControlID = id;
  return control;
}

TEST(LineToText, FullLine) {
  EXPECT_EQ(LineToText(Line("Recording", MIXERLINE_TARGETTYPE_WAVEIN,
                            MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, 1)),
            "\"Recording\": [WAVEIN] <DST_WAVEIN> Ch= 2 Ctrls= 1");
  // 4294967295 is the largest DWORD. Printed through a signed type it would come out as -1.
  EXPECT_EQ(LineToText(Line("Line", MIXERLINE_TARGETTYPE_UNDEFINED,
                            MIXERLINE_COMPONENTTYPE_SRC_ANALOG, 1, 4294967295u)),
            "\"Line\": [UNDEFINED] <SRC_ANALOG> Ch= 1 Ctrls= 4294967295");
}

TEST(LineToText, TypesOutsideTheTablesAddNoText) {
  // Target type 6 is one past the last known one, AUX with 5. Its word is missing but the spaces
  // on both sides remain, hence two in a row.
  EXPECT_EQ(LineToText(Line("X", 6, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, 2)),
            "\"X\":  <DST_SPEAKERS> Ch= 2 Ctrls= 2");
  EXPECT_EQ(LineToText(Line("X", MIXERLINE_TARGETTYPE_AUX, 9, 0, 0)),
            "\"X\": [AUX]  Ch= 0 Ctrls= 0");
  // With both words missing three spaces are left, and an empty name keeps its quotes. Numbers
  // this large must not be used as an index into a table.
  EXPECT_EQ(LineToText(Line("", 0xFFFFFFFF, 0x100B, 0, 0)), "\"\":   Ch= 0 Ctrls= 0");
}

TEST(LineToText, NameWithoutZeroIsTakenWhole) {
  const std::string name(64, 'n');
  MIXERLINEA line = Line("", 5, 4, 2, 2);
  // Overwrites the terminating zero too, so the name has no end of its own. A copy that runs to
  // the next zero would go on into Target; the reader has to stop after 64 characters.
  std::memcpy(line.szName, name.data(), 64);
  line.Target.dwType = MIXERLINE_TARGETTYPE_AUX;  // the byte after szName is not a zero either
  EXPECT_EQ(LineToText(line), "\"" + name + "\": [AUX] <DST_SPEAKERS> Ch= 2 Ctrls= 2");
}

TEST(ControlToText, FullControl) {
  // One flag puts one word between the bars, with a single space on either side.
  EXPECT_EQ(ControlToText(Control("Master Volume", MIXERCONTROL_CONTROLTYPE_VOLUME,
                                  MIXERCONTROL_CONTROLF_UNIFORM, 0, 7)),
            "\"Master Volume\" <VOLUME> | UNIFORM | Multi= 0 ID= 7");
}

// Without flags the two bars stand together as "||". Several words are separated by two spaces and
// come as DISABLED, MULTIPLE, UNIFORM, whatever other flags are set.
TEST(ControlToText, FlagWordsInFixedOrder) {
  const struct {
    DWORD flags;
    const char* text;
  } cases[] = {
      {0, "\"Mux\" <MUX> || Multi= 3 ID= 12"},
      {MIXERCONTROL_CONTROLF_MULTIPLE, "\"Mux\" <MUX> | MULTIPLE | Multi= 3 ID= 12"},
      {MIXERCONTROL_CONTROLF_DISABLED | MIXERCONTROL_CONTROLF_MULTIPLE |
           MIXERCONTROL_CONTROLF_UNIFORM,
       "\"Mux\" <MUX> | DISABLED  MULTIPLE  UNIFORM | Multi= 3 ID= 12"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ControlToText(Control("Mux", MIXERCONTROL_CONTROLTYPE_MUX, c.flags, 3, 12)), c.text);
}

TEST(ControlToText, TypeOutsideTheTableAndLongName) {
  const std::string name(64, 'c');
  // 0x50030005 is one past EQUALIZER, the last of its group in the table, so no word appears and
  // two spaces remain after the name.
  MIXERCONTROLA control = Control("", 0x50030005, 0, 0, 1);
  std::memcpy(control.szName, name.data(), 64);
  control.Bounds.s2.dwMinimum = 0x41414141;  // what follows szName must not leak into the text
  EXPECT_EQ(ControlToText(control), "\"" + name + "\"  || Multi= 0 ID= 1");
}

// Every entry of the three tables, by the numbers the records carry.
TEST(LineToText, EveryTargetTypeOfTheTable) {
  const struct {
    DWORD type;
    const char* text;
  } cases[] = {{0, "[UNDEFINED]"}, {1, "[WAVEOUT]"}, {2, "[WAVEIN]"},
               {3, "[MIDIOUT]"},   {4, "[MIDIIN]"},  {5, "[AUX]"}};
  // Component 0xFFFF has no word, so just the target varies. The two spaces before "Ch=" are what
  // the missing component leaves.
  for (const auto& c : cases)
    EXPECT_EQ(LineToText(Line("t", c.type, 0xFFFF, 1, 0)),
              std::string("\"t\": ") + c.text + "  Ch= 1 Ctrls= 0")
        << c.type;
}

TEST(LineToText, EveryComponentTypeOfTheTable) {
  const struct {
    DWORD type;
    const char* text;
  } cases[] = {
      {0, "<DST_UNDEFINED>"},
      {1, "<DST_DIGITAL>"},
      {2, "<DST_LINE>"},
      {3, "<DST_MONITOR>"},
      {4, "<DST_SPEAKERS>"},
      {5, "<DST_HEADPHONES>"},
      {6, "<DST_TELEPHONE>"},
      {7, "<DST_WAVEIN>"},
      {8, "<DST_VOICEIN>"},
      {0x1000, "<SRC_UNDEFINED>"},
      {0x1001, "<SRC_DIGITAL>"},
      {0x1002, "<SRC_LINE>"},
      {0x1003, "<SRC_MICROPHONE>"},
      {0x1004, "<SRC_SYNTHESIZER>"},
      {0x1005, "<SRC_COMPACTDISC>"},
      {0x1006, "<SRC_TELEPHONE>"},
      {0x1007, "<SRC_PCSPEAKER>"},
      {0x1008, "<SRC_WAVEOUT>"},
      {0x1009, "<SRC_AUXILIARY>"},
      {0x100A, "<SRC_ANALOG>"},
      // the numbers next to the two ranges have no text
      {9, ""},
      {0xFFF, ""},
      {0x100B, ""},
  };
  // Here the target, 99, is the one without a word. The rows for 9, 0xFFF and 0x100B lie directly
  // beside the two ranges and would catch a bound that is off by one.
  for (const auto& c : cases)
    EXPECT_EQ(LineToText(Line("c", 99, c.type, 2, 3)),
              std::string("\"c\":  ") + c.text + " Ch= 2 Ctrls= 3")
        << c.type;
}

// The numbers are written out instead of using the header's names, so a wrong constant in the
// converter's table cannot hide behind the same name here. The last two rows follow directly on
// STEREOENH and MIXER and must give no word.
TEST(ControlToText, EveryTypeOfTheTable) {
  const struct {
    DWORD type;
    const char* text;
  } cases[] = {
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
      {0x71010001, "<MIXER>"},
      {0x20010006, ""},
      {0x71010002, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ControlToText(Control("a", c.type, 0, 0, 0)),
              std::string("\"a\" ") + c.text + " || Multi= 0 ID= 0")
        << std::hex << c.type;
}

// These seven entries also appear in the full table above, so a change to one of their words has
// to be made in both.
TEST(ControlToText, TypeTable) {
  const struct {
    DWORD type;
    const char* text;
  } cases[] = {{0, "<CUSTOM>"},          {0x10020001, "<PEAKMETER>"}, {0x20010002, "<MUTE>"},
               {0x21010000, "<BUTTON>"}, {0x40020002, "<QSOUNDPAN>"}, {0x61030000, "<MILLITIME>"},
               {0x71010001, "<MIXER>"}};
  for (const auto& c : cases)
    EXPECT_EQ(ControlToText(Control("a", c.type, 0, 0, 0)),
              std::string("\"a\" ") + c.text + " || Multi= 0 ID= 0");
}

}  // namespace
