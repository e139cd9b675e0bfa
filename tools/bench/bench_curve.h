// The curve mode's part of the benchmark report: the per-block cost of the curve estimate
// against the block's real time, the accuracy of the loudspeaker parameters for two drivers on
// the simulated card, and the time to a first full curve.
#pragma once

void CurveSpeedReport();
void CurveAccuracyReport();
