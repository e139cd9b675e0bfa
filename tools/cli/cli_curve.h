// The curve and speaker commands: the measure command's session (devices, calibration, level
// control, orderly stop) in the curve mode, printing curves and loudspeaker parameters. The
// speaker command with an added mass or a box makes a second run; on the simulated card it
// loads the fixture's loudspeaker itself (which then needs Mms or Vas in its keys).
#pragma once

#include <ostream>

#include "engine/types.h"
#include "tools/cli/cli_options.h"

int RunCurve(const TCliOptions& Options, std::ostream& Out, TLogEvent Log);
