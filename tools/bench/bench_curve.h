// The curve mode's part of the benchmark report: the per-block cost of the curve estimate
// against the block's real time, the accuracy of the loudspeaker parameters for two drivers on
// the simulated card, the time to a first full curve, and the loudspeaker report.
#pragma once

void CurveSpeedReport();
void CurveAccuracyReport();
// Lossy voice coils on the simulated card and the coverage of the fitted uncertainties.
void SpeakerReport();
