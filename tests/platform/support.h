// Shared set-up of the platform tests: a Qt application for the whole run, the recording window
// and buffers of tests/support, and a stepped simulated card with the fixture wired straight
// through.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/drivers/sim/sim.h"
#include "platform/msgwindow.h"
#include "tests/support/recorder.h"

using testsupport::Buffer;
using testsupport::Message;
using testsupport::Recorder;

WAVEFORMATEX Format(DWORD rate = 48000, WORD bits = 16, WORD channels = 2);

// Noise off, offsets 0, unit path gains, fixture wired to the input, stepped clock.
sim::Config QuietConfig();
sim::SimCard& UseQuietCard(const sim::Config& config = QuietConfig());
