// The reading of a window as varnel-cli prints it: one text line, a JSON object, and the CSV
// fields of the window and of each frequency. Numbers in base units (H, F, ohm, Hz, degrees);
// every uncertainty is the standard one (k = 1); a value that is not finite prints as null in
// JSON and as an empty CSV field. Texts are UTF-8.
#pragma once

#include <string>

#include "engine/reading.h"

// "Reading (R+L): L = 1.0000 mH ±0.02 %, Rs = 2.000 Ohm ±0.5 %; Q = 12.3 at 750 Hz".
std::string ReadingTextLine(const reading::Reading& Reading);

// {"model":..., "main":{...}, "secondary":..., "spot":..., "suggested_r_ohm":...,
//  "status":[...], "text":..., "frequencies":[...]}
std::string ReadingJson(const reading::Reading& Reading);

// The window's reading columns (the same on every row of the window) and a frequency's own.
std::string ReadingCsvHeader();
std::string ReadingCsvFields(const reading::Reading& Reading, double Frequency);
