/*
 * Writes curves, fits and mechanical figures as text, CSV or JSON. WriteCurveWindow prints one
 * window at a time, WriteSpeaker one report over the finished runs; each switches on the format
 * and puts the output together from the helpers above it. The JSON is built by hand from string
 * pieces: some helpers return a complete object or array, others bare members that the caller must
 * wrap in braces. Both writers flush at the end, so a program reading from a pipe gets each result
 * without waiting for a full buffer.
 */
#include "tools/cli/cli_curve_results.h"

#include <cmath>
#include <cstdio>

#include "engine/speaker_rows.h"
#include "tools/cli/cli_results.h"

namespace {

std::string Num(long double v) { return NumberText(static_cast<double>(v)); }

// A JSON number, or null for what JSON cannot hold.
std::string JsonNum(long double v) { return std::isfinite(v) ? Num(v) : "null"; }

void TextPoints(std::ostream& Out, const curve::Curve& Points) {
  // The columns take 92 characters before the range word, so the line fits with room to spare.
  // Header and rows use the same widths; a change to one format string needs the same change in
  // the other.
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
  for (const curve::Peak& P : Peaks) {
    // With atLeast set the magnitude is only a lower bound, so it is marked ">=" and the separate
    // maximum is left out.
    Out << "  peak: zero reactance at " << Num(P.f) << " Hz, |Zx| " << (P.atLeast ? ">= " : "")
        << Num(P.magnitude) << " Ohm";
    if (!P.atLeast)
      Out << "; |Zx| maximum " << Num(P.magnitudeMax) << " Ohm at " << Num(P.fMax) << " Hz";
    Out << "\n";
  }
}

std::string JsonPoints(const curve::Curve& Points) {
  std::string S = "[";
  for (std::size_t i = 0; i < Points.size(); ++i) {
    const curve::Point& P = Points[i];
    // The comma goes in front of every element but the first, so an empty curve still gives a
    // valid "[]".
    S += (i ? "," : "");
    S += "{\"frequency_hz\":" + JsonNum(P.f) + ",\"re_ohm\":" + JsonNum(P.z.real()) +
         ",\"im_ohm\":" + JsonNum(P.z.imag()) + ",\"abs_ohm\":" + JsonNum(std::abs(P.z)) +
         ",\"phase_deg\":" + JsonNum(curve::PhaseDegrees(P.z)) + ",\"u_re_ohm\":" + JsonNum(P.uRe) +
         ",\"u_im_ohm\":" + JsonNum(P.uIm) + ",\"in_range\":" + (P.inRange ? "true" : "false") +
         "}";
  }
  return S + "]";
}

// Unlike the text output, this writes the maximum even for a peak that is only a lower bound; a
// reader has to look at "at_least" before using it.
std::string JsonPeaks(const curve::Curve& Points) {
  std::string S = "[";
  const std::vector<curve::Peak> Peaks = curve::Peaks(Points);
  for (std::size_t i = 0; i < Peaks.size(); ++i)
    S += std::string(i ? "," : "") + "{\"frequency_hz\":" + JsonNum(Peaks[i].f) +
         ",\"abs_ohm\":" + JsonNum(Peaks[i].magnitude) +
         ",\"max_frequency_hz\":" + JsonNum(Peaks[i].fMax) +
         ",\"max_abs_ohm\":" + JsonNum(Peaks[i].magnitudeMax) +
         ",\"at_least\":" + (Peaks[i].atLeast ? "true" : "false") + "}";
  return S + "]";
}

// A count that is 0 when not known (a saved curve).
std::string JsonCount(std::uint32_t N) { return N ? std::to_string(N) : "null"; }

// Returns members without braces: WriteCurveWindow wraps them alone, WriteSpeaker places them
// behind the run's name. A rate of 0 marks a curve whose stimulus is not known, and then the crest
// factor is null like the period and the rate.
std::string JsonWindow(const TCurveWindow& W) {
  return "\"window\":" + std::to_string(W.Index) + "," + DevicesJson(W.Devices) +
         ",\"blocks\":" + std::to_string(W.Blocks) + ",\"resolution\":\"1/" +
         std::to_string(W.PerOctave) + "\",\"tones\":" + std::to_string(W.Points.size()) +
         ",\"period_frames\":" + JsonCount(W.PeriodFrames) + ",\"rate_hz\":" + JsonCount(W.RateHz) +
         ",\"crest_factor\":" + (W.RateHz ? JsonNum(W.CrestFactor) : "null") +
         ",\"points\":" + JsonPoints(W.Points) + ",\"peaks\":" + JsonPeaks(W.Points);
}

using TNamed = speaker::Row;

// Names, units, scales and order come from speaker::Rows, so the three formats list the same
// quantities; a new quantity belongs there.
std::vector<TNamed> Parameters(const speaker::FitResult& F) { return speaker::Rows(F); }

void TextResidual(std::ostream& Out, const speaker::FitResult& F) {
  Out << "  coil model " << speaker::ResidualText(F) << "\n";
  if (F.unexplained) Out << "  warning: " << F.warning << "\n";
}

// Bare members again, to follow "parameters" in the run's object. Chi-square means something only
// against known uncertainties and is null without them. The warning goes between the quotes as it
// is, so its text must stay free of quotes and backslashes.
std::string JsonResidual(const speaker::FitResult& F) {
  return std::string("\"coil\":\"") + speaker::CoilKey(F.coil) +
         "\",\"residual\":{\"rms_relative\":" + JsonNum(F.rmsRelativeResidual) +
         ",\"chi2_per_dof\":" + (F.uncertaintiesKnown ? JsonNum(F.chi2PerDof) : "null") +
         ",\"points\":" + std::to_string(F.points) +
         ",\"explained\":" + (F.unexplained ? "false" : "true") +
         "},\"warning\":" + (F.unexplained ? "\"" + F.warning + "\"" : std::string("null"));
}

std::vector<TNamed> Mechanicals(const speaker::Mechanical& M) { return speaker::Rows(M); }

// The air and Sd that Vas and eta0 were computed for.
std::string AirText(const speaker::Mechanical& M) {
  // The area is held in m^2 and printed in cm^2: 0.0129 * 1e4 = 129.
  return Num(M.air.celsius) + " C, " + Num(M.air.hectopascal) + " hPa (density " +
         Num(M.air.Density()) + " kg/m^3, sound " + Num(M.air.SoundSpeed()) + " m/s), Sd " +
         Num(M.sd * 1e4L) + " cm^2";
}

// Closes the "air" object itself and then adds "sd_cm2" beside it, so the result is two members
// for the caller's object.
std::string AirJson(const speaker::Mechanical& M) {
  return "\"air\":{\"temperature_c\":" + JsonNum(M.air.celsius) +
         ",\"pressure_hpa\":" + JsonNum(M.air.hectopascal) +
         ",\"density_kg_m3\":" + JsonNum(M.air.Density()) +
         ",\"sound_speed_m_s\":" + JsonNum(M.air.SoundSpeed()) +
         "},\"sd_cm2\":" + JsonNum(M.sd * 1e4L);
}

std::string SetupText(const TCurveWindow& W) {
  std::string S = std::to_string(W.Points.size()) + " tones";
  // A saved curve has no rate, and its period and crest factor would be just as meaningless, so
  // only the tone count remains.
  if (W.RateHz)
    S += ", period " + std::to_string(W.PeriodFrames) + " frames at " + std::to_string(W.RateHz) +
         " Hz, crest factor " + Num(W.CrestFactor);
  return S;
}

// Value and uncertainty are multiplied by the same scale to reach the printed unit: 0.00035 with a
// scale of 1000 prints as 0.35. An uncertainty of 0 is left out rather than shown as "+- 0", and
// an empty unit adds no trailing space.
void TextNamed(std::ostream& Out, const std::vector<TNamed>& Values, bool ReEstimated) {
  for (const TNamed& N : Values) {
    Out << "  " << N.name << " = " << Num(N.value.value * N.scale);
    if (N.value.uncertainty > 0) Out << " +- " << Num(N.value.uncertainty * N.scale);
    if (*N.unit) Out << ' ' << N.unit;
    if (ReEstimated && std::string(N.name) == "Re") Out << " (estimated: fitted to the curve)";
    Out << "\n";
  }
}

// The row names become the keys, so they must differ within one list. The uncertainty is written
// even when it is 0, unlike in the text, and "estimated" appears on Re alone.
std::string JsonNamed(const std::vector<TNamed>& Values, bool ReEstimated) {
  std::string S = "{";
  for (std::size_t i = 0; i < Values.size(); ++i) {
    const TNamed& N = Values[i];
    S += std::string(i ? "," : "") + "\"" + N.name +
         "\":{\"value\":" + JsonNum(N.value.value * N.scale) +
         ",\"u\":" + JsonNum(N.value.uncertainty * N.scale) + ",\"unit\":\"" + N.unit + "\"";
    if (std::string(N.name) == "Re")
      S += std::string(",\"estimated\":") + (ReEstimated ? "true" : "false");
    S += "}";
  }
  return S + "}";
}

// Writes the five columns of the header in WriteSpeaker: run, quantity, value, uncertainty and
// unit.
void CsvNamed(std::ostream& Out, const std::string& Run, const std::vector<TNamed>& Values) {
  for (const TNamed& N : Values)
    Out << '"' << Run << "\"," << N.name << ',' << Num(N.value.value * N.scale) << ','
        << Num(N.value.uncertainty * N.scale) << ',' << N.unit << "\n";
}

std::string MechanicalJson(const speaker::Mechanical& M) {
  std::string S = JsonNamed(Mechanicals(M), false);
  // Takes off the closing brace of JsonNamed so that the air members can join the same object,
  // which is closed again below. This needs at least one row; otherwise the comma would directly
  // follow the opening brace.
  S.pop_back();
  return S + "," + AirJson(M) + "}";
}

// WriteSpeaker calls this for failed fits too, so the three-point result's own flag decides
// between the object and null.
std::string ClassicJson(const speaker::ThreePoint& T) {
  if (!T.valid) return "null";
  return "{\"re_ohm\":" + JsonNum(T.re) + ",\"fs_hz\":" + JsonNum(T.fs) +
         ",\"zmax_ohm\":" + JsonNum(T.zmax) + ",\"f1_hz\":" + JsonNum(T.f1) +
         ",\"f2_hz\":" + JsonNum(T.f2) + ",\"qms\":" + JsonNum(T.qms) +
         ",\"qes\":" + JsonNum(T.qes) + ",\"qts\":" + JsonNum(T.qts) + "}";
}

void TextRun(std::ostream& Out, const TSpeakerRun& R) {
  Out << "Curve, " << R.Name << " (" << R.Curve.Blocks << " blocks, 1/" << R.Curve.PerOctave
      << " octave, " << SetupText(R.Curve) << "):\n";
  TextPoints(Out, R.Curve.Points);
  TextPeaks(Out, R.Curve.Points);
  // The points and peaks are already out here, so a failed fit still leaves the measured data in
  // the report.
  if (!R.Fit.ok) {
    Out << "  no loudspeaker parameters: " << R.Fit.error << "\n";
    return;
  }
  Out << "Parameters, " << R.Name << " (least squares over the curve, standard uncertainties):\n";
  // Re counts as estimated when the user gave none and the fit had to find it.
  TextNamed(Out, Parameters(R.Fit), !R.Fit.reGiven);
  TextResidual(Out, R.Fit);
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
      Out << "Curve " << W.Index << " (" << W.Blocks << " blocks, 1/" << W.PerOctave << " octave, "
          << SetupText(W) << "):\n";
      TextPoints(Out, W.Points);
      TextPeaks(Out, W.Points);
      break;
    case TOutputFormat::Csv: {
      const std::string Csv = curve::CsvText(W.Points);
      // Offset of the first data row. If the header line is 20 characters long, its newline sits
      // at 20 and the rows start at 21; the substr below then takes the 20 characters without the
      // newline.
      const std::size_t Header = Csv.find('\n') + 1;
      // The set-up rides on every row, so that each stands alone.
      const std::string Setup = "," + std::to_string(W.Points.size()) + "," +
                                std::to_string(W.PeriodFrames) + "," + std::to_string(W.RateHz) +
                                "," + Num(W.CrestFactor) + "," + DevicesCsvFields(W.Devices) + "\n";
      // Only the first window writes the column names, so a session of many windows forms a single
      // table. Their order must follow that of Setup.
      if (W.Index == 1)
        Out << "window," << Csv.substr(0, Header - 1)
            << ",tones,period_frames,rate_hz,crest_factor," << kDevicesCsvHeader << "\n";
      for (std::size_t From = Header; From < Csv.size();) {
        // To is the start of the next row, which relies on every row ending in a newline. The - 1
        // strips that newline, because Setup follows on the same line and brings its own.
        const std::size_t To = Csv.find('\n', From) + 1;
        Out << W.Index << ',' << Csv.substr(From, To - From - 1) << Setup;
        From = To;
      }
      break;
    }
    case TOutputFormat::Json: Out << "{" << JsonWindow(W) << "}\n"; break;
  }
  Out.flush();
}

// M is null when there was a single run, and has ok false when the figures could not be computed.
// Text then prints the reason, CSV leaves the mechanical rows out and JSON writes null.
void WriteSpeaker(std::ostream& Out, TOutputFormat Format, const std::vector<TSpeakerRun>& Runs,
                  const speaker::Mechanical* M) {
  switch (Format) {
    case TOutputFormat::Text:
      for (const TSpeakerRun& R : Runs) TextRun(Out, R);
      if (M && M->ok) {
        Out << "Mechanical parameters (from the two runs):\n";
        TextNamed(Out, Mechanicals(*M), false);
        Out << "  air: " << AirText(*M) << "\n";
      } else if (M) {
        Out << "No mechanical parameters: " << M->error << "\n";
      }
      break;
    case TOutputFormat::Csv:
      Out << "run,quantity,value,uncertainty,unit\n";
      for (const TSpeakerRun& R : Runs) {
        // A run without a fit adds no rows at all, not even its tone count.
        if (!R.Fit.ok) continue;
        CsvNamed(Out, R.Name, Parameters(R.Fit));
        // Rows without an uncertainty or a unit keep the empty fields, so each row still has five
        // columns, as in "free air",tones,80,, for 80 tones.
        Out << '"' << R.Name << "\",tones," << R.Curve.Points.size() << ",,\n";
        if (R.Curve.RateHz)
          Out << '"' << R.Name << "\",period_frames," << R.Curve.PeriodFrames << ",,\n"
              << '"' << R.Name << "\",rate_hz," << R.Curve.RateHz << ",,Hz\n"
              << '"' << R.Name << "\",crest_factor," << Num(R.Curve.CrestFactor) << ",,\n";
        Out << '"' << R.Name << "\",residual_rms," << Num(R.Fit.rmsRelativeResidual) << ",,\n";
        if (R.Fit.uncertaintiesKnown)
          Out << '"' << R.Name << "\",chi2_per_dof," << Num(R.Fit.chi2PerDof) << ",,\n";
      }
      if (M && M->ok) {
        CsvNamed(Out, "mechanical", Mechanicals(*M));
        Out << "\"mechanical\",air_temperature," << Num(M->air.celsius) << ",,C\n"
            << "\"mechanical\",air_pressure," << Num(M->air.hectopascal) << ",,hPa\n"
            << "\"mechanical\",Sd," << Num(M->sd * 1e4L) << ",,cm2\n";
      }
      break;
    case TOutputFormat::Json: {
      Out << "{\"runs\":[";
      for (std::size_t i = 0; i < Runs.size(); ++i) {
        // JSON keeps a run whose fit failed: its curve is written, "parameters" is null, the coil
        // and residual members are absent and "error" holds the reason.
        const TSpeakerRun& R = Runs[i];
        Out << (i ? "," : "") << "{\"run\":\"" << R.Name << "\"," << JsonWindow(R.Curve)
            << ",\"parameters\":"
            << (R.Fit.ok ? JsonNamed(Parameters(R.Fit), !R.Fit.reGiven) : std::string("null"))
            << (R.Fit.ok ? "," + JsonResidual(R.Fit) : std::string())
            << ",\"three_point\":" << ClassicJson(R.Fit.classic)
            << ",\"error\":" << (R.Fit.ok ? std::string("null") : "\"" + R.Fit.error + "\"") << "}";
      }
      Out << "],\"mechanical\":" << (M && M->ok ? MechanicalJson(*M) : std::string("null"))
          << "}\n";
      break;
    }
  }
  Out.flush();
}
