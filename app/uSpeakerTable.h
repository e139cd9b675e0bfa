// The curve window's table of loudspeaker figures: the fit of the live curve and of the
// reference side by side, each value with its standard uncertainty, the coil model with the
// fit's residual, and the mechanical figures when a second run (added mass or box) was made.
// It shows what the engine's fit gives; the window decides what to fit.
#pragma once

#include <QTableWidget>

#include <string>

#include "engine/speaker_fit.h"

class TSpeakerTable : public QTableWidget {
 public:
  enum { kQuantity, kLive, kLiveU, kReference, kReferenceU, kUnit, kColumns };

  explicit TSpeakerTable(QWidget* Parent = nullptr);

  // A fit may be absent (nullptr) or failed (its column then says why); the mechanical figures
  // go in the live column.
  void Show(const speaker::FitResult* Live, const speaker::FitResult* Reference,
            const speaker::Mechanical* Mechanical);
  // The cell's text ("" for none).
  std::string Cell(int Row, int Column) const;
  // The row of a quantity ("Fs", "Vas", "Coil", "Residual", ...), -1 when not shown.
  int RowOf(const std::string& Quantity) const;
  // Tab-separated lines, the header first: for the clipboard.
  std::string Text() const;

 private:
  void SetCell(int Row, int Column, const std::string& Text);
};
