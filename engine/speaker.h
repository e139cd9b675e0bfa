// The lumped electrical model of a moving-coil loudspeaker: the voice coil's resistance Re and
// inductance Le in series with the motional impedance, a parallel resonator set by the
// Thiele/Small figures Fs, Qms and Qes. A real coil is lossy (eddy currents in the pole piece make
// its impedance rise more slowly than j w Le): two established models of that loss may be added
// in series, the semi-inductance L2 || R2 and Leach's K (j w)^n with 0 < n < 1. An added mass on
// the cone or a closed box behind it shift the resonance; both need one more figure of the driver
// (its moving mass Mms for the mass, its compliance volume Vas for the box), since the three
// electrical figures alone do not say how heavy or how stiff the cone is.
//
// The circuit grammar reads and writes it as "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)"
// (see circuit.h).
#pragma once

#include <complex>

namespace speaker {

using Complex = std::complex<long double>;

struct Parameters {
  long double re = 0;  // ohm
  long double le = 0;  // henry
  long double fs = 0;  // hertz, in free air without added mass
  long double qms = 0;
  long double qes = 0;
  long double mms = 0;   // kilogram, 0 when not given
  long double madd = 0;  // kilogram on the cone
  long double vas = 0;   // cubic metre, 0 when not given
  long double vb = 0;    // cubic metre of a closed box, 0 for free air
  long double l2 = 0;    // henry, of the semi-inductance L2 || R2; 0: none
  long double r2 = 0;    // ohm
  long double k = 0;     // ohm s^n, of the lossy inductance K (j w)^n; 0: none
  long double n = 0;
};

// The voice coil's own impedance beyond Re: j w Le and the loss terms that are present.
Complex CoilImpedance(const Parameters& p, long double frequencyHz);

// The impedance at this frequency with the added mass and box applied.
Complex Impedance(const Parameters& p, long double frequencyHz);

// Resonance and quality factors as the load (mass, box) leaves them: what a measurement of the
// loaded driver reads.
struct Resonance {
  long double fs, qms, qes;
};
Resonance Loaded(const Parameters& p);

}  // namespace speaker
