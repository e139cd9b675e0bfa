// Numbers as text and back, the same in every locale: "." is the decimal separator whatever the
// user's locale says. The settings file, the R entry and the command line all read through here.
#pragma once

#include <string>

// General format ("0.5", "10", "1e-07") with up to Digits significant digits.
std::string FloatToText(double Value, int Digits = 15);
// A frequency as the texts show it, to Digits significant digits, in kHz from 1 kHz up:
// "20.48 kHz", "10 Hz", never an exponent.
std::string FrequencyText(double Hz, int Digits = 4);

// The whole text (outer blanks ignored) must be a finite real in "C" notation.
bool TextToFloat(const std::string& Text, double& Value);
// The whole text must be a 32-bit integer, decimal or "0x"/"0X" hexadecimal, optionally signed.
bool TextToInt(const std::string& Text, int& Value);

// The text without the blanks (spaces and control characters) around it.
std::string TrimBlanks(const std::string& Text);
