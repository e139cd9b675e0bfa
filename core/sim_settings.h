// The simulated card's section of the settings file: read before the first device call by both
// programs, and written by the window's fixture panel.
#pragma once

#include <string>

constexpr const char* kSimulatorSection = "Simulator";

// Configures the simulated card of the default driver list from the settings file, in real
// time. The first reader of the file at start: returns one line, naming the file and its line,
// for every line that is not read as written (its syntax and the simulator's keys; empty when
// all was well).
std::string LoadSimulatorSettings(const std::string& SettingsFile);

// Keeps the present card's fixture (component, crossed wires, R) in the settings file; nothing
// without a simulated card.
void SaveSimulatorFixture(const std::string& SettingsFile);
