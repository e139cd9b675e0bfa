// The transform of a real period: n real points (n a power of two, at least 4) through one
// complex transform of n/2 points and a split, with the twiddles tabled once per plan (computed
// in long double). Half the work of a complex transform of the real signal, and none of the
// trigonometric recurrence per call. Namespaced module in the style of engine/circuit.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace fft {

template <typename T>
class RealPlan {
 public:
  using Complex = std::complex<T>;
  explicit RealPlan(std::size_t n);
  std::size_t Size() const { return n_; }

  // spectrum[k] = sum_j x[j] exp(-2 pi i j k / n) for k = 0 .. n/2 (n/2 + 1 values).
  void Forward(const T* x, Complex* spectrum);
  // x[j] = sum_k Y[k] exp(+2 pi i j k / n) over the whole spectrum, whose upper half mirrors the
  // given n/2 + 1 values (conjugated); the imaginary parts of Y[0] and Y[n/2] are ignored. No
  // normalisation.
  void Inverse(const Complex* spectrum, T* x);

 private:
  // In place on work_, the exponent's sign as given.
  void Transform(int sign);

  std::size_t n_, m_;
  std::vector<Complex> roots_;  // exp(-2 pi i k / n), k < n/2
  std::vector<std::size_t> reversed_;
  std::vector<Complex> work_;
};

extern template class RealPlan<double>;
extern template class RealPlan<long double>;

// A plan of this size for the calling thread, kept until a plan of another size is asked for.
template <typename T>
RealPlan<T>& PlanFor(std::size_t n);

}  // namespace fft
