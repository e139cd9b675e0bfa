/*
 * Edits the simulated card's circuit from a small tool window. Each change goes to the card that
 * sim::Card() returns at that moment and is stored once the card has it. Refresh works the other
 * way and fills the controls from the card's config. The component text and the short box feed one
 * setting, zx, so Apply merges them: while the box is ticked, the text is left out.
 */
#include "app/uSimPanel.h"

#include <QGridLayout>

#include <utility>

#include "core/sim_settings.h"
#include "engine/uNumText.h"
#include "platform/drivers/sim/sim.h"

namespace {

constexpr const char* kShort = "short";
const char* const kPresets[] = {"2.2mH", "470nF", "1mH+0.5R", "100uH", "10uF", "47R", "open"};

// Ignores ASCII case, so "SHORT" in a config counts too; adding 32 turns 'S' (83) into 's' (115).
bool IsShort(const std::string& Zx) {
  std::string L;
  for (unsigned char c : Zx) L += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return L == kShort;
}

}  // namespace

TSimPanel::TSimPanel(std::string SettingsFile, QWidget* Parent)
    : QWidget(Parent, Qt::Tool), FSettingsFile(std::move(SettingsFile)) {
  setWindowTitle("Simulated fixture");
  auto* Grid = new QGridLayout(this);
  Grid->setContentsMargins(6, 6, 6, 6);
  Grid->setSpacing(4);
  Grid->addWidget(new QLabel("Zx:", this), 0, 0);
  cbComponent = new QComboBox(this);
  cbComponent->setEditable(true);
  cbComponent->setInsertPolicy(QComboBox::NoInsert);
  for (const char* P : kPresets) cbComponent->addItem(P);
  cbComponent->setToolTip("R, L, C with unit prefixes; '+' in series, '|' in parallel");
  Grid->addWidget(cbComponent, 0, 1);
  cbShort = new QCheckBox("Short the terminals (calibration)", this);
  Grid->addWidget(cbShort, 1, 0, 1, 2);
  cbSwapWires = new QCheckBox("Input wires crossed", this);
  Grid->addWidget(cbSwapWires, 2, 0, 1, 2);
  Grid->addWidget(new QLabel("R:", this), 3, 0);
  edFixtureR = new QLineEdit(this);
  edFixtureR->setToolTip(
      "The fixture's own reference resistor in ohms; enter the same value in "
      "the main window's R box");
  Grid->addWidget(edFixtureR, 3, 1);
  lblState = new QLabel(this);
  Grid->addWidget(lblState, 4, 0, 1, 2);

  // activated, clicked and editingFinished come from the user's actions and not from setChecked or
  // setText, so Refresh can fill the controls without writing back to the card.
  connect(cbComponent, &QComboBox::activated, this, [this] { Apply(); });
  connect(cbComponent->lineEdit(), &QLineEdit::editingFinished, this, [this] { Apply(); });
  connect(cbShort, &QCheckBox::clicked, this, [this](bool On) { SetShorted(On); });
  connect(cbSwapWires, &QCheckBox::clicked, this, [this](bool On) { SetWiresSwapped(On); });
  connect(edFixtureR, &QLineEdit::editingFinished, this,
          [this] { SetFixtureR(edFixtureR->text().toLatin1().toStdString()); });
  Refresh();
}

void TSimPanel::Refresh() {
  sim::SimCard* Card = sim::Card();
  setEnabled(Card != nullptr);
  if (!Card) return;
  const sim::Config& C = Card->GetConfig();
  cbShort->setChecked(IsShort(C.zx));
  // While shorted, the box keeps its component text, ready to be applied again when the short is
  // removed.
  if (!IsShort(C.zx)) cbComponent->setEditText(QString::fromLatin1(C.zx.c_str()));
  cbSwapWires->setChecked(C.swapInputs);
  edFixtureR->setText(QString::fromLatin1(FloatToText(static_cast<double>(C.r)).c_str()));
  lblState->setText(QString("Zx = ") + QString::fromLatin1(C.zx.c_str()));
}

void TSimPanel::Apply() {
  sim::SimCard* Card = sim::Card();
  if (!Card) return;
  const std::string Text = cbComponent->currentText().toLatin1().toStdString();
  const std::string Zx = cbShort->isChecked() ? kShort : Text;
  if (!Card->SetZx(Zx)) {
    lblState->setText("Not a component: '" + QString::fromLatin1(Text.c_str()) + "'");
    // A refused text is not stored; the message stays in the state line.
    return;
  }
  lblState->setText(QString("Zx = ") + QString::fromLatin1(Zx.c_str()));
  Save();
}

bool TSimPanel::SetComponent(const std::string& Text) {
  cbComponent->setEditText(QString::fromLatin1(Text.c_str()));
  // The short has to be cleared before Apply, which would otherwise send the short in place of
  // Text.
  cbShort->setChecked(false);
  Apply();
  sim::SimCard* Card = sim::Card();
  return Card && Card->GetConfig().zx == Text;
}

void TSimPanel::SetShorted(bool Shorted) {
  cbShort->setChecked(Shorted);
  Apply();
}

void TSimPanel::SetWiresSwapped(bool Swapped) {
  cbSwapWires->setChecked(Swapped);
  if (sim::SimCard* Card = sim::Card()) {
    // The config is copied, changed in one field and handed back whole, so the card's other fields
    // keep their values.
    sim::Config C = Card->GetConfig();
    C.swapInputs = Swapped;
    Card->SetConfig(C);
    Save();
  }
}

bool TSimPanel::SetFixtureR(const std::string& Text) {
  sim::SimCard* Card = sim::Card();
  if (!Card) return false;
  double Ohm = 0;
  // Written as !(Ohm > 0) so that a NaN is refused along with zero and negative values.
  if (!TextToFloat(Text, Ohm) || !(Ohm > 0)) {
    lblState->setText("Not a resistance: '" + QString::fromLatin1(Text.c_str()) + "'");
    return false;
  }
  edFixtureR->setText(QString::fromLatin1(Text.c_str()));
  sim::Config C = Card->GetConfig();
  C.r = Ohm;
  Card->SetConfig(C);
  lblState->setText("R = " + QString::fromLatin1(FloatToText(Ohm).c_str()) + " Ohm");
  Save();
  return true;
}

void TSimPanel::Save() { SaveSimulatorFixture(FSettingsFile); }
