// The report of every mixer of the machine: devices, destination lines, their sources and every
// control, one line each (Latin-1, CR LF). Written once at start-up; opens no mixer.
#pragma once

#include <string>

// Replaces FileName with the report. A file that cannot be created is skipped silently; a mixer
// query that fails ends the file early (without its end line); a failed write throws
// std::ios_base::failure after the file has been closed.
void SaveMixerToFile(const std::string& FileName);
