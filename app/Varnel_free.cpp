// The program: the application object, the main window, the message loop.
#include <QApplication>

#include "app/uSettings.h"
#include "app/uSimPanel.h"
#include "app/uVarnel.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QCoreApplication::setApplicationName("varnel");
  const TProgramFiles Files =
      LocateProgramFiles(QCoreApplication::applicationFilePath().toLocal8Bit().toStdString());
  // Before the first device call: the simulated card takes its fixture from the settings file.
  const std::string SimulatorErrors = LoadSimulatorSettings(Files.Settings);
  TfmLCR fmLCR(Files);
  std::size_t From = 0;
  while (From < SimulatorErrors.size()) {
    std::size_t To = SimulatorErrors.find('\n', From);
    if (To == std::string::npos) To = SimulatorErrors.size();
    fmLCR.AddMessage(SimulatorErrors.substr(From, To - From), false);
    From = To + 1;
  }
  fmLCR.show();
  return Application.exec();
}
