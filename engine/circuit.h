// A two-terminal circuit model and the exact periodic steady-state response of a linear network.
// The simulated sound card builds its measuring fixture from these; the tests use them as the
// ground truth of the estimator.
//
// Element text (whitespace between tokens is ignored, keywords are case-insensitive):
//   series   := parallel ('+' parallel)*          series connection
//   parallel := primary ('|' primary)*            parallel connection, binds tighter than '+'
//   primary  := '(' series ')' | "short" | "open" | speaker | value
//   speaker  := "speaker" '(' key '=' number [prefix] [unit] (',' key '=' ...)* ')'
//   value    := number [prefix] unit
//   number   := digits ['.' digits] [('e'|'E') ['+'|'-'] digits]   (no sign; ".5" is fine)
//   prefix   := p n u \xB5 m k M                 (\xB5 is the Latin-1 micro sign; UTF-8 is accepted
//   too) unit     := R (ohm) | H (henry) | F (farad)
// Speaker keys (any order, any case; see speaker.h for the model):
//   Re (R), Le (H), Fs (Hz), Qms, Qes    all five required
//   Mms (g), Madd (g)                    an added mass; Madd needs Mms
//   Vas (L), Vb (L)                      a closed box; Vb needs Vas
//   L2 (H), R2 (R)                       a semi-inductance L2 || R2 in the coil; both or neither
//   K, n                                 a lossy inductance K (j w)^n, 0 < n < 1; both or neither
// A bare number is in the key's own unit (shown in parentheses); the unit may carry a prefix.
// Re, Fs, Qms, Qes, Mms and Vas must be positive; Le, Madd and Vb may be 0.
// Examples: "2.2mH", "470nF", "1mH+0.5R", "10R", "1mH|1k R", "(1mH+2R)|100nF",
//   "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)", "speaker(...)+0.2R".
#pragma once

#include <complex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/speaker.h"

namespace circuit {

using Complex = std::complex<long double>;

struct Element {
  enum class Kind { Short, Open, Resistor, Inductor, Capacitor, Speaker, Series, Parallel };
  Kind kind = Kind::Short;
  long double value = 0;       // ohm, henry or farad for the three parts
  std::vector<Element> parts;  // the branches of Series and Parallel (at least two)
  speaker::Parameters driver;  // Speaker only
};

// The element, or nothing when the text does not follow the grammar; `error`, when given,
// receives a one-line reason.
std::optional<Element> Parse(const std::string& text, std::string* error = nullptr);

// The canonical text: values with six significant digits and one of the prefixes p n u m k M,
// "u" for micro; it parses back to the same structure up to that rounding. Speaker keys come
// in the order of the header, the optional ones only when given.
std::string ToText(const Element& element);

// An open circuit, or an impedance that is infinite at this frequency (a capacitor at 0 Hz, a
// parallel resonance), comes out as IsOpen: real part +infinity, imaginary part 0.
Complex Impedance(const Element& element, long double frequencyHz);
bool IsOpen(Complex z);

// The measuring fixture: a source of output resistance Rout drives Zx in series with R to ground.
// top = (Zx + R) / (Rout + Zx + R) is the voltage at the top of Zx and node = R / (Rout + Zx + R)
// the voltage across R, both relative to the open-circuit source voltage. An open Zx gives
// top = 1 and node = 0; a dead short of the source (Rout + Zx + R = 0) gives 0 for both.
struct DividerGains {
  Complex top;
  Complex node;
};
DividerGains Divider(Complex zx, long double r, long double rout);
DividerGains Divider(const Element& zx, long double r, long double rout, long double frequencyHz);

// One period of the steady-state output of a linear system with frequency response H (the
// engineering phasor convention: cos(w t) becomes |H| cos(w t + arg H)) driven by `period`
// repeated for ever at `sampleRate`. Harmonic k lies at k * sampleRate / L for L = period.size();
// the DC and (for even L) the half-rate harmonic take the real part of their product with H.
// Any L >= 1; a power of two goes through four1, other lengths through a direct transform.
void PeriodicResponse(const std::vector<long double>& period, long double sampleRate,
                      const std::function<Complex(long double f)>& H,
                      std::vector<long double>& out);

// The two halves of PeriodicResponse, for a caller that shapes one drive several ways:
// X[k] = sum x[n] exp(-2 pi i k n / L) for k = 0 .. L/2, and the real period of length `n`
// whose half spectrum is y (the imaginary parts of y[0] and, for even n, y[n/2] are dropped).
std::vector<Complex> HalfSpectrum(const std::vector<long double>& period);
void Synthesise(const std::vector<Complex>& y, std::size_t n, std::vector<long double>& out);

}  // namespace circuit
