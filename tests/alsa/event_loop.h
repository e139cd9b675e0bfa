// The Qt side of the sound-server tests: a bounded wait that lets posted messages in.
#pragma once

#include "tests/support/event_loop.h"
#include "tests/support/qt_core.h"

namespace alsatest {

using testsupport::EnsureCoreApplication;
using testsupport::PumpUntil;

}  // namespace alsatest
