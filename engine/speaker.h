// The lumped electrical model of a moving-coil loudspeaker: the voice coil's resistance Re and
// inductance Le in series with the motional impedance, a parallel resonator set by the
// Thiele/Small figures Fs, Qms and Qes. An added mass on the cone or a closed box behind it
// shift the resonance; both need one more figure of the driver (its moving mass Mms for the
// mass, its compliance volume Vas for the box), since the three electrical figures alone do not
// say how heavy or how stiff the cone is.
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
};

// The impedance at this frequency with the added mass and box applied.
Complex Impedance(const Parameters& p, long double frequencyHz);

// Resonance and quality factors as the load (mass, box) leaves them: what a measurement of the
// loaded driver reads.
struct Resonance {
  long double fs, qms, qes;
};
Resonance Loaded(const Parameters& p);

}  // namespace speaker
