/*
 * Lays out loudspeaker fits as rows of text in a read-only table. Show rebuilds the content on
 * each call: the fitted quantities first, then three fixed rows for the coil, the residual and a
 * failed second run, then the mechanical figures. Cell, RowOf and Text read the cells back, so
 * they give the rounded text on display and not the fit's own numbers.
 */
#include "app/uSpeakerTable.h"

#include <QHeaderView>

#include <vector>

#include "engine/speaker_rows.h"
#include "engine/uNumText.h"

namespace {

QString Latin1(const std::string& Text) { return QString::fromLatin1(Text.c_str()); }

std::string Number(long double v, int Digits) {
  return FloatToText(static_cast<double>(v), Digits);
}

// An absent or failed fit gives an empty list, so callers can loop over it without a test of their
// own.
std::vector<speaker::Row> RowsOf(const speaker::FitResult* Fit) {
  return Fit && Fit->ok ? speaker::Rows(*Fit) : std::vector<speaker::Row>();
}

}  // namespace

TSpeakerTable::TSpeakerTable(QWidget* Parent) : QTableWidget(0, kColumns, Parent) {
  setHorizontalHeaderLabels({"Quantity", "Live", "u", "Reference", "u", "Unit"});
  verticalHeader()->setVisible(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TSpeakerTable::SetCell(int Row, int Column, const std::string& Text) {
  // The table owns its items: setItem takes the new one and deletes the one it replaces.
  setItem(Row, Column, new QTableWidgetItem(Latin1(Text)));
}

void TSpeakerTable::Show(const speaker::FitResult* Live, const speaker::FitResult* Reference,
                         const speaker::Mechanical* Mechanical) {
  // The quantities of both fits in the live fit's order, the reference's own coil terms after.
  std::vector<speaker::Row> Names = RowsOf(Live);
  // With A and B in the live fit and B and C in the reference, the rows become A, B, C.
  for (const speaker::Row& R : RowsOf(Reference)) {
    bool Known = false;
    for (const speaker::Row& N : Names) Known = Known || std::string(N.name) == R.name;
    if (!Known) Names.push_back(R);
  }
  const bool Mech = Mechanical && Mechanical->ok;
  std::vector<speaker::Row> Figures =
      Mech ? speaker::Rows(*Mechanical) : std::vector<speaker::Row>();
  // The count must be set before the cells are filled. The 3 are the fixed rows: 8 quantities and
  // 4 figures make 15.
  setRowCount(static_cast<int>(Names.size() + Figures.size()) + 3);
  int Row = 0;
  for (const speaker::Row& N : Names) {
    SetCell(Row, kQuantity, N.name);
    SetCell(Row, kUnit, N.unit);
    const std::pair<const speaker::FitResult*, int> Fits[] = {{Live, kLive},
                                                              {Reference, kReference}};
    for (const auto& [Fit, Column] : Fits) {
      // Both cells are blanked first, so a quantity that this fit lacks doesn't keep text from an
      // earlier call.
      SetCell(Row, Column, "");
      SetCell(Row, Column + 1, "");
      for (const speaker::Row& R : RowsOf(Fit)) {
        if (std::string(R.name) != N.name) continue;
        SetCell(Row, Column, Number(R.value.value * R.scale, 5));
        // An uncertainty of 0 leaves the cell blank.
        if (R.value.uncertainty > 0)
          SetCell(Row, Column + 1, Number(R.value.uncertainty * R.scale, 2));
      }
    }
    ++Row;
  }
  const std::pair<const speaker::FitResult*, int> Fits[] = {{Live, kLive}, {Reference, kReference}};
  SetCell(Row, kQuantity, "Coil");
  SetCell(Row + 1, kQuantity, "Residual");
  for (const auto& [Fit, Column] : Fits) {
    const bool Ok = Fit && Fit->ok;
    // Three cases: the coil model's name for a good fit, "no fit" for a failed one, blank for
    // none.
    SetCell(Row, Column, Ok ? speaker::CoilName(Fit->coil) : Fit ? "no fit" : "");
    std::string Text;
    // The residual is a fraction shown in percent, so 0.02 is passed on as 2; a failed fit shows
    // its error here instead.
    if (Fit) Text = Ok ? Number(100 * Fit->rmsRelativeResidual, 2) + " % rms" : Fit->error;
    if (Ok && Fit->uncertaintiesKnown) Text += ", chi2/dof " + Number(Fit->chi2PerDof, 3);
    if (Ok && Fit->unexplained) Text += ": unexplained";
    SetCell(Row + 1, Column, Text);
    SetCell(Row, Column + 1, "");
    SetCell(Row + 1, Column + 1, "");
  }
  SetCell(Row, kUnit, "");
  SetCell(Row + 1, kUnit, "");
  Row += 2;
  // Filled only when a second run was passed in but failed; otherwise the row stays blank and Text
  // leaves it out.
  SetCell(Row, kQuantity, Mechanical && !Mech ? "Second run" : "");
  SetCell(Row, kLive, Mechanical && !Mech ? Mechanical->error : "");
  for (int Column : {kLiveU, kReference, kReferenceU, kUnit}) SetCell(Row, Column, "");
  ++Row;
  for (const speaker::Row& F : Figures) {
    SetCell(Row, kQuantity, F.name);
    SetCell(Row, kLive, Number(F.value.value * F.scale, 5));
    SetCell(Row, kLiveU, F.value.uncertainty > 0 ? Number(F.value.uncertainty * F.scale, 2) : "");
    SetCell(Row, kReference, "");
    SetCell(Row, kReferenceU, "");
    SetCell(Row, kUnit, F.unit);
    ++Row;
  }
}

std::string TSpeakerTable::Cell(int Row, int Column) const {
  const QTableWidgetItem* I = item(Row, Column);
  return I ? I->text().toLatin1().toStdString() : "";
}

int TSpeakerTable::RowOf(const std::string& Quantity) const {
  for (int Row = 0; Row < rowCount(); ++Row)
    if (Cell(Row, kQuantity) == Quantity) return Row;
  return -1;
}

std::string TSpeakerTable::Text() const {
  std::string Out;
  for (int Column = 0; Column < kColumns; ++Column)
    Out += (Column ? "\t" : "") + horizontalHeaderItem(Column)->text().toLatin1().toStdString();
  Out += "\n";
  for (int Row = 0; Row < rowCount(); ++Row) {
    if (Cell(Row, kQuantity).empty()) continue;
    for (int Column = 0; Column < kColumns; ++Column)
      Out += (Column ? "\t" : "") + Cell(Row, Column);
    Out += "\n";
  }
  return Out;
}
