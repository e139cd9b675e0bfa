// The simulated card's fixture as the user handles it: which component sits between the
// terminals, a short across them for calibration, and the input wires crossed or not. Its own
// small window, shown while the simulated card is one of the chosen devices. The choices are
// kept in the simulator's section of the settings file.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <string>

class TSimPanel : public QWidget {
 public:
  TSimPanel(std::string SettingsFile, QWidget* Parent);

  // Shows the card's present fixture.
  void Refresh();

  // Changes from the user (and from tests): each applies to the card at once and is stored.
  bool SetComponent(const std::string& Text);
  void SetShorted(bool Shorted);
  void SetWiresSwapped(bool Swapped);
  // The fixture's own resistor R in ohms; false (and the card unchanged) for a text that is
  // not a resistance above 0.
  bool SetFixtureR(const std::string& Text);

  QComboBox* cbComponent;
  QCheckBox* cbShort;
  QCheckBox* cbSwapWires;
  QLineEdit* edFixtureR;
  QLabel* lblState;

 private:
  void Apply();
  void Save();

  std::string FSettingsFile;
};
