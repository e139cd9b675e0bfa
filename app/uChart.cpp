#include "app/uChart.h"

namespace {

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

}  // namespace

TChart::TChart(QWidget* Parent) : QCustomPlot(Parent) {
  setBackground(palette().color(QPalette::Button));
  axisRect()->setBackground(Qt::white);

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
  yAxis2->setTicks(true);
  yAxis2->setTickLabels(true);
  xAxis2->setVisible(false);
  xAxis->setBasePen(QPen(Qt::black, 1));
  xAxis->grid()->setPen(QPen(Qt::black, 0));
  xAxis->grid()->setSubGridVisible(true);
  xAxis->grid()->setSubGridPen(QPen(Qt::gray, 0, Qt::DotLine));
  xAxis->setSubTickLength(0, 0);
  SetBottomAxis(true, "");

  const QColor Colors[3] = {Qt::red, Qt::blue, Qt::magenta};
  QCPAxis* Axes[3] = {yAxis, yAxis2, yAxis2};
  for (int i = 0; i < 3; ++i) {
    QCPGraph* G = addGraph(xAxis, Axes[i]);
    G->setPen(QPen(Colors[i], 1));
    G->setName(" ");
    G->setAdaptiveSampling(true);
  }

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
    auto Ticker = QSharedPointer<QCPAxisTickerLog>::create();
    Ticker->setSubTickCount(4);
    xAxis->setScaleType(QCPAxis::stLogarithmic);
    xAxis->setTicker(Ticker);
    xAxis->setNumberFormat("gb");
  } else {
    auto Ticker = QSharedPointer<QCPAxisTicker>::create();
    Ticker->setTickCount(6);
    xAxis->setScaleType(QCPAxis::stLinear);
    xAxis->setTicker(Ticker);
    xAxis->setNumberFormat("g");
  }
  xAxis->setLabel(QString::fromLatin1(Title.c_str()));
  Changed();
}

bool TChart::BottomLogarithmic() const { return xAxis->scaleType() == QCPAxis::stLogarithmic; }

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
  for (int i = 2; i <= 3; ++i) Series(i)->setValueAxis(All ? yAxis : yAxis2);
  if (All) {
    yAxis2->grid()->setVisible(false);
    yAxis->grid()->setVisible(true);
  }
  yAxis->setTickLabelColor(All ? WindowText : QColor(Qt::red));
  Changed();
}

void TChart::SetFixedScale(bool Fixed) {
  FFixed = Fixed;
  Changed();
}

void TChart::Rescale() {
  bool Any = false;
  for (int i = 1; i <= 3; ++i) Any = Any || !Series(i)->data()->isEmpty();
  if (!Any) return;
  xAxis->rescale(true);
  if (FFixed) return;
  for (QCPAxis* Axis : {yAxis, yAxis2}) {
    bool Used = false;
    for (int i = 1; i <= 3; ++i)
      Used = Used || (Series(i)->valueAxis() == Axis && !Series(i)->data()->isEmpty());
    if (!Used) continue;
    Axis->rescale(true);
    PadRange(Axis);
  }
}

void TChart::Redraw() {
  Rescale();
  replot(QCustomPlot::rpImmediateRefresh);
  ++FRedraws;
}

void TChart::Flush() {
  FRedraw.stop();
  Redraw();
}
