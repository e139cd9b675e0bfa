// The R box as the user types into it: each text is either a usable reference resistor, which
// the instrument then measures with, or a refusal that names why and keeps the R in use. Plain
// code, so that the window only paints what this says.
#pragma once

#include <string>

class TREntry {
 public:
  enum class TState { Valid, Empty, Invalid };

  explicit TREntry(double InUse = 10) : FInUse(InUse) {}

  // Takes the box's text; a valid one becomes the R in use.
  TState Enter(const std::string& Text);
  // Sets the R in use from elsewhere (the settings file), as a valid entry.
  void SetInUse(double Ohm);

  TState State() const { return FState; }
  double InUse() const { return FInUse; }
  // The red log line of the last refused text; empty otherwise.
  const std::string& Error() const { return FError; }
  // What the box's tooltip says: what it takes and which R is in use.
  std::string ToolTip() const;

 private:
  TState FState = TState::Valid;
  double FInUse;
  std::string FError;
};

// "10 Ohm", "4.7 kOhm": an R as the user reads it, up to nine significant digits.
std::string OhmText(double Ohm);
