// The program: the application object, the main window, the message loop.
#include <QApplication>

#include <string>
#include <utility>
#include <vector>

#include "app/uSimPanel.h"
#include "app/uVarnel.h"
#include "core/sim_settings.h"
#include "core/uSettings.h"
#include "platform/mixer_journal.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QCoreApplication::setApplicationName("varnel");
  const TProgramFiles Files =
      LocateProgramFiles(QCoreApplication::applicationFilePath().toLocal8Bit().toStdString());
  // Before the first device call: the simulated card takes its fixture from the settings file.
  const std::string SimulatorErrors = LoadSimulatorSettings(Files.Settings);
  // What a crashed run left taken over is put back before anything else touches the mixers.
  std::vector<std::pair<std::string, bool>> JournalLines;
  platform::journal::Start(
      [&](const std::string& Text, bool IsInfo) { JournalLines.emplace_back(Text, IsInfo); });
  TfmLCR fmLCR(Files);
  for (const auto& [Text, IsInfo] : JournalLines) fmLCR.AddMessage(Text, IsInfo);
  std::size_t From = 0;
  while (From < SimulatorErrors.size()) {
    std::size_t To = SimulatorErrors.find('\n', From);
    if (To == std::string::npos) To = SimulatorErrors.size();
    fmLCR.AddMessage(SimulatorErrors.substr(From, To - From), false);
    From = To + 1;
  }
  fmLCR.CatchSignals();
  fmLCR.show();
  return Application.exec();
}
