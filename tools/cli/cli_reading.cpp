/*
 * Turns a finished reading into one text line, a JSON object or CSV columns. Texts held by the
 * reading are Latin-1 and become UTF-8 on output, through JsonString, CsvField or Latin1ToUtf8, so
 * they must not be converted beforehand. The JSON is nested from small helpers that print null for
 * what is absent, while the CSV keeps a fixed number of columns and leaves such fields empty.
 * Header and fields are built separately and must keep the same column order.
 */
#include "tools/cli/cli_reading.h"

#include <cmath>

#include "engine/prefix.h"
#include "engine/uNumText.h"

#include "tools/cli/cli_results.h"

namespace {

std::string Number(long double Value) {
  return std::isfinite(Value) ? NumberText(static_cast<double>(Value)) : std::string("null");
}

std::string Field(long double Value) {
  return std::isfinite(Value) ? NumberText(static_cast<double>(Value)) : std::string();
}

// These strings are the "kind" values in the JSON, so renaming one changes the output format. A
// status without a case gets an empty kind.
const char* StatusName(reading::Status Kind) {
  switch (Kind) {
    case reading::Status::NotCalibrated: return "not_calibrated";
    case reading::Status::Open: return "open";
    case reading::Status::Short: return "short";
    case reading::Status::NoSignal: return "no_signal";
    case reading::Status::OutOfRange: return "out_of_range";
    case reading::Status::NegativeResistance: return "negative_resistance";
    case reading::Status::NoUncertainty: return "no_uncertainty";
    case reading::Status::InputLoading: return "input_loading";
  }
  return "";
}

// An absent quantity is null as a whole; a present one stays an object, with null only for a
// number that is not finite.
std::string QuantityJson(const reading::Quantity& Q) {
  if (!Q.present) return "null";
  return "{\"name\":" + JsonString(Q.name) + ",\"value\":" + Number(Q.value.value) +
         ",\"u\":" + Number(Q.value.u) + ",\"unit\":" + JsonString(Q.unit) +
         ",\"lower_bound\":" + (Q.lowerBound ? "true" : "false") + "}";
}

std::string PointJson(const reading::Point& P) {
  const auto Pair = [](const char* Name, const reading::Value& V) {
    return std::string(",\"") + Name + "\":" + Number(V.value) + ",\"u_" + Name +
           "\":" + Number(V.u);
  };
  return "{\"frequency_hz\":" + Number(P.frequency) +
         ",\"plotted\":" + (P.plotted ? "true" : "false") +
         ",\"in_range\":" + (P.inRange ? "true" : "false") + Pair("z_ohm", P.z) +
         Pair("theta_deg", P.theta) + Pair("rs_ohm", P.rs) + Pair("xs_ohm", P.xs) + "}";
}

std::string BudgetJson(const reading::Reading& R) {
  const reading::Budget& B = R.budget;
  if (B.terms.empty() || !R.main.present) return "null";
  std::string Out =
      "{\"k\":" + Number(R.main.value.k) + ",\"dof\":" + Number(B.dof) +
      ",\"largest\":" + (B.Largest() >= 0 ? JsonString(B.terms[B.Largest()].name) : "null") +
      ",\"terms\":[";
  // A term's key comes from its position, so the order of the terms must agree with
  // reading::budget::Key; the CSV columns rely on the same pairing.
  for (std::size_t i = 0; i < B.terms.size(); ++i)
    Out += std::string(i ? "," : "") + "{\"name\":" + JsonString(B.terms[i].name) + ",\"key\":\"" +
           reading::budget::Key(static_cast<int>(i)) + "\",\"main_u\":" + Number(B.terms[i].main) +
           ",\"secondary_u\":" + Number(B.terms[i].secondary) + "}";
  return Out + "]}";
}

// " [largest term: input impedance, \xB10.052 %]": what limits the main value.
std::string LargestTerm(const reading::Reading& R) {
  const int Largest = R.budget.Largest();
  const long double Value = std::fabs(R.main.value.value);
  // !(Value > 0) rejects NaN as well as zero, which could not serve as the divisor below.
  if (Largest < 0 || !R.main.present || R.main.lowerBound || !(Value > 0)) return "";
  // Scaled by k, unlike the terms in JSON and CSV. For a value of 0.001, k = 2 and a term of
  // 2.6e-7, Expanded is 5.2e-7, shown as 100 * 5.2e-7 / 0.001 = 0.052 %.
  const long double Expanded = R.main.value.k * R.budget.terms[Largest].main;
  // As the value shows its uncertainty: in percent, or absolute for a value within it of 0.
  const std::string Figure =
      R.main.value.Relative() <= 1
          ? FloatToText(static_cast<double>(100 * Expanded / Value), 2) + " %"
          : prefix::Significant(Expanded, 1, R.main.unit);
  return " [largest term: " + R.budget.terms[Largest].name + ", \xB1" + Figure + "]";
}

}  // namespace

std::string ReadingTextLine(const reading::Reading& R) {
  const std::string Model = reading::ModelName(R.model);
  return "Reading" + (Model.empty() ? std::string() : " (" + Model + ")") + ": " +
         Latin1ToUtf8(R.MainLine() + LargestTerm(R));
}

std::string ReadingJson(const reading::Reading& R) {
  std::string Out = "{\"model\":" + JsonString(reading::ModelName(R.model)) +
                    ",\"main\":" + QuantityJson(R.main) +
                    ",\"secondary\":" + QuantityJson(R.secondary) + ",\"spot\":";
  // spot is an index into points, negative when there is none; otherwise it has to be below
  // points.size().
  if (R.spot >= 0)
    Out += "{\"frequency_hz\":" + Number(R.points[R.spot].frequency) +
           ",\"series\":" + (R.spotSeries ? "true" : "false") +
           ",\"main\":" + QuantityJson(R.spotMain) +
           ",\"resistance\":" + QuantityJson(R.spotResistance) +
           ",\"factor\":" + QuantityJson(R.spotFactor) + "}";
  else
    Out += "null";
  // Zero, a negative number or NaN counts as no suggestion and prints null.
  Out += ",\"suggested_r_ohm\":" + (R.suggestedR > 0 ? Number(R.suggestedR) : "null") +
         ",\"status\":[";
  for (std::size_t i = 0; i < R.status.size(); ++i)
    Out += std::string(i ? "," : "") + "{\"kind\":\"" + StatusName(R.status[i].kind) +
           "\",\"text\":" + JsonString(R.status[i].text) + "}";
  Out += "],\"budget\":" + BudgetJson(R) + ",\"text\":" + JsonString(R.MainLine()) +
         ",\"frequencies\":[";
  for (std::size_t i = 0; i < R.points.size(); ++i) Out += (i ? "," : "") + PointJson(R.points[i]);
  return Out + "]}";
}

std::string ReadingCsvHeader() {
  std::string Terms;
  // One column per possible term, not per term present, so one header fits windows with different
  // budgets.
  for (int t = 0; t < reading::budget::kTerms; ++t)
    Terms += std::string(",u_main_") + reading::budget::Key(t);
  return "model,main,main_value,main_u,secondary,secondary_value,secondary_u,status,"
         "z_ohm,u_z_ohm,theta_deg,u_theta_deg,rs_ohm,u_rs_ohm,xs_ohm,u_xs_ohm,in_range,k" +
         Terms;
}

std::string ReadingCsvFields(const reading::Reading& R, double Frequency) {
  const auto Q = [](const reading::Quantity& V) {
    // Two commas make three empty fields, matching name, value and u.
    if (!V.present) return std::string(",,");
    return CsvField(V.name) + "," + Field(V.value.value) + "," + Field(V.value.u);
  };
  std::string Out = CsvField(reading::ModelName(R.model)) + "," + Q(R.main) + "," + Q(R.secondary) +
                    "," + CsvField(R.StatusText());
  const reading::Point* Found = nullptr;
  // Matches by exact equality after narrowing to double, so Frequency must be the number the
  // reading holds, not a rounded one. If two points share a frequency, the last one wins.
  for (const reading::Point& P : R.points)
    if (static_cast<double>(P.frequency) == Frequency) Found = &P;
  std::string Terms = "," + (R.main.present ? Field(R.main.value.k) : std::string());
  for (int t = 0; t < reading::budget::kTerms; ++t)
    Terms += "," + (t < static_cast<int>(R.budget.terms.size()) && R.main.present
                        ? Field(R.budget.terms[t].main)
                        : std::string());
  // Nine commas stand for the four value and uncertainty pairs and in_range. Terms starts with its
  // own comma, so k and the u_main_ columns stay in place.
  if (!Found) return Out + ",,,,,,,,," + Terms;
  const auto Pair = [](const reading::Value& V) { return "," + Field(V.value) + "," + Field(V.u); };
  return Out + Pair(Found->z) + Pair(Found->theta) + Pair(Found->rs) + Pair(Found->xs) + "," +
         (Found->inRange ? "1" : "0") + Terms;
}
