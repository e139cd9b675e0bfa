#include "app/uChart.h"

#include <algorithm>
#include <cmath>

#include "app/uFontScale.h"
#include "core/uReadingText.h"
#include "core/uWindowPoints.h"

int TickLabelPrecision(double Step, double Largest) {
  Step = std::fabs(Step);
  Largest = std::fabs(Largest);
  if (!(Step > 0) || !std::isfinite(Step) || !std::isfinite(Largest)) return 6;
  // Decimals that write Step exactly (a readable step has one or two significant digits).
  int Decimals = static_cast<int>(std::max(0.0, -std::floor(std::log10(Step) + 1e-9)));
  while (Decimals < 15) {
    const double Scaled = Step * std::pow(10.0, Decimals);
    if (std::fabs(Scaled - std::nearbyint(Scaled)) < 1e-6 * Scaled) break;
    ++Decimals;
  }
  const int Whole = Largest >= 1 ? static_cast<int>(std::floor(std::log10(Largest))) + 1 : 1;
  // Below 1 the leading zeros after the point are not significant.
  const int Leading = Largest > 0 && Largest < 1
                          ? static_cast<int>(std::max(0.0, -std::floor(std::log10(Largest)) - 1))
                          : 0;
  return std::clamp(Whole + Decimals - Leading - (Largest < 1 ? 1 : 0), 1, 17);
}

namespace {

// Labels of a value axis with as many digits as its tick step needs, so that ticks in round
// steps read as such.
class TValueTicker : public QCPAxisTicker {
 protected:
  double getTickStep(const QCPRange& Range) override {
    FStep = QCPAxisTicker::getTickStep(Range);
    FLargest = std::max(std::fabs(Range.lower), std::fabs(Range.upper));
    return FStep;
  }
  QString getTickLabel(double Tick, const QLocale& Locale, QChar, int) override {
    // A tick that should be 0 comes out as 1e-17 from the step arithmetic.
    if (std::fabs(Tick) < FStep * 1e-6) Tick = 0;
    return Locale.toString(Tick, 'g', TickLabelPrecision(FStep, FLargest));
  }

 private:
  double FStep = 1;
  double FLargest = 1;
};

// The vertical axes span 5 % to 95 % of the plot's height: the data keep clear of both edges.
void PadRange(QCPAxis* Axis) {
  QCPRange R = Axis->range();
  const double Margin = R.size() * 0.05 / 0.9;
  Axis->setRange(R.lower - Margin, R.upper + Margin);
}

void StyleValueAxis(QCPAxis* Axis, const QColor& Color) {
  Axis->setVisible(true);
  Axis->setTickLabelColor(Color);
  Axis->setLabelColor(Color);
  Axis->setBasePen(QPen(Qt::black, 1));
  Axis->grid()->setPen(QPen(Qt::black, 0));
  Axis->grid()->setZeroLinePen(Qt::NoPen);
  Axis->setSubTickLength(0, 0);
}

QCPGraph* AddSeries(QCustomPlot* Plot, QCPAxis* Value, const QColor& Color, const char* Name) {
  QCPGraph* G = Plot->addGraph(Plot->xAxis, Value);
  G->setPen(QPen(Color, 1));
  G->setName(Name);
  G->setAdaptiveSampling(true);
  return G;
}

// The chart's one paint buffer, cleared to the chart's background instead of transparent: it
// then covers the widget by itself, so a paint copies it instead of filling the background and
// blending a transparent buffer over it (a large chart is painted once a window).
class TOpaqueBuffer : public QCPPaintBufferPixmap {
 public:
  TOpaqueBuffer(const QSize& Size, double Ratio, const QBrush& Background)
      : QCPPaintBufferPixmap(Size, Ratio), FBackground(Background) {}
  void clear(const QColor&) override { QCPPaintBufferPixmap::clear(FBackground.color()); }

 private:
  const QBrush& FBackground;
};

void ShowGraph(QCPGraph* G, bool Show) {
  G->setVisible(Show);
  if (Show)
    G->addToLegend();
  else
    G->removeFromLegend();
}

}  // namespace

TChart::TChart(QWidget* Parent) : QCustomPlot(Parent) {
  setBackground(palette().color(QPalette::Button));
  axisRect()->setBackground(Qt::white);
  // Every layer draws into one opaque buffer (the overlay's own buffer would be cleared and
  // blended at every replot, empty).
  layer("overlay")->setMode(QCPLayer::lmLogical);
  mPaintBuffers.clear();
  mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
      new TOpaqueBuffer(viewport().size(), bufferDevicePixelRatio(), mBackgroundBrush)));
  setAttribute(Qt::WA_OpaquePaintEvent);

  // The legend sits above the plot in one row, plain text, no frame.
  plotLayout()->insertRow(0);
  plotLayout()->addElement(0, 0, legend);
  plotLayout()->setRowStretchFactor(0, 0.001);
  legend->setVisible(true);
  legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  legend->setBorderPen(Qt::NoPen);
  legend->setIconSize(10, 8);
  legend->setMargins(QMargins(2, 0, 2, 0));

  StyleValueAxis(yAxis, Qt::red);
  StyleValueAxis(yAxis2, Qt::blue);
  for (QCPAxis* Axis : {yAxis, yAxis2}) Axis->setTicker(QSharedPointer<TValueTicker>::create());
  yAxis2->setTicks(true);
  yAxis2->setTickLabels(true);
  xAxis2->setVisible(false);
  xAxis->setBasePen(QPen(Qt::black, 1));
  xAxis->grid()->setPen(QPen(Qt::black, 0));
  xAxis->grid()->setSubGridVisible(true);
  xAxis->grid()->setSubGridPen(QPen(Qt::gray, 0, Qt::DotLine));
  xAxis->setSubTickLength(0, 0);

  AddSeries(this, yAxis, Qt::red, " ");
  AddSeries(this, yAxis2, Qt::blue, " ");
  // Dashed, so that Im shows through where the fit lies on it.
  AddSeries(this, yAxis2, Qt::magenta, " ")->setPen(QPen(Qt::magenta, 1, Qt::DashLine));
  FMagnitude = AddSeries(this, yAxis, Qt::red, "|Z| Ohm ");
  FPhase = AddSeries(this, yAxis2, Qt::blue, "Phase deg ");
  for (QCPGraph* G : {FMagnitude, FPhase})
    G->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
  SetBottomAxis(true, "");

  FRedraw.setSingleShot(true);
  FRedraw.setInterval(kRedrawMs);
  connect(&FRedraw, &QTimer::timeout, this, [this] { Redraw(); });
}

QCPGraph* TChart::Series(int Index) const {
  return Index >= 1 && Index <= 3 ? graph(Index - 1) : nullptr;
}

void TChart::Changed() {
  if (!FRedraw.isActive()) FRedraw.start();
}

void TChart::ClearSeries(int Index) {
  if (QCPGraph* G = Series(Index)) {
    G->data()->clear();
    Changed();
  }
}

void TChart::AddPoint(int Index, double X, double Y) {
  if (QCPGraph* G = Series(Index)) {
    G->addData(X, Y);
    Changed();
  }
}

void TChart::SetSeriesTitle(int Index, const std::string& Title) {
  if (QCPGraph* G = Series(Index)) {
    G->setName(QString::fromLatin1(Title.c_str()));
    Changed();
  }
}

void TChart::SetBottomAxis(bool Logarithmic, const std::string& Title) {
  if (Logarithmic) {
    xAxis->setScaleType(QCPAxis::stLogarithmic);
    xAxis->setNumberFormat("gb");
  } else {
    auto Ticker = QSharedPointer<QCPAxisTicker>::create();
    Ticker->setTickCount(6);
    xAxis->setScaleType(QCPAxis::stLinear);
    xAxis->setTicker(Ticker);
    xAxis->setNumberFormat("g");
  }
  xAxis->setLabel(QString::fromLatin1(Title.c_str()));
  ShowView();
  Changed();
}

bool TChart::BottomLogarithmic() const { return xAxis->scaleType() == QCPAxis::stLogarithmic; }

void TChart::ShowView() {
  const bool Impedance = BottomLogarithmic();
  const bool Polar = Impedance && FPolar;
  for (int i = 1; i <= 3; ++i) ShowGraph(Series(i), !Polar && (i != 3 || FFitShown));
  ShowGraph(FMagnitude, Polar);
  ShowGraph(FPhase, Polar);
  // Markers on the measured points; the raw waveforms of a calibration are too dense for them.
  const QCPScatterStyle Marker(Impedance ? QCPScatterStyle::ssCircle : QCPScatterStyle::ssNone,
                               5 * FFontScale);
  Series(1)->setScatterStyle(Marker);
  Series(2)->setScatterStyle(Marker);
  if (Polar) {
    yAxis->setLabel("|Z| (Ohm)");
    yAxis2->setLabel("Phase (deg)");
  } else if (Impedance) {
    yAxis->setLabel(FLeftForAll ? "Re Z, Im Z (Ohm)" : "Re Z (Ohm)");
    yAxis2->setLabel("Im Z (Ohm)");
  } else {
    yAxis->setLabel("Channel 1 (full scale)");
    yAxis2->setLabel("Channel 2 (full scale)");
  }
}

void TChart::ClickAxis(QCPAxis* Axis) {
  if (Axis == yAxis2) {
    yAxis2->grid()->setVisible(true);
    yAxis->grid()->setVisible(false);
  } else if (Axis == yAxis) {
    yAxis->grid()->setVisible(true);
    yAxis2->grid()->setVisible(false);
  } else {
    return;
  }
  Changed();
}

void TChart::SetLeftAxisForAll(bool All, const QColor& WindowText) {
  FLeftForAll = All;
  for (int i = 2; i <= 3; ++i) Series(i)->setValueAxis(All ? yAxis : yAxis2);
  FPhase->setValueAxis(All ? yAxis : yAxis2);
  if (All) {
    yAxis2->grid()->setVisible(false);
    yAxis->grid()->setVisible(true);
  }
  yAxis->setTickLabelColor(All ? WindowText : QColor(Qt::red));
  ShowView();
  Changed();
}

void TChart::SetFixedScale(bool Fixed) {
  FFixed = Fixed;
  Changed();
}

void TChart::SetFontScale(double Scale) {
  if (FBaseFont.family().isEmpty()) FBaseFont = xAxis->tickLabelFont();
  if (std::fabs(Scale - FFontScale) < 0.02) return;
  FFontScale = Scale;
  const QFont F = ScaledFont(FBaseFont, Scale);
  for (QCPAxis* Axis : {xAxis, yAxis, yAxis2}) {
    Axis->setTickLabelFont(F);
    Axis->setLabelFont(F);
  }
  legend->setFont(F);
  const QSize Icon(static_cast<int>(10 * Scale), static_cast<int>(8 * Scale));
  legend->setIconSize(Icon);
  for (int i = 0; i < graphCount(); ++i) {
    QCPScatterStyle Style = graph(i)->scatterStyle();
    if (Style.shape() != QCPScatterStyle::ssNone) {
      Style.setSize(5 * Scale);
      graph(i)->setScatterStyle(Style);
    }
  }
  Changed();
}

void TChart::SetFitShown(bool Shown) {
  if (Shown == FFitShown) return;
  FFitShown = Shown;
  ShowView();
  Changed();
}

void TChart::SetMagnitudePhase(bool On) {
  FPolar = On;
  ShowView();
  Changed();
}

void TChart::FillPolar() {
  FMagnitude->data()->clear();
  FPhase->data()->clear();
  const auto Im = Series(2)->data();
  for (const QCPGraphData& Re : *Series(1)->data()) {
    // The estimator plots Re and Im at the very same frequency values.
    const auto At = Im->findBegin(Re.key, false);
    if (At == Im->constEnd() || At->key != Re.key) continue;
    const TPolar P = PolarOf(Re.value, At->value);
    FMagnitude->addData(Re.key, P.Magnitude);
    FPhase->addData(Re.key, P.PhaseDegrees);
  }
}

void TChart::PlaceFrequencyTicks() {
  const auto Points = Series(1)->data();
  if (Points->isEmpty()) {
    auto Log = QSharedPointer<QCPAxisTickerLog>::create();
    Log->setSubTickCount(4);
    xAxis->setTicker(Log);
    return;
  }
  // Ticks at the measured frequencies; where the plot is too narrow for every label, only every
  // second (third, ...) one is written.
  QVector<double> Keys;
  for (const QCPGraphData& P : *Points) Keys.push_back(P.key);
  const QFontMetrics Metrics(xAxis->tickLabelFont());
  int Widest = 0;
  double Closest = 1e9;
  for (int i = 0; i < Keys.size(); ++i) {
    Widest = std::max(Widest,
                      Metrics.horizontalAdvance(QString::fromStdString(ShortFrequency(Keys[i]))));
    if (i > 0)
      Closest = std::min(
          Closest, std::fabs(xAxis->coordToPixel(Keys[i]) - xAxis->coordToPixel(Keys[i - 1])));
  }
  const int Stride =
      Closest > 0 ? std::max(1, static_cast<int>(std::ceil((Widest + 6) / Closest))) : 1;
  auto Text = QSharedPointer<QCPAxisTickerText>::create();
  const int Last = static_cast<int>(Keys.size()) - 1;
  for (int i = 0; i <= Last; ++i)
    Text->addTick(Keys[i], (Last - i) % Stride == 0
                               ? QString::fromStdString(ShortFrequency(Keys[i]))
                               : QString());
  xAxis->setTicker(Text);
}

void TChart::Rescale() {
  if (FMagnitude->visible()) FillPolar();
  bool Any = false;
  bool Named = false;
  for (int i = 0; i < graphCount(); ++i) {
    QCPGraph* G = graph(i);
    Any = Any || (G->visible() && !G->data()->isEmpty());
    const bool Listed = G->visible() && !G->name().trimmed().isEmpty();
    Named = Named || Listed;
    // A series without a name shows no entry: a line with nothing beside it says nothing.
    if (QCPPlottableLegendItem* Item = legend->itemWithPlottable(G)) Item->setVisible(Listed);
  }
  // An empty chart shows no ticks of a range nobody measured, and no legend without names.
  legend->setVisible(Named);
  for (QCPAxis* Axis : {xAxis, yAxis, yAxis2}) Axis->setTickLabels(Any);
  if (!Any) {
    // The frequency axis spans the audio band, not what the raw view left behind
    // (milliseconds read as hertz, a block of grid lines).
    if (BottomLogarithmic()) xAxis->setRange(10, 24000);
    return;
  }
  xAxis->rescale(true);
  if (BottomLogarithmic()) {
    // A little room on both sides, so that the outer markers and labels are not cut.
    const QCPRange R = xAxis->range();
    if (R.lower > 0 && R.upper > 0) xAxis->setRange(R.lower / 1.15, R.upper * 1.15);
    PlaceFrequencyTicks();
  }
  if (FFixed) return;
  for (QCPAxis* Axis : {yAxis, yAxis2}) {
    bool Used = false;
    for (int i = 0; i < graphCount(); ++i)
      Used = Used ||
             (graph(i)->visible() && graph(i)->valueAxis() == Axis && !graph(i)->data()->isEmpty());
    if (!Used) continue;
    Axis->rescale(true);
    PadRange(Axis);
  }
}

void TChart::Redraw() {
  Rescale();
  // The layers are drawn now; the widget is painted with the rest of the window's changes, in
  // one pass of the event loop, not in a repaint of its own.
  replot(QCustomPlot::rpQueuedRefresh);
  ++FRedraws;
}

void TChart::paintEvent(QPaintEvent* Event) {
  // Until the buffer has been drawn at the widget's size and pixel ratio, the library's own
  // paint (which fills the background first) covers the widget.
  const bool Ready = mPaintBuffers.size() == 1 && !mPaintBuffers.front()->invalidated() &&
                     mPaintBuffers.front()->size() == viewport().size() &&
                     qFuzzyCompare(bufferDevicePixelRatio(), devicePixelRatioF());
  if (!Ready) return QCustomPlot::paintEvent(Event);
  QCPPainter Painter(this);
  if (Painter.isActive()) mPaintBuffers.front()->draw(&Painter);
}

void TChart::Flush() {
  FRedraw.stop();
  Redraw();
}
