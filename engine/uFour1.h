// Spectral arithmetic: the in-place radix-2 transform, complex operations on TComplex and the
// engineering-notation formatter. Plain stateless functions; none raises or reports errors.
#pragma once

#include <cstddef>
#include <string>

#include "engine/types.h"

// In-place complex transform of nn points (nn a power of two) stored as 2*nn values, real part
// first. isign = +1 gives sum z(p) exp(+2 pi i k p / nn) at point k, isign = -1 the negative
// exponent; no normalisation. nn = 0 touches nothing.
void four1(long double* data, int nn, int isign);

// The complex value at elements k and k+1 of v.
TComplex CLoad(const TDataVector& v, std::size_t k);
long double CSqrAbs(TComplex z);
TComplex CAdd(TComplex a, TComplex b);
TComplex CSub(TComplex a, TComplex b);
// a / b by Smith's method; 0 + 0i when a or b is zero.
TComplex CDiv(TComplex a, TComplex b);
// 1 / z by Smith's method; 0 + 0i when z is zero.
TComplex CRecip(TComplex z);
TComplex CScale(TComplex z, long double x);
TComplex CConj(TComplex z);

// Bin m (0 <= m <= N/2) of the positive-exponent transform of N real samples, recovered from
// `packed`: the N samples taken as N/2 complex points (even sample real, odd imaginary) and
// transformed by four1(+1). A packed point alone mixes bin m with the mirror bin N/2 - m.
TComplex RealBin(const TDataVector& packed, std::size_t m);
// The same with exp(+2 pi i m/N) given, as RealBinTwiddle(N, m) makes it: for a caller that
// reads the same bins of every block.
TComplex RealBin(const TDataVector& packed, std::size_t m, TComplex w);
TComplex RealBinTwiddle(std::size_t n, std::size_t m);

// x with at most 3 significant digits and an SI prefix suffix (" M", " k", " ", " m", " \xB5",
// " n", " p"), e.g. 1234 -> "1.23 k", 2.2E-5 -> "22 \xB5". Latin-1; the separator is always '.'.
std::string EngNotation(long double x);
