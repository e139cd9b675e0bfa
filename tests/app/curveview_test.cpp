// The curve window: what it draws of a curve and a reference, its read-out and files, and a
// curve run through the instrument on the simulated card.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>

#include "app/uCurveView.h"
#include "app/uSpeakerTable.h"
#include "core/uInstrument.h"
#include "engine/circuit.h"
#include "engine/curve_estimator.h"
#include "input/uSignalIn.h"
#include "input/uWaveIn.h"
#include "output/uSignalOut.h"
#include "output/uWaveOut.h"
#include "platform/drivers/sim/sim.h"
#include "tests/app/qt_app.h"
#include "tests/support/event_loop.h"

namespace {

using testsupport::EventLoopProbe;
using testsupport::PumpUntil;

class TQuietDisplay : public IRunDisplay {
 public:
  void AddMessage(const std::string&, bool) override {}
  void ShowRunning(bool) override {}
  void ShowRunMode(int) override {}
  void SetBottomAxis(bool, const std::string&) override {}
  void ClearSeries(int) override {}
  void AddPoint(int, double, double) override {}
  void SetSeriesTitle(int, const std::string&) override {}
  void SetResultText(const std::string&) override {}
};

curve::Curve Exact(const char* Element, int PerOctave = 12) {
  const circuit::Element E = *circuit::Parse(Element);
  curve::Curve C;
  for (double F = 10; F < 20000; F *= std::pow(2.0, 1.0 / PerOctave)) {
    curve::Point P;
    P.f = F;
    P.z = circuit::Impedance(E, F);
    C.push_back(P);
  }
  return C;
}

class CurveView : public ::testing::Test {
 protected:
  CurveView() {
    TestApp();
    Instrument = std::make_unique<TInstrument>(
        &Owner, Display, Log(),
        TInstrumentControls{[] { return false; }, [] { return 10.0L; }, {}, {}, {}});
    View = std::make_unique<TCurveView>(*Instrument, Log());
  }
  TLogEvent Log() {
    return [this](const std::string& Text, bool IsInfo) {
      Lines.push_back((IsInfo ? "" : "error: ") + Text);
    };
  }
  std::vector<double> Values(int Graph, bool Keys) const {
    std::vector<double> V;
    for (const QCPGraphData& D : *View->Plot->graph(Graph)->data())
      V.push_back(Keys ? D.key : D.value);
    return V;
  }

  // The fits run on a worker; their results come through the event loop.
  // Waits for the worker's fit, however slow the build: the bound is only for a fit that never
  // comes back.
  bool WaitForFit() {
    return PumpUntil([this] { return !View->Fitting(); }, 300);
  }

  // The exact curve of an element in a ZMA file.
  std::string SaveExact(const char* Element) {
    const std::string Path = (Dir.path() + "/exact.zma").toStdString();
    std::string Error;
    EXPECT_TRUE(curve::WriteTextFile(Path, curve::ZmaText(Exact(Element), {}), &Error)) << Error;
    return Path;
  }

  QObject Owner;
  TQuietDisplay Display;
  std::vector<std::string> Lines;
  std::unique_ptr<TInstrument> Instrument;
  std::unique_ptr<TCurveView> View;
  QTemporaryDir Dir;
};

TEST_F(CurveView, DrawsMagnitudeAndPhaseOrReAndImAndMarksThePeak) {
  const curve::Curve C = Exact("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)");
  View->ShowCurve(C);
  ASSERT_EQ(Values(TCurveView::kLive, false).size(), C.size());
  EXPECT_DOUBLE_EQ(Values(TCurveView::kLive, false)[5], static_cast<double>(std::abs(C[5].z)));
  EXPECT_DOUBLE_EQ(Values(TCurveView::kLivePhase, false)[5],
                   static_cast<double>(curve::PhaseDegrees(C[5].z)));
  EXPECT_EQ(View->Plot->yAxis->scaleType(), QCPAxis::stLogarithmic);
  ASSERT_EQ(Values(TCurveView::kPeaks, true).size(), 1u);
  EXPECT_NEAR(Values(TCurveView::kPeaks, true)[0], 42, 1);
  EXPECT_TRUE(View->lblPeaks->text().startsWith("Peaks (zero reactance): 42"))
      << View->lblPeaks->text().toStdString();

  View->cbReIm->setChecked(true);
  EXPECT_DOUBLE_EQ(Values(TCurveView::kLive, false)[5], static_cast<double>(C[5].z.real()));
  EXPECT_DOUBLE_EQ(Values(TCurveView::kLivePhase, false)[5], static_cast<double>(C[5].z.imag()));
  EXPECT_EQ(View->Plot->yAxis->scaleType(), QCPAxis::stLinear);
  EXPECT_TRUE(Values(TCurveView::kPeaks, true).empty());
}

TEST_F(CurveView, KeepsOrOpensAReferenceBesideTheLiveCurveAndSavesTheLiveOne) {
  View->ShowCurve(Exact("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)"));
  EXPECT_TRUE(Values(TCurveView::kReference, true).empty());
  const std::vector<double> Kept = Values(TCurveView::kLive, false);
  View->btnKeepClick();
  View->ShowCurve(Exact("speaker(Re=6.2,Le=0.35mH,Fs=30,Qms=3.1,Qes=0.45)"));
  EXPECT_EQ(Values(TCurveView::kReference, false), Kept);
  EXPECT_NE(Values(TCurveView::kLive, false), Kept);

  const std::string Zma = (Dir.path() + "/live.zma").toStdString();
  ASSERT_TRUE(View->SaveLive(Zma, true));
  ASSERT_TRUE(View->LoadReference(Zma));
  const std::vector<double> Live = Values(TCurveView::kLive, false);
  const std::vector<double> Ref = Values(TCurveView::kReference, false);
  ASSERT_EQ(Ref.size(), Live.size());
  for (std::size_t i = 0; i < Ref.size(); ++i) EXPECT_NEAR(Ref[i] / Live[i], 1, 1e-10);

  EXPECT_FALSE(View->LoadReference((Dir.path() + "/missing.zma").toStdString()));
  EXPECT_EQ(Lines.back().rfind("error: Curve: ", 0), 0u);
}

TEST_F(CurveView, ReadsOutTheNearestPoint) {
  EXPECT_EQ(View->Readout(100), "");
  View->ShowCurve(Exact("10R+1mH"));
  // The grid's point nearest 1 kHz is 10 Hz x 2^(80/12) = 1015.9 Hz.
  const std::string Want =
      "f = 1.016 kHz   |Z| = 11.86 Ohm   phase = 32.6 deg   Re = 10 Ohm   Im = 6.383 Ohm";
  EXPECT_EQ(View->Readout(1000), Want);
  EXPECT_EQ(View->Readout(1030), Want);
}

TEST_F(CurveView, MarksThePointUnderTheCursorAndNamesEveryGraphInTheLegend) {
  View->ShowCurve(Exact("10R+1mH"));
  View->MarkCursor(1030);
  ASSERT_EQ(Values(TCurveView::kCursor, true).size(), 1u);
  EXPECT_NEAR(Values(TCurveView::kCursor, true)[0], 1015.9, 0.1);
  EXPECT_NEAR(Values(TCurveView::kCursor, false)[0], 11.86, 0.01);
  EXPECT_TRUE(View->Plot->legend->visible());
  for (int g = 0; g < TCurveView::kGraphs; ++g)
    EXPECT_FALSE(View->Plot->graph(g)->name().isEmpty());
}

// The table lists the live fit beside the reference's, each with its uncertainty column, and
// the residual; the fitted curve lies on the measured one; the clipboard gets the table.
TEST_F(CurveView, TabulatesTheLoudspeakerFitAndDrawsItOverTheCurve) {
  View->ShowCurve(Exact("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)"));
  ASSERT_TRUE(WaitForFit());
  TSpeakerTable& T = *View->tblSpeaker;
  ASSERT_TRUE(View->LiveFit().ok) << View->LiveFit().error;
  for (const char* Name : {"Re", "Le", "Fs", "Qms", "Qes", "Qts", "Zmax", "EBP", "Residual"})
    EXPECT_GE(T.RowOf(Name), 0) << Name;
  EXPECT_EQ(T.RowOf("Vas"), -1);
  EXPECT_EQ(T.Cell(T.RowOf("Fs"), TSpeakerTable::kLive), "42");
  EXPECT_EQ(T.Cell(T.RowOf("Le"), TSpeakerTable::kLive), "0.35");
  EXPECT_EQ(T.Cell(T.RowOf("Le"), TSpeakerTable::kUnit), "mH");
  EXPECT_EQ(T.Cell(T.RowOf("Fs"), TSpeakerTable::kReference), "");
  EXPECT_EQ(T.Cell(T.RowOf("Coil"), TSpeakerTable::kLive), "Le");
  EXPECT_NE(T.Cell(T.RowOf("Residual"), TSpeakerTable::kLive).find(" % rms"), std::string::npos);
  const std::vector<double> Fit = Values(TCurveView::kFit, false);
  const std::vector<double> Live = Values(TCurveView::kLive, false);
  ASSERT_EQ(Fit.size(), Live.size());
  for (std::size_t i = 0; i < Fit.size(); ++i) EXPECT_NEAR(Fit[i] / Live[i], 1, 1e-6);

  // A semi-inductance that the fit chooses for the reference adds its terms.
  ASSERT_TRUE(
      View->LoadReference(SaveExact("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,"
                                    "L2=0.5mH,R2=2)")));
  ASSERT_TRUE(WaitForFit());
  ASSERT_TRUE(View->ReferenceFit().ok) << View->ReferenceFit().error;
  EXPECT_EQ(View->ReferenceFit().coil, speaker::Coil::SemiInductance);
  EXPECT_EQ(T.Cell(T.RowOf("R2"), TSpeakerTable::kReference), "2");
  EXPECT_EQ(T.Cell(T.RowOf("Coil"), TSpeakerTable::kReference), "Le + L2||R2");

  View->btnCopyClick();
  const std::string Copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_EQ(Copied.rfind("Quantity\tLive\tu\tReference\tu\tUnit\n", 0), 0u) << Copied;
  EXPECT_NE(Copied.find("\nFs\t42\t"), std::string::npos) << Copied;
  EXPECT_EQ(Lines.back(), "Curve: the loudspeaker parameters are on the clipboard.");
}

TEST_F(CurveView, ASecondRunWithAnAddedMassAddsTheMechanicalFigures) {
  const char* Free = "speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Mms=22g)";
  View->ShowCurve(Exact(Free));
  ASSERT_TRUE(WaitForFit());
  View->cbSecond->setCurrentIndex(0);
  View->edSecond->setText("15");
  View->edSd->setText("133");
  EXPECT_FALSE(View->btnSecondClick());  // no devices here: the free-air curve is kept anyway
  View->ShowCurve(Exact("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45,Mms=22g,Madd=15g)"));
  ASSERT_TRUE(WaitForFit());
  ASSERT_TRUE(View->MechanicalFit().ok) << View->MechanicalFit().error;
  const TSpeakerTable& T = *View->tblSpeaker;
  for (const char* Name : {"Mms", "Cms", "Vas", "BL", "Rms", "Kms", "eta0"})
    EXPECT_GE(T.RowOf(Name), 0) << Name;
  EXPECT_EQ(T.Cell(T.RowOf("Mms"), TSpeakerTable::kLive), "22");
  EXPECT_EQ(T.Cell(T.RowOf("Fs"), TSpeakerTable::kReference), "42");
  // At a lower pressure the same compliance is a smaller volume of air (rho c^2 is the
  // pressure times the heat ratio); a warmer air lowers the efficiency through c^3.
  const double Vas = std::stod(T.Cell(T.RowOf("Vas"), TSpeakerTable::kLive));
  const double Eta = std::stod(T.Cell(T.RowOf("eta0"), TSpeakerTable::kLive));
  View->edAirHpa->setText("950");
  emit View->edAirHpa->editingFinished();
  ASSERT_TRUE(WaitForFit());
  EXPECT_NEAR(std::stod(T.Cell(T.RowOf("Vas"), TSpeakerTable::kLive)) / Vas, 950 / 1013.25, 1e-3);
  View->edAirC->setText("35");
  emit View->edAirC->editingFinished();
  ASSERT_TRUE(WaitForFit());
  EXPECT_LT(std::stod(T.Cell(T.RowOf("eta0"), TSpeakerTable::kLive)), Eta);
}

// A fine curve's fit takes longer than the window may go without handling an event: it runs on
// the worker, a newer curve supersedes the one still being fitted, and closing the window in the
// middle of a fit is safe.
TEST_F(CurveView, FitsOffTheWindowsThreadAndShowsTheNewestCurvesFit) {
  const curve::Curve Woofer = Exact("speaker(Re=6.2,Le=0.35mH,Fs=42,Qms=3.1,Qes=0.45)", 24);
  const curve::Curve Midrange = Exact("speaker(Re=3.4,Le=0.08mH,Fs=95,Qms=8.5,Qes=0.9)", 24);
  EventLoopProbe Probe;
  Probe.Start();
  View->ShowCurve(Woofer);
  View->ShowCurve(Midrange);
  EXPECT_TRUE(View->Fitting());
  ASSERT_TRUE(WaitForFit());
  Probe.Stop();
  EXPECT_LT(Probe.Longest(), testsupport::kAnswerMs) << "ms without an event";
  const TSpeakerTable& T = *View->tblSpeaker;
  ASSERT_GE(T.RowOf("Fs"), 0);
  EXPECT_EQ(T.Cell(T.RowOf("Fs"), TSpeakerTable::kLive), "95");
  EXPECT_EQ(T.Cell(T.RowOf("Re"), TSpeakerTable::kLive), "3.4");

  View->ShowCurve(Woofer);
  EXPECT_TRUE(View->Fitting());
  View.reset();
  QCoreApplication::processEvents();
}

TEST_F(CurveView, SavesUnderTheExtensionWithHeaderLinesAndALogLine) {
  EXPECT_NE(TCurveView::DefaultExportName(true).rfind("varnel-curve-", 0), std::string::npos);
  EXPECT_EQ(TCurveView::DefaultExportName(true).size(),
            std::string("varnel-curve-20261226-093012.zma").size());
  EXPECT_EQ(TCurveView::DefaultExportName(false).substr(28), ".csv");
  View->ShowCurve(Exact("10R+1mH"));
  const std::string Base = (Dir.path() + "/live").toStdString();
  ASSERT_TRUE(View->SaveLive(Base, false));
  EXPECT_EQ(Lines.back(), "Curve saved to " + Base + ".csv.");
  std::string Text, Error;
  ASSERT_TRUE(curve::ReadTextFile(Base + ".csv", Text, &Error)) << Error;
  for (const char* Header : {"# varnel impedance curve\n", "# R = ", "# resolution 1/",
                             "# calibration: Not calibrated\n", "# date: "})
    EXPECT_NE(Text.find(Header), std::string::npos) << Header << Text.substr(0, 300);
  curve::Curve Back;
  EXPECT_TRUE(curve::ParseCurve(Text, Back, &Error)) << Error;
  EXPECT_FALSE(View->SaveLive((Dir.path() + "/no/such/folder/x.zma").toStdString(), true));
  EXPECT_EQ(Lines.back().rfind("error: Curve: cannot write ", 0), 0u) << Lines.back();
}

TEST_F(CurveView, CannotStartWithoutChainsAndSaysSo) {
  EXPECT_FALSE(View->StartClick());
  EXPECT_FALSE(View->Running());
  EXPECT_EQ(Lines.back(), "error: Curve: stop the running measurement or calibration first.");
}

TEST(CurveViewRun, MeasuresACurveOnTheSimulatedCardAndStopsOnTheSecondClick) {
  TestApp();
  sim::Config Config;
  Config.clock = sim::ClockMode::FreeRunning;
  Config.zx = "100mH|10nF";
  Config.r = 1000;
  sim::UseSimulatorOnly(Config);
  QObject Owner;
  TQuietDisplay Display;
  std::vector<std::string> Errors;
  const TLogEvent Log = [&](const std::string& Text, bool IsInfo) {
    if (!IsInfo) Errors.push_back(Text);
  };
  {
    TInstrument Instrument(&Owner, Display, Log,
                           {[] { return false; }, [] { return 1000.0L; }, {}, {}, {}});
    ASSERT_TRUE(Instrument.CreateChains());
    TCurveView View(Instrument, Log);
    View.cbResolution->setCurrentIndex(0);  // 1/3 octave: the shortest period
    ASSERT_TRUE(View.StartClick());
    // The first start makes the stimulus on the worker; the run follows.
    PumpUntil([&] { return View.Running(); }, 60);
    EXPECT_EQ(View.btnStart->text(), "Stop curve");
    PumpUntil([&] { return !View.Live().empty(); }, 60);
    ASSERT_FALSE(View.Live().empty());
    // The window averages its windows until stopped: the next curve holds the blocks of both.
    ASSERT_TRUE(View.cbAverage->isChecked());
    const int FirstBlocks = Instrument.Curve()->LastBlocks();
    const int Windows = Instrument.Curve()->Windows();
    PumpUntil([&] { return Instrument.Curve()->Windows() != Windows; }, 60);
    EXPECT_EQ(Instrument.Curve()->LastBlocks(), 2 * FirstBlocks);
    const std::vector<curve::Peak> Peaks = curve::Peaks(View.Live());
    ASSERT_EQ(Peaks.size(), 1u);
    EXPECT_NEAR(static_cast<double>(Peaks[0].f) * 6.283185307 * std::sqrt(1e-9), 1, 0.005);
    EXPECT_TRUE(View.StartClick());
    EXPECT_FALSE(View.Running());
    EXPECT_EQ(Instrument.Curve(), nullptr);
    EXPECT_EQ(Instrument.Run().StartAction(), TStartAction::StartMeasurement);
    // Until the devices have closed, a new start is refused rather than run on silence.
    ASSERT_TRUE(Instrument.SignalIn()->WaveIn()->FActive ||
                Instrument.SignalOut()->WaveOut()->FActive);
    EXPECT_FALSE(View.StartClick());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "Curve: the devices are still stopping; start again in a moment.");
    Errors.clear();

    // A stop from elsewhere (the main window's Start button) ends the curve mode too.
    PumpUntil(
        [&] {
          return !Instrument.SignalIn()->WaveIn()->FActive &&
                 !Instrument.SignalOut()->WaveOut()->FActive;
        },
        10);
    ASSERT_TRUE(View.StartClick());
    EXPECT_TRUE(View.Running());  // the stimulus was kept: at once
    Instrument.Run().StartClick();
    PumpUntil([&] { return !View.Running(); }, 20);
    EXPECT_FALSE(View.Running());
    EXPECT_EQ(Instrument.Curve(), nullptr);
    EXPECT_EQ(View.btnStart->text(), "Start curve");
    Instrument.FreeChains();
  }
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

}  // namespace
