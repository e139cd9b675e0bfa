/*
 * Packs even samples as real parts and odd samples as imaginary parts of n/2 complex values,
 * transforms those in place, and uses conjugate symmetry to separate the two halves. Forward
 * packs, transforms, then splits; Inverse merges, transforms, then unpacks, so a round trip
 * multiplies the signal by n. Both directions overwrite the plan's one work buffer, so a plan must
 * not be used concurrently.
 */
#include "engine/real_fft.h"

#include <memory>
#include <utility>

namespace fft {

template <typename T>
RealPlan<T>::RealPlan(std::size_t n)
    : n_(n), m_(n / 2), roots_(n / 2), reversed_(n / 2), work_(n / 2) {
  constexpr long double kTwoPi = 6.283185307179586477L;
  for (std::size_t k = 0; k < m_; ++k) {
    // Each root comes from its own angle, so rounding errors do not build up along the table.
    const std::complex<long double> w = std::polar(1.0L, -kTwoPi * k / static_cast<long double>(n));
    roots_[k] = Complex(static_cast<T>(w.real()), static_cast<T>(w.imag()));
  }
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < m_) ++bits;
  for (std::size_t i = 0; i < m_; ++i) {
    std::size_t r = 0;
    // Mirrors the low bits of i: for n = 16, m_ is 8 and bits 3, so i = 3 (011) gives 6 (110).
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[i] = r;
  }
}

// Iterative radix 2 on m points; the roots of m points are every second root of n.
template <typename T>
void RealPlan<T>::Transform(int sign) {
  // Swapping only when i is the smaller index keeps a pair from being swapped back.
  for (std::size_t i = 0; i < m_; ++i)
    if (i < reversed_[i]) std::swap(work_[i], work_[reversed_[i]]);
  for (std::size_t half = 1; half < m_; half *= 2) {
    const std::size_t stride = n_ / (2 * half);  // into roots_, which step 2 pi / n
    for (std::size_t start = 0; start < m_; start += 2 * half) {
      Complex* a = &work_[start];
      Complex* b = a + half;
      for (std::size_t j = 0; j < half; ++j) {
        const Complex w = roots_[j * stride];
        const T wr = w.real(), wi = sign < 0 ? w.imag() : -w.imag();
        const T br = b[j].real(), bi = b[j].imag();
        const Complex t(br * wr - bi * wi, br * wi + bi * wr);
        // b[j] goes first because it needs a[j] before the update.
        b[j] = a[j] - t;
        a[j] += t;
      }
    }
  }
}

template <typename T>
void RealPlan<T>::Forward(const T* x, Complex* spectrum) {
  for (std::size_t j = 0; j < m_; ++j) work_[j] = Complex(x[2 * j], x[2 * j + 1]);
  Transform(-1);
  // Even and odd samples' transforms from the packed one, then one butterfly of size n.
  const T half = static_cast<T>(0.5);
  for (std::size_t k = 0; k <= m_ / 2; ++k) {
    // The modulo wraps index m_ to 0, so k = 0 yields both spectrum[0] and spectrum[m_].
    const Complex zk = work_[k % m_], zm = std::conj(work_[(m_ - k) % m_]);
    const Complex even = (zk + zm) * half;
    const Complex odd = Complex(0, -half) * (zk - zm);
    const Complex t = roots_[k] * odd;
    spectrum[k] = even + t;
    spectrum[m_ - k] = std::conj(even - t);
  }
}

template <typename T>
void RealPlan<T>::Inverse(const Complex* spectrum, T* x) {
  // The transforms of the even and of the odd samples, packed as one of m points.
  for (std::size_t k = 0; k <= m_ / 2; ++k) {
    const Complex a = k == 0 ? Complex(spectrum[0].real(), 0) : spectrum[k];
    const Complex b = k == 0 ? Complex(spectrum[m_].real(), 0) : spectrum[m_ - k];
    const Complex bc = std::conj(b);
    const Complex even = a + bc;
    const Complex odd = (a - bc) * std::conj(roots_[k]);
    work_[k] = even + Complex(0, 1) * odd;
    // At k = 0 the partner m_ lies outside work_; at m_ / 2 it is k itself, already written.
    if (k != 0 && k != m_ - k) {
      const Complex ac = std::conj(a);
      const Complex even2 = b + ac;
      const Complex odd2 = (b - ac) * std::conj(roots_[m_ - k]);
      work_[m_ - k] = even2 + Complex(0, 1) * odd2;
    }
  }
  Transform(+1);
  for (std::size_t j = 0; j < m_; ++j) {
    x[2 * j] = work_[j].real();
    x[2 * j + 1] = work_[j].imag();
  }
}

template <typename T>
RealPlan<T>& PlanFor(std::size_t n) {
  thread_local std::unique_ptr<RealPlan<T>> plan;
  // Asking for another size destroys the thread's previous plan, so references to it dangle.
  if (!plan || plan->Size() != n) plan = std::make_unique<RealPlan<T>>(n);
  return *plan;
}

template class RealPlan<double>;
template class RealPlan<long double>;
template RealPlan<double>& PlanFor<double>(std::size_t);
template RealPlan<long double>& PlanFor<long double>(std::size_t);

}  // namespace fft
