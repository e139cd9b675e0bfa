#include "tools/cli/cli_curve_results.h"

#include <cmath>
#include <cstdio>

#include "tools/cli/cli_results.h"

namespace {

std::string Num(long double v) { return NumberText(static_cast<double>(v)); }

// A JSON number, or null for what JSON cannot hold.
std::string JsonNum(long double v) { return std::isfinite(v) ? Num(v) : "null"; }

void TextPoints(std::ostream& Out, const curve::Curve& Points) {
  char Line[160];
  std::snprintf(Line, sizeof Line, "  %12s %13s %13s %13s %10s %11s %11s %s\n", "f/Hz",
                "Re(Zx)/Ohm", "Im(Zx)/Ohm", "|Zx|/Ohm", "phase/deg", "u(Re)/Ohm", "u(Im)/Ohm",
                "range");
  Out << Line;
  for (const curve::Point& P : Points) {
    std::snprintf(Line, sizeof Line, "  %12s %13s %13s %13s %10s %11s %11s %s\n", Num(P.f).c_str(),
                  Num(P.z.real()).c_str(), Num(P.z.imag()).c_str(), Num(std::abs(P.z)).c_str(),
                  Num(curve::PhaseDegrees(P.z)).c_str(), Num(P.uRe).c_str(), Num(P.uIm).c_str(),
                  P.inRange ? "in" : "out");
    Out << Line;
  }
}

void TextPeaks(std::ostream& Out, const curve::Curve& Points) {
  const std::vector<curve::Peak> Peaks = curve::Peaks(Points);
  if (Peaks.empty()) Out << "  no resonance peak\n";
  for (const curve::Peak& P : Peaks)
    Out << "  peak at " << Num(P.f) << " Hz, |Zx| " << (P.atLeast ? ">= " : "") << Num(P.magnitude)
        << " Ohm\n";
}

std::string JsonPoints(const curve::Curve& Points) {
  std::string S = "[";
  for (std::size_t i = 0; i < Points.size(); ++i) {
    const curve::Point& P = Points[i];
    S += (i ? "," : "");
    S += "{\"frequency_hz\":" + JsonNum(P.f) + ",\"re_ohm\":" + JsonNum(P.z.real()) +
         ",\"im_ohm\":" + JsonNum(P.z.imag()) + ",\"abs_ohm\":" + JsonNum(std::abs(P.z)) +
         ",\"phase_deg\":" + JsonNum(curve::PhaseDegrees(P.z)) + ",\"u_re_ohm\":" + JsonNum(P.uRe) +
         ",\"u_im_ohm\":" + JsonNum(P.uIm) + ",\"in_range\":" + (P.inRange ? "true" : "false") +
         "}";
  }
  return S + "]";
}

std::string JsonPeaks(const curve::Curve& Points) {
  std::string S = "[";
  const std::vector<curve::Peak> Peaks = curve::Peaks(Points);
  for (std::size_t i = 0; i < Peaks.size(); ++i)
    S += std::string(i ? "," : "") + "{\"frequency_hz\":" + JsonNum(Peaks[i].f) +
         ",\"abs_ohm\":" + JsonNum(Peaks[i].magnitude) +
         ",\"at_least\":" + (Peaks[i].atLeast ? "true" : "false") + "}";
  return S + "]";
}

std::string JsonWindow(const TCurveWindow& W) {
  return "\"window\":" + std::to_string(W.Index) + "," + DevicesJson(W.Devices) +
         ",\"blocks\":" + std::to_string(W.Blocks) + ",\"resolution\":\"1/" +
         std::to_string(W.PerOctave) + "\",\"crest_factor\":" + JsonNum(W.CrestFactor) +
         ",\"points\":" + JsonPoints(W.Points) + ",\"peaks\":" + JsonPeaks(W.Points);
}

struct TNamed {
  const char* Name;
  const char* Unit;
  speaker::Value Value;
  long double Scale;  // to the printed unit
};

std::vector<TNamed> Parameters(const speaker::FitResult& F) {
  return {{"Re", "Ohm", F.re, 1},    {"Le", "mH", F.le, 1e3L}, {"Fs", "Hz", F.fs, 1},
          {"Qms", "", F.qms, 1},     {"Qes", "", F.qes, 1},    {"Qts", "", F.qts, 1},
          {"Zmax", "Ohm", F.zmax, 1}};
}

std::vector<TNamed> Mechanicals(const speaker::Mechanical& M) {
  return {{"Mms", "g", M.mms, 1e3L},
          {"Cms", "mm/N", M.cms, 1e3L},
          {"Vas", "L", M.vas, 1e3L},
          {"BL", "T m", M.bl, 1}};
}

void TextNamed(std::ostream& Out, const std::vector<TNamed>& Values, bool ReEstimated) {
  for (const TNamed& N : Values) {
    Out << "  " << N.Name << " = " << Num(N.Value.value * N.Scale);
    if (N.Value.uncertainty > 0) Out << " +- " << Num(N.Value.uncertainty * N.Scale);
    if (*N.Unit) Out << ' ' << N.Unit;
    if (ReEstimated && std::string(N.Name) == "Re") Out << " (estimated: fitted to the curve)";
    Out << "\n";
  }
}

std::string JsonNamed(const std::vector<TNamed>& Values, bool ReEstimated) {
  std::string S = "{";
  for (std::size_t i = 0; i < Values.size(); ++i) {
    const TNamed& N = Values[i];
    S += std::string(i ? "," : "") + "\"" + N.Name +
         "\":{\"value\":" + JsonNum(N.Value.value * N.Scale) +
         ",\"u\":" + JsonNum(N.Value.uncertainty * N.Scale) + ",\"unit\":\"" + N.Unit + "\"";
    if (std::string(N.Name) == "Re")
      S += std::string(",\"estimated\":") + (ReEstimated ? "true" : "false");
    S += "}";
  }
  return S + "}";
}

void CsvNamed(std::ostream& Out, const std::string& Run, const std::vector<TNamed>& Values) {
  for (const TNamed& N : Values)
    Out << '"' << Run << "\"," << N.Name << ',' << Num(N.Value.value * N.Scale) << ','
        << Num(N.Value.uncertainty * N.Scale) << ',' << N.Unit << "\n";
}

std::string ClassicJson(const speaker::ThreePoint& T) {
  if (!T.valid) return "null";
  return "{\"re_ohm\":" + JsonNum(T.re) + ",\"fs_hz\":" + JsonNum(T.fs) +
         ",\"zmax_ohm\":" + JsonNum(T.zmax) + ",\"f1_hz\":" + JsonNum(T.f1) +
         ",\"f2_hz\":" + JsonNum(T.f2) + ",\"qms\":" + JsonNum(T.qms) +
         ",\"qes\":" + JsonNum(T.qes) + ",\"qts\":" + JsonNum(T.qts) + "}";
}

void TextRun(std::ostream& Out, const TSpeakerRun& R) {
  Out << "Curve, " << R.Name << " (" << R.Curve.Blocks << " blocks, 1/" << R.Curve.PerOctave
      << " octave):\n";
  TextPoints(Out, R.Curve.Points);
  TextPeaks(Out, R.Curve.Points);
  if (!R.Fit.ok) {
    Out << "  no loudspeaker parameters: " << R.Fit.error << "\n";
    return;
  }
  Out << "Parameters, " << R.Name << " (least squares over the curve, standard uncertainties):\n";
  TextNamed(Out, Parameters(R.Fit), !R.Fit.reGiven);
  const speaker::ThreePoint& T = R.Fit.classic;
  if (T.valid)
    Out << "  three-point: Fs = " << Num(T.fs) << " Hz, Zmax = " << Num(T.zmax)
        << " Ohm, f1 = " << Num(T.f1) << " Hz, f2 = " << Num(T.f2) << " Hz, Qms = " << Num(T.qms)
        << ", Qes = " << Num(T.qes) << ", Qts = " << Num(T.qts) << "\n";
}

}  // namespace

void WriteCurveWindow(std::ostream& Out, TOutputFormat Format, const TCurveWindow& W) {
  switch (Format) {
    case TOutputFormat::Text:
      Out << "Curve " << W.Index << " (" << W.Blocks << " blocks, 1/" << W.PerOctave
          << " octave, crest factor " << Num(W.CrestFactor) << "):\n";
      TextPoints(Out, W.Points);
      TextPeaks(Out, W.Points);
      break;
    case TOutputFormat::Csv: {
      const std::string Csv = curve::CsvText(W.Points);
      const std::size_t Header = Csv.find('\n') + 1;
      if (W.Index == 1)
        Out << "window," << Csv.substr(0, Header - 1) << "," << kDevicesCsvHeader << "\n";
      const std::string Devices = DevicesCsvFields(W.Devices);
      for (std::size_t From = Header; From < Csv.size();) {
        const std::size_t To = Csv.find('\n', From) + 1;
        Out << W.Index << ',' << Csv.substr(From, To - From - 1) << ',' << Devices << "\n";
        From = To;
      }
      break;
    }
    case TOutputFormat::Json: Out << "{" << JsonWindow(W) << "}\n"; break;
  }
  Out.flush();
}

void WriteSpeaker(std::ostream& Out, TOutputFormat Format, const std::vector<TSpeakerRun>& Runs,
                  const speaker::Mechanical* M) {
  switch (Format) {
    case TOutputFormat::Text:
      for (const TSpeakerRun& R : Runs) TextRun(Out, R);
      if (M && M->ok) {
        Out << "Mechanical parameters (from the two runs):\n";
        TextNamed(Out, Mechanicals(*M), false);
      } else if (M) {
        Out << "No mechanical parameters: " << M->error << "\n";
      }
      break;
    case TOutputFormat::Csv:
      Out << "run,quantity,value,uncertainty,unit\n";
      for (const TSpeakerRun& R : Runs)
        if (R.Fit.ok) CsvNamed(Out, R.Name, Parameters(R.Fit));
      if (M && M->ok) CsvNamed(Out, "mechanical", Mechanicals(*M));
      break;
    case TOutputFormat::Json: {
      Out << "{\"runs\":[";
      for (std::size_t i = 0; i < Runs.size(); ++i) {
        const TSpeakerRun& R = Runs[i];
        Out << (i ? "," : "") << "{\"run\":\"" << R.Name << "\"," << JsonWindow(R.Curve)
            << ",\"parameters\":"
            << (R.Fit.ok ? JsonNamed(Parameters(R.Fit), !R.Fit.reGiven) : std::string("null"))
            << ",\"three_point\":" << ClassicJson(R.Fit.classic)
            << ",\"error\":" << (R.Fit.ok ? std::string("null") : "\"" + R.Fit.error + "\"") << "}";
      }
      Out << "],\"mechanical\":"
          << (M && M->ok ? JsonNamed(Mechanicals(*M), false) : std::string("null")) << "}\n";
      break;
    }
  }
  Out.flush();
}
