// The commands that only look at the machine's sound devices.
#pragma once

#include <ostream>
#include <string>

#include "engine/types.h"

// Every wave output and input device with the format its device object negotiates, then every
// mixer. Returns the exit code.
int ListDevices(std::ostream& Out, TLogEvent Log);

// The mixer report into FileName, or onto Out (in UTF-8) when FileName is empty. Returns the
// exit code.
int WriteMixerReport(const std::string& FileName, std::ostream& Out);
