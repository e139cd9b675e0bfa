/*
 * Turns a fit or the mechanical figures into rows ready for listing, and sums up the fit's quality
 * in one line. The values stay in SI units; whoever prints a row multiplies both value and
 * uncertainty by its scale.
 */
#include "engine/speaker_rows.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace speaker {

std::vector<Row> Rows(const FitResult& f) {
  std::vector<Row> v = {{"Re", "Ohm", f.re, 1}};
  // The power law replaces Le altogether, while the semi-inductance adds its two terms to it.
  if (f.coil != Coil::PowerLaw) v.push_back({"Le", "mH", f.le, 1e3L});
  if (f.coil == Coil::SemiInductance) {
    v.push_back({"L2", "mH", f.l2, 1e3L});
    v.push_back({"R2", "Ohm", f.r2, 1});
  }
  if (f.coil == Coil::PowerLaw) {
    v.push_back({"K", "Ohm s^n", f.k, 1});
    v.push_back({"n", "", f.n, 1});
  }
  for (const Row& r :
       {Row{"Fs", "Hz", f.fs, 1}, Row{"Qms", "", f.qms, 1}, Row{"Qes", "", f.qes, 1},
        Row{"Qts", "", f.qts, 1}, Row{"Zmax", "Ohm", f.zmax, 1}, Row{"EBP", "Hz", Ebp(f), 1}})
    v.push_back(r);
  return v;
}

std::vector<Row> Rows(const Mechanical& m) {
  // For example, 0.015 kg times 1e3 lists as 15 g, and 2000 N/m times 1e-3 as 2 N/mm.
  return {{"Mms", "g", m.mms, 1e3L}, {"Cms", "mm/N", m.cms, 1e3L}, {"Vas", "L", m.vas, 1e3L},
          {"BL", "T m", m.bl, 1},    {"Rms", "kg/s", m.rms, 1},    {"Kms", "N/mm", m.kms, 1e-3L},
          {"eta0", "%", m.eta0, 100}};
}

std::string ResidualText(const FitResult& f) {
  std::ostringstream o;
  o.imbue(std::locale::classic());
  o << std::setprecision(3) << CoilName(f.coil) << "; residual "
    << static_cast<double>(100 * f.rmsRelativeResidual) << " % rms";
  if (f.uncertaintiesKnown) o << ", chi2/dof " << static_cast<double>(f.chi2PerDof);
  o << " over " << f.points << " points";
  return o.str();
}

}  // namespace speaker
