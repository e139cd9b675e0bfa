// Our own plain-word texts for the result codes of the multimedia calls.
#pragma once

#include <string>

#include "platform/mmsystem.h"

namespace platform {

// The text of a result code; empty for a code we do not know.
std::string ErrorText(MMRESULT result);
// Copies the text into `text` (zero-terminated, truncated to `size`). MMSYSERR_BADERRNUM for an
// unknown code (text set to empty), MMSYSERR_INVALPARAM for no buffer.
MMRESULT CopyErrorText(MMRESULT result, char* text, UINT size);
// The code's name ("MMSYSERR_NOERROR", ...), or its number in decimal for an unknown code.
std::string ErrorName(MMRESULT result);

}  // namespace platform
