// A drawn shape of the circuit picture: a rectangle or a circle with a pen and a brush, in the
// manner of a component library's shape control. One-pixel-wide rectangles are the wires.
#pragma once

#include <QColor>
#include <QWidget>

class TShape : public QWidget {
 public:
  enum class TKind { Rectangle, Circle };

  TShape(QWidget* Parent, int Left, int Top, int Width, int Height, TKind Kind = TKind::Rectangle);

  void SetBrush(const QColor& Color);  // an invalid colour leaves the inside clear
  QColor Brush() const { return FBrush; }
  void SetPen(const QColor& Color, Qt::PenStyle Style = Qt::SolidLine);
  QColor PenColor() const { return FPenColor; }
  Qt::PenStyle PenStyle() const { return FPenStyle; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TKind FKind;
  QColor FBrush = Qt::white;
  QColor FPenColor = Qt::black;
  Qt::PenStyle FPenStyle = Qt::SolidLine;
};
