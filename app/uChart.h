// The window's chart: three line series (1 on the left axis in red, 2 and 3 on the right axis in
// blue and fuchsia), a logarithmic or linear bottom axis, vertical axes that scale themselves or
// keep their range, grids that follow the axis clicked. Changes are collected and drawn at most
// 25 times a second, since blocks can arrive far faster than a screen needs.
#pragma once

#include <qcustomplot.h>

#include <QTimer>

#include <string>

class TChart : public QCustomPlot {
 public:
  static constexpr int kRedrawMs = 40;

  explicit TChart(QWidget* Parent);

  QCPGraph* Series(int Index) const;  // 1, 2 or 3
  void ClearSeries(int Index);
  void AddPoint(int Index, double X, double Y);
  void SetSeriesTitle(int Index, const std::string& Title);
  void SetBottomAxis(bool Logarithmic, const std::string& Title);
  bool BottomLogarithmic() const;

  // A click on a vertical axis puts the grid on it; other axes change nothing.
  void ClickAxis(QCPAxis* Axis);
  // Series 2 and 3 on the left axis with the left grid, left labels in WindowText; or back.
  void SetLeftAxisForAll(bool All, const QColor& WindowText);
  // Vertical axes keep their present range while fixed.
  void SetFixedScale(bool Fixed);
  bool FixedScale() const { return FFixed; }

  // Draws what is pending now (tests, screenshots).
  void Flush();
  bool RedrawPending() const { return FRedraw.isActive(); }
  int Redraws() const { return FRedraws; }

 private:
  void Changed();
  void Redraw();
  void Rescale();

  QTimer FRedraw;
  bool FFixed = false;
  int FRedraws = 0;
};
