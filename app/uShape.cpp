/*
 * Paints one shape over the whole of its widget. The setters store a colour or pen style and
 * request a repaint, and paintEvent turns that state into a line, circle or rectangle by the
 * widget's size and kind.
 */
#include "app/uShape.h"

#include <QPainter>

#include <algorithm>

TShape::TShape(QWidget* Parent, int Left, int Top, int Width, int Height, TKind Kind)
    : QWidget(Parent), FKind(Kind) {
  setGeometry(Left, Top, Width, Height);
  // Clicks pass through to whatever lies under the drawing.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::SetBrush(const QColor& Color) {
  FBrush = Color;
  update();
}

void TShape::SetPen(const QColor& Color, Qt::PenStyle Style) {
  FPenColor = Color;
  FPenStyle = Style;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const QRect R = rect();
  // A wire one pixel across is its pen, dotted or not, along its length.
  if (R.width() == 1 || R.height() == 1) {
    QPen Pen(FPenColor, 1, FPenStyle);
    Pen.setCapStyle(Qt::FlatCap);
    P.setPen(Pen);
    if (R.width() == 1)
      P.drawLine(QPointF(0.5, 0), QPointF(0.5, R.height()));
    else
      P.drawLine(QPointF(0, 0.5), QPointF(R.width(), 0.5));
    return;
  }
  P.setRenderHint(QPainter::Antialiasing, FKind == TKind::Circle);
  QPen Pen(FPenColor, 1, FPenStyle);
  P.setPen(Pen);
  P.setBrush(FBrush.isValid() ? QBrush(FBrush) : QBrush(Qt::NoBrush));
  if (FKind == TKind::Circle) {
    // The largest circle that fits, centred.
    const int D = std::min(R.width(), R.height());
    const QRectF Square((R.width() - D) / 2.0, (R.height() - D) / 2.0, D, D);
    P.drawEllipse(Square.adjusted(0.5, 0.5, -0.5, -0.5));
  } else {
    // The half-pixel inset centres the pen on pixels: a box 10 wide runs from 0.5 to 9.5, so its
    // outline stays inside pixels 0 to 9.
    P.drawRect(QRectF(R).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}
