// The model fit of a reading: weighted least squares over the in-range test frequencies, with
// each frequency's full 2x2 covariance, series models on Z and parallel models on Y = 1/Z.
// Every model is linear in its two parameters: the real part is p0 (Rs or G), the imaginary
// part p1 h(w) (L w, -S/w with S = 1/C, -G/w with G = 1/L, C w); R alone has p1 = 0.
#pragma once

#include <vector>

#include "engine/budget.h"
#include "engine/reading.h"

namespace reading::fit {

// What the budget adds to the scatter of each point: the terms independent from point to point
// (weights and propagation alike) and the correlated patterns (propagated, never weighted).
struct Extra {
  std::vector<budget::PointIn> points;  // parallel to the reading's points
  std::vector<budget::Pattern> patterns;
};

struct Result {
  bool ok = false;
  int params = 0;
  long double p[2] = {0, 0};
  long double cov[2][2] = {{0, 0}, {0, 0}};  // of the weights alone
  long double chi2 = 0;
  int dof = 0;
  // Per budget term the variance it gives p0 and p1 (the scatter's scaled by the reduced chi2
  // when that exceeds 1), their sum, and the effective degrees of freedom.
  long double term[budget::kTerms][2] = {};
  long double total[2] = {0, 0};
  long double nu[2] = {0, 0};
  long double birge = 1;  // the reduced chi2 when above 1, else 1
};

struct Choice {
  Model model = Model::None;
  Result result;
  bool uncertain = false;  // some frequency had no covariance: the uncertainties are unknown
};

// The model for the choice: among the two-parameter models whose L or C is significantly
// positive the best fit, a parallel one only when its resistance is significant and it fits
// clearly better than the series one; R alone when no reactive part is significant.
// Significance is judged against the total uncertainty.
Choice ChooseModel(const std::vector<BinInput>& bins, const std::vector<Point>& points,
                   ModelChoice choice, const Extra& extra = {});

// 1/x (Rp from G, Q from D) as a quantity: a lower bound when x is within its expanded
// uncertainty of 0 (or below it).
Quantity InverseQuantity(const std::string& name, const std::string& unit, Value x);

// The reading's main and secondary values, chi2, dof and budget from the choice.
void Describe(const Choice& choice, Reading& reading);

}  // namespace reading::fit
