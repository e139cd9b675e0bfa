/*
 * Turns a reading into the strings and the severity that a panel shows, and joins those strings
 * into lines of text. MakePanelTexts leads: its helpers split the main quantity, collect the
 * secondary values and rank the status, while staleness is decided beforehand by ReadingStale and
 * passed in. Nothing is kept between calls.
 */
#include "core/uReadingText.h"

#include <cmath>
#include <ctime>

#include "core/uREntry.h"
#include "engine/prefix.h"
#include "engine/uNumText.h"

namespace {

// The reading's own text of a quantity ("L = 2.2000 mH \xB10.02 %"), split into the value and
// its uncertainty.
void SplitQuantity(const reading::Quantity& Q, std::string& Value, std::string& Uncertainty) {
  const std::string Full = reading::Text(Q);
  // Without an uncertainty, find gives npos and substr(0, npos) keeps the whole text as the value.
  // Otherwise "L = 2.2000 mH \xB10.02 %" splits into "L = 2.2000 mH" and "\xB10.02 %", the space
  // between them dropped.
  const std::size_t At = Full.find(" \xB1");
  Value = Full.substr(0, At);
  Uncertainty = At == std::string::npos ? std::string() : Full.substr(At + 1);
}

TStatusLevel LevelOf(const reading::Reading& R) {
  using reading::Status;
  TStatusLevel Level = TStatusLevel::Good;
  for (const reading::StatusLine& S : R.status) {
    // An error returns at once because nothing outranks it; a warning is only noted, since a later
    // line may still be an error.
    switch (S.kind) {
      case Status::NotCalibrated:
      case Status::Open:
      case Status::NoSignal:
      case Status::NegativeResistance: return TStatusLevel::Error;
      case Status::Short:
      case Status::OutOfRange:
      case Status::InputLoading:
      case Status::NoUncertainty: Level = TStatusLevel::Warning; break;
    }
  }
  return Level;
}

std::string SecondaryText(const reading::Reading& R) {
  std::string Text;
  if (R.model == reading::Model::None || !R.main.present) return Text;
  const auto Add = [&Text](const std::string& Piece) {
    if (!Piece.empty()) Text += (Text.empty() ? "" : "   ") + Piece;
  };
  if (R.secondary.present) Add(reading::Text(R.secondary));
  // The spot is an index into the points; one outside them, such as -1, drops the factor and the
  // phase together.
  if (R.spot >= 0 && R.spot < static_cast<int>(R.points.size())) {
    const reading::Point& P = R.points[R.spot];
    std::string Spot;
    // Q or D says nothing of a plain resistor.
    if (R.spotFactor.present && R.model != reading::Model::R) Spot = reading::Text(R.spotFactor);
    if (std::isfinite(P.theta.value))
      Spot += (Spot.empty() ? "" : ", ") + std::string("phase ") +
              prefix::AtResolution(P.theta.value, -1, "") + "\xB0";
    if (!Spot.empty())
      Add(Spot + " at " + ShortFrequency(static_cast<double>(P.frequency)) + " Hz");
  }
  return Text;
}

}  // namespace

std::string LocalTimeText(const char* Format) {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  char Text[64];
  // A result that does not fit the buffer makes strftime return 0, so the text comes back empty.
  const std::size_t N = std::strftime(Text, sizeof Text, Format, &Local);
  return std::string(Text, N);
}

bool ReadingStale(const TReadingStamp& Made, const TReadingStamp& Now) {
  // R is compared exactly, so the slightest change counts. Only Now.Running matters, not
  // Made.Running.
  return Made.R != Now.R || Made.Calibration != Now.Calibration || !Now.Running;
}

TPanelTexts MakePanelTexts(const reading::Reading* Reading, const std::string& Time,
                           const std::string& Calibration, bool Stale) {
  TPanelTexts T;
  T.Calibration = Calibration;
  if (!Reading) {
    T.Status = Calibration;
    // A prefix test: the level hangs on the wording "Not calibrated", so change both together.
    T.Level = Calibration.rfind("Not", 0) == 0 ? TStatusLevel::Warning : TStatusLevel::Good;
    return T;
  }
  const reading::Reading& R = *Reading;
  T.Stale = Stale;
  if (R.model == reading::Model::None || !R.main.present) {
    T.Main = R.ValuesText();
  } else {
    std::string Uncertainty;
    SplitQuantity(R.main, T.Main, Uncertainty);
    const std::string K = " (k = " + FloatToText(static_cast<double>(R.main.value.k), 3) + ")";
    // The k factor is added only when there is an uncertainty for it to qualify.
    T.Uncertainty = (Uncertainty.empty() ? std::string("Uncertainty unknown") : Uncertainty + K) +
                    ", model " + reading::ModelName(R.model);
  }
  T.Secondary = SecondaryText(R);
  T.Status = R.StatusText();
  T.Level = LevelOf(R);
  if (T.Status.empty()) T.Status = "In range";
  T.Made = "R = " + OhmText(static_cast<double>(R.r));
  if (!Time.empty()) T.Made += ", " + Time;
  if (Stale) T.Made += " (stale)";
  return T;
}
std::string ShortFrequency(double Hz) {
  if (!std::isfinite(Hz)) return "";
  double V = Hz;
  if (V != 0) {
    // Scales so that three digits stand before the point: 1536 has exponent 3, scale 0.1, and
    // becomes 154 / 0.1 = 1540, shown as "1.54k". Zero is kept out because its logarithm is
    // infinite.
    const double Scale = std::pow(10.0, 2 - std::floor(std::log10(std::fabs(V))));
    V = std::nearbyint(V * Scale) / Scale;
  }
  // Tested after rounding, so 999.6 becomes 1000 and reads "1k".
  if (std::fabs(V) >= 1000) return FloatToText(V / 1000, 3) + "k";
  return FloatToText(V, 3);
}

std::string PanelTextLines(const TPanelTexts& T) {
  std::string Out;
  for (const std::string* Line :
       {&T.Main, &T.Uncertainty, &T.Secondary, &T.Status, &T.Made, &T.Calibration})
    if (!Line->empty()) Out += *Line + "\n";
  if (T.Stale) Out += "(stale: the settings changed since this reading)\n";
  return Out;
}
