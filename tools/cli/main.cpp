// varnel-cli: the impedance meter without its window.
#include <QCoreApplication>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <iostream>
#include <locale>
#include <string>
#include <vector>

#include "core/sim_settings.h"
#include "core/uSettings.h"
#include "platform/drivers/sim/sim.h"
#include "platform/mixer_journal.h"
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

// What a crashed run left taken over is put back first, on every card (--sim too), and said
// whatever --quiet asks; every start does it, --help too.
void RestoreJournal() {
  platform::journal::Start([](const std::string& Text, bool) { ReportError(Text); });
}

// Before the first device call: the simulated card from the settings file, the mixer journal,
// then the simulated card alone when asked for.
void PrepareDevices(const TCliOptions& Options) {
  const std::string File = Options.Config.empty() ? DefaultSettingsFile() : Options.Config;
  const std::string Errors = LoadSimulatorSettings(File);
  std::size_t From = 0;
  while (From < Errors.size()) {
    std::size_t To = Errors.find('\n', From);
    if (To == std::string::npos) To = Errors.size();
    ReportError(Errors.substr(From, To - From));
    From = To + 1;
  }
  RestoreJournal();
  if (Options.Sim) sim::UseSimulatorOnly(sim::DefaultConfig());
}

// What was printed must have arrived: output that could not be written fails the program,
// with one line (a measurement that already stopped for it has said so).
int CheckStandardOutput(int Code) {
  errno = 0;
  const bool Failed = !std::cout.flush();
  if (!Failed) return Code;
  if (Code == kExitOk) ReportStandardOutput(errno);
  return Code == kExitOk ? kExitFailure : Code;
}

// The commands whose results go to standard output.
bool WritesStandardOutput(const TCliOptions& Options) {
  if (Options.Help) return true;
  switch (Options.Command) {
    case TCommand::Calibrate: return false;
    case TCommand::MixerReport: return Options.ReportFile.empty();
    default: return true;
  }
}

// A closed standard output (">&-") is said as such. Its descriptor is then taken by /dev/null,
// so that no file the program opens later gets it and receives what is printed.
bool StandardOutputClosed() {
  if (fcntl(STDOUT_FILENO, F_GETFD) >= 0 || errno != EBADF) return false;
  const int Null = open("/dev/null", O_WRONLY);
  if (Null >= 0 && Null != STDOUT_FILENO) {
    dup2(Null, STDOUT_FILENO);
    close(Null);
  }
  return true;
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
  const bool Closed = StandardOutputClosed();

  // A reader that goes away (| head) is seen as a failed write, and handled, not as a signal
  // that ends the program with the mixer still taken over.
  signal(SIGPIPE, SIG_IGN);
  QCoreApplication Application(argc, argv);
  QCoreApplication::setApplicationName("varnel");
  // Qt takes the user's locale at start; every number here is printed and read with ".".
  std::setlocale(LC_NUMERIC, "C");
  std::cout.imbue(std::locale::classic());
  if (Options.Help || (Closed && WritesStandardOutput(Options))) RestoreJournal();
  if (Closed && WritesStandardOutput(Options)) {
    ReportError("standard output cannot be written (it is closed)");
    return kExitFailure;
  }
  if (Options.Help) {
    std::cout << UsageText();
    return CheckStandardOutput(kExitOk);
  }
  PrepareDevices(Options);

  const TLogEvent Log = StandardErrorLog(!Options.Quiet);
  int Code = kExitUsage;
  switch (Options.Command) {
    case TCommand::Devices: Code = ListDevices(std::cout, Log); break;
    case TCommand::MixerReport: Code = WriteMixerReport(Options.ReportFile, std::cout); break;
    case TCommand::Measure:
    case TCommand::Calibrate: Code = RunMeasure(Options, std::cout, Log); break;
    case TCommand::Curve:
    case TCommand::Speaker: Code = RunCurve(Options, std::cout, Log); break;
    case TCommand::None: break;
  }
  return CheckStandardOutput(Code);
}
