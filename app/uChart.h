// The window's chart: three line series (1 on the left axis in red, 2 and 3 on the right axis in
// blue and fuchsia), a logarithmic or linear bottom axis, vertical axes that scale themselves or
// keep their range, grids that follow the axis clicked. Changes are collected and drawn at most
// 25 times a second, since blocks can arrive far faster than a screen needs.
//
// On the logarithmic axis the ticks sit at the measured frequencies, labelled short ("750",
// "1.5k", "12k"), every second or third one left blank where the labels would run together. The
// measured points carry markers, the fitted reactance is dashed so that Im stays visible. A
// second view shows |Z| and the phase from the same two series.
#pragma once

#include <qcustomplot.h>

#include <QTimer>

#include <string>

// The significant digits ("g" precision) that label ticks Step apart, the largest of them
// Largest in magnitude, each exactly and without exponent: ticks 0.00025 apart near 47 need 7
// ("47.01225"), where a fixed 6 writes uneven steps and repeats.
int TickLabelPrecision(double Step, double Largest);

class TChart : public QCustomPlot {
 public:
  static constexpr int kRedrawMs = 40;

  explicit TChart(QWidget* Parent);

  QCPGraph* Series(int Index) const;  // 1, 2 or 3
  void ClearSeries(int Index);
  void AddPoint(int Index, double X, double Y);
  void SetSeriesTitle(int Index, const std::string& Title);
  // Logarithmic: the impedance view (vertical axes in ohms); linear: raw samples (full scale).
  void SetBottomAxis(bool Logarithmic, const std::string& Title);
  bool BottomLogarithmic() const;

  // A click on a vertical axis puts the grid on it; other axes change nothing.
  void ClickAxis(QCPAxis* Axis);
  // Series 2 and 3 on the left axis with the left grid, left labels in WindowText; or back.
  void SetLeftAxisForAll(bool All, const QColor& WindowText);
  // Vertical axes keep their present range while fixed.
  void SetFixedScale(bool Fixed);
  bool FixedScale() const { return FFixed; }
  // |Z| on the left axis and the phase in degrees on the right one, in place of Re and Im; only
  // the impedance view has it.
  void SetMagnitudePhase(bool On);
  bool MagnitudePhase() const { return FPolar; }
  QCPGraph* MagnitudeSeries() const { return FMagnitude; }
  QCPGraph* PhaseSeries() const { return FPhase; }

  // Series 3, the ten-tone fit's reactance, drawn or not (a reading without L or C has none).
  void SetFitShown(bool Shown);
  bool FitShown() const { return FFitShown; }

  // Fonts and markers Scale times their designed size (1: as designed).
  void SetFontScale(double Scale);

  // Draws what is pending now (tests, screenshots).
  void Flush();
  bool RedrawPending() const { return FRedraw.isActive(); }
  int Redraws() const { return FRedraws; }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  void Changed();
  void Redraw();
  void Rescale();
  void ShowView();
  void FillPolar();
  void PlaceFrequencyTicks();

  QTimer FRedraw;
  bool FFixed = false;
  bool FPolar = false;
  bool FLeftForAll = false;
  bool FFitShown = true;
  double FFontScale = 1;
  QFont FBaseFont;
  QCPGraph* FMagnitude = nullptr;
  QCPGraph* FPhase = nullptr;
  int FRedraws = 0;
};
