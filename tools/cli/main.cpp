// varnel-cli: the impedance meter without its window.
#include <QCoreApplication>
#include <QFileInfo>

#include <clocale>
#include <iostream>
#include <locale>
#include <string>
#include <vector>

#include "app/uSettings.h"
#include "app/uSimPanel.h"
#include "platform/drivers/sim/sim.h"
#include "tools/cli/cli_curve.h"
#include "tools/cli/cli_devices.h"
#include "tools/cli/cli_measure.h"
#include "tools/cli/cli_options.h"

namespace {

// The window program's settings file, found as the window finds it when both programs lie in
// one folder.
std::string DefaultSettingsFile() {
  const QString Folder = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
  return LocateProgramFiles((Folder + "/varnel").toLocal8Bit().toStdString()).Settings;
}

// Before the first device call: the simulated card from the settings file, then alone when
// asked for.
void PrepareSimulator(const TCliOptions& Options) {
  const std::string File = Options.Config.empty() ? DefaultSettingsFile() : Options.Config;
  const std::string Errors = LoadSimulatorSettings(File);
  std::size_t From = 0;
  while (From < Errors.size()) {
    std::size_t To = Errors.find('\n', From);
    if (To == std::string::npos) To = Errors.size();
    ReportError("simulator settings in " + File + ": " + Errors.substr(From, To - From));
    From = To + 1;
  }
  if (Options.Sim) sim::UseSimulatorOnly(sim::DefaultConfig());
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> Args(argv + 1, argv + argc);
  TCliOptions Options;
  std::string Error;
  if (!ParseCommandLine(Args, Options, Error)) {
    std::cerr << "varnel-cli: " << Error << "\nTry 'varnel-cli --help'." << std::endl;
    return kExitUsage;
  }
  if (Options.Help) {
    std::cout << UsageText();
    return kExitOk;
  }

  QCoreApplication Application(argc, argv);
  QCoreApplication::setApplicationName("varnel");
  // Qt takes the user's locale at start; every number here is printed and read with ".".
  std::setlocale(LC_NUMERIC, "C");
  std::cout.imbue(std::locale::classic());
  PrepareSimulator(Options);

  const TLogEvent Log = StandardErrorLog(!Options.Quiet);
  switch (Options.Command) {
    case TCommand::Devices: return ListDevices(std::cout, Log);
    case TCommand::MixerReport: return WriteMixerReport(Options.ReportFile, std::cout);
    case TCommand::Measure: return RunMeasure(Options, std::cout, Log);
    case TCommand::Curve:
    case TCommand::Speaker: return RunCurve(Options, std::cout, Log);
    case TCommand::None: break;
  }
  return kExitUsage;
}
