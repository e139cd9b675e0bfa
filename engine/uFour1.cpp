/*
 * Takes a block of real samples to single spectral bins and prints values with SI prefixes, with
 * the complex arithmetic used in between. N samples go through four1 as N/2 complex points with
 * isign +1, and RealBin then separates a wanted bin from its mirror in that packed result. RealBin
 * leaves the packed vector unchanged, so many bins can be read from one transform. The functions
 * share no state.
 */
#include "engine/uFour1.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

namespace {

constexpr long double kTwoPi = 6.283185307179586477L;

bool IsZero(TComplex z) { return z.re == 0 && z.im == 0; }

}  // namespace

void four1(long double* data, int nn, int isign) {
  // Positions are 1-based as in the classic routine: v(1) is data[0].
  auto v = [data](int p) -> long double& { return data[p - 1]; };
  const int n = 2 * nn;

  // Bit-reversal reordering: j runs as the bit-reversed counterpart of i, and swapping just when j
  // > i exchanges each pair once instead of undoing it. With nn = 4, i = 3 meets j = 5, so points
  // 1 and 2 trade places while 0 and 3 stay.
  int j = 1;
  for (int i = 1; i < n; i += 2) {
    if (j > i) {
      std::swap(v(j), v(i));
      std::swap(v(j + 1), v(i + 1));
    }
    int m = n / 2;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }

  // mmax is the length, in values, of the sub-transforms already finished, starting at 2 for
  // single points. Each pass joins them in pairs, so nn = 4 takes passes at 2 and 4.
  int mmax = 2;
  while (n > mmax) {
    const int istep = 2 * mmax;
    const long double theta = kTwoPi / static_cast<long double>(isign * mmax);
    const long double wtemp = std::sin(0.5L * theta);
    // This is cos(theta) - 1, formed from the half-angle sine because subtracting 1 from a cosine
    // near 1 loses digits at small angles.
    const long double wpr = -2.0L * wtemp * wtemp;
    const long double wpi = std::sin(theta);
    long double wr = 1.0L;
    long double wi = 0.0L;
    for (int m = 1; m < mmax; m += 2) {
      for (int i = m; i <= n; i += istep) {
        const int k = i + mmax;
        const long double tempr = wr * v(k) - wi * v(k + 1);
        const long double tempi = wr * v(k + 1) + wi * v(k);
        // The k half is written first because it still needs the old values at i.
        v(k) = v(i) - tempr;
        v(k + 1) = v(i + 1) - tempi;
        v(i) += tempr;
        v(i + 1) += tempi;
      }
      const long double wold = wr;
      wr = wr * wpr - wi * wpi + wr;
      wi = wi * wpr + wold * wpi + wi;
    }
    mmax = istep;
  }
}

TComplex CLoad(const TDataVector& v, std::size_t k) { return {v[k], v[k + 1]}; }

long double CSqrAbs(TComplex z) { return z.re * z.re + z.im * z.im; }

TComplex CAdd(TComplex a, TComplex b) { return {a.re + b.re, a.im + b.im}; }

TComplex CSub(TComplex a, TComplex b) { return {a.re - b.re, a.im - b.im}; }

// Dividing through by the larger part of b keeps |r| at most 1 and avoids squaring the parts,
// which could overflow. For (1 + 2i) / (3 + 4i) the second branch has r = 0.75 and d = 6.25,
// giving 0.44 + 0.08i.
TComplex CDiv(TComplex a, TComplex b) {
  TComplex c;
  if (IsZero(a) || IsZero(b)) return c;
  if (std::fabs(b.re) >= std::fabs(b.im)) {
    const long double r = b.im / b.re;
    const long double d = r * b.im + b.re;
    c.re = (a.im * r + a.re) / d;
    c.im = (a.im - a.re * r) / d;
  } else {
    const long double r = b.re / b.im;
    const long double d = r * b.re + b.im;
    c.re = (a.re * r + a.im) / d;
    c.im = (a.im * r - a.re) / d;
  }
  return c;
}

TComplex CRecip(TComplex z) {
  TComplex c;
  if (IsZero(z)) return c;
  if (std::fabs(z.re) >= std::fabs(z.im)) {
    const long double r = z.im / z.re;
    const long double d = r * z.im + z.re;
    c.re = 1.0L / d;
    c.im = -r / d;
  } else {
    const long double r = z.re / z.im;
    const long double d = r * z.re + z.im;
    c.re = r / d;
    c.im = -1.0L / d;
  }
  return c;
}

TComplex CScale(TComplex z, long double x) { return {x * z.re, x * z.im}; }

TComplex CConj(TComplex z) { return {z.re, -z.im}; }

TComplex RealBinTwiddle(std::size_t n, std::size_t m) {
  const long double phi = kTwoPi * static_cast<long double>(m) / static_cast<long double>(n);
  return {std::cos(phi), std::sin(phi)};
}

TComplex RealBin(const TDataVector& packed, std::size_t m) {
  return RealBin(packed, m, RealBinTwiddle(packed.size(), m));
}

TComplex RealBin(const TDataVector& packed, std::size_t m, TComplex w) {
  // With Z the packed transform, E = (Z[m] + conj Z[h-m]) / 2 is the transform of the even
  // samples and O = (Z[m] - conj Z[h-m]) / 2i that of the odd ones; X[m] = E + exp(+2 pi i m/N) O.
  const std::size_t n = packed.size();
  // There are h packed points, and h must not be 0 because the indices are taken modulo h. Bins 0
  // and h both read Z[0] and differ in the twiddle alone, +1 against -1.
  const std::size_t h = n / 2;
  const TComplex z = CLoad(packed, 2 * (m % h));
  const TComplex mirror = CConj(CLoad(packed, 2 * ((h - m % h) % h)));
  const TComplex even = CScale(CAdd(z, mirror), 0.5L);
  const TComplex diff = CScale(CSub(z, mirror), 0.5L);
  const TComplex odd{diff.im, -diff.re};  // diff / i
  return CAdd(even, {w.re * odd.re - w.im * odd.im, w.re * odd.im + w.im * odd.re});
}

namespace {

// General format with 3 significant digits and no minimum exponent digits.
std::string General3(long double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x < 0 ? "-INF" : "INF";
  if (x == 0) return "0";

  // The C-locale stream rounds the binary value exactly: "d.dde+XX".
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << std::scientific << std::setprecision(2) << std::fabs(x);
  const std::string t = s.str();
  std::string digits{t[0], t[2], t[3]};
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const std::size_t epos = t.find('e');
  int exp10 = 0;
  for (std::size_t i = epos + 2; i < t.size(); ++i) exp10 = exp10 * 10 + (t[i] - '0');
  if (t[epos + 1] == '-') exp10 = -exp10;
  const int e = exp10 + 1;  // magnitude = 0.d1d2d3 x 10^e

  std::string out = x < 0 ? "-" : "";
  const int nd = static_cast<int>(digits.size());
  // Fixed notation covers magnitudes from 0.0001 to below 1000: 0.0456 has digits 456 and e = -1,
  // hence one zero after the point. Outside that range 1230 becomes 1.23E3.
  if (e >= -3 && e <= 3) {
    if (e <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-e), '0') + digits;
    } else {
      out += digits.substr(0, static_cast<std::size_t>(std::min(e, nd)));
      if (e > nd) out += std::string(static_cast<std::size_t>(e - nd), '0');
      if (nd > e) out += "." + digits.substr(static_cast<std::size_t>(e));
    }
  } else {
    out += digits.substr(0, 1);
    if (nd > 1) out += "." + digits.substr(1);
    out += "E" + std::string(e - 1 < 0 ? "-" : "");
    const int mag = std::abs(e - 1);
    std::ostringstream es;
    es.imbue(std::locale::classic());
    es << mag;
    out += es.str();
  }
  return out;
}

}  // namespace

std::string EngNotation(long double x) {
  const long double a = std::fabs(x);
  if (a > 1000 && a > 1000000) return General3(x * 1E-6L) + " M";
  if (a > 1000) return General3(x * 0.001L) + " k";
  if (a >= 1) return General3(x) + " ";
  if (a >= 0.001L) return General3(x * 1000) + " m";
  if (a >= 1E-6L) return General3(x * 1E6L) + " \xB5";
  if (a >= 1E-9L) return General3(x * 1E9L) + " n";
  return General3(x * 1E12L) + " p";
}
