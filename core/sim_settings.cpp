#include "core/sim_settings.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/uIniFile.h"
#include "engine/uNumText.h"
#include "platform/drivers/sim/sim.h"

std::string LoadSimulatorSettings(const std::string& SettingsFile) {
  const TIniFile Ini(SettingsFile);
  std::vector<std::pair<int, std::string>> Lines;  // in the order of the file's lines
  const std::vector<std::string> Problems = Ini.ProblemLines();
  for (std::size_t i = 0; i < Problems.size(); ++i)
    Lines.emplace_back(Ini.Problems()[i].Line, Problems[i]);
  sim::Config Config = sim::DefaultConfig();
  // One key at a time, so that a refusal names its line.
  for (const TIniFile::TValue& V : Ini.Values(kSimulatorSection)) {
    std::string Error;
    if (sim::ConfigFromMap({{V.Key, V.Value}}, Config, &Error)) continue;
    if (!Error.empty() && Error.back() == '\n') Error.pop_back();
    Lines.emplace_back(
        V.Line, PrintableText("Settings file " + SettingsFile + ", line " + std::to_string(V.Line) +
                              ": [" + kSimulatorSection + "] " + Error));
  }
  // The program runs on the wall clock, whatever a test left in the file.
  Config.clock = sim::ClockMode::RealTime;
  sim::SetDefaultConfig(Config);
  std::stable_sort(Lines.begin(), Lines.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  std::string Text;
  for (const auto& L : Lines) Text += L.second + "\n";
  return Text;
}

void SaveSimulatorFixture(const std::string& SettingsFile) {
  sim::SimCard* Card = sim::Card();
  if (!Card) return;
  const sim::Config& C = Card->GetConfig();
  TIniFile Ini(SettingsFile);
  Ini.WriteString(kSimulatorSection, "Zx", C.zx);
  Ini.WriteBool(kSimulatorSection, "SwapInputs", C.swapInputs);
  Ini.WriteString(kSimulatorSection, "R", FloatToText(static_cast<double>(C.r)));
  Ini.UpdateFile();
}
